// The raw VMware backdoor instructions: a 32-bit input from the backdoor
// port, and rdpmc of a pseudo performance counter. Both fault outside a
// VMware guest; callers run them under the fault guard.
#include "time/truetime.h"

namespace {

void vmw_port_raw(VmwRegs *regs) {
#if defined(__x86_64__)
    uint32_t a = regs->eax, b = regs->ebx, c = regs->ecx, d = regs->edx;
    uint32_t s = regs->esi, di = regs->edi;
    uint64_t bp = regs->ebp;
    // EBP has no operand constraint while it holds the frame pointer: swap it
    // in and out around the instruction.
    __asm__ __volatile__("xchgq %%rbp, %q[bp]\n\t"
                         "inl %%dx, %%eax\n\t"
                         "xchgq %%rbp, %q[bp]"
                         : "+a"(a), "+b"(b), "+c"(c), "+d"(d), "+S"(s), "+D"(di), [bp] "+r"(bp)
                         :
                         : "memory");
    regs->eax = a;
    regs->ebx = b;
    regs->ecx = c;
    regs->edx = d;
    regs->esi = s;
    regs->edi = di;
    regs->ebp = (uint32_t)bp;
#elif defined(__i386__)
    uint32_t a = regs->eax, b = regs->ebx, c = regs->ecx, d = regs->edx;
    uint32_t s = regs->esi, di = regs->edi;
    __asm__ __volatile__("inl %%dx, %%eax"
                         : "+a"(a), "+b"(b), "+c"(c), "+d"(d), "+S"(s), "+D"(di)
                         :
                         : "memory");
    regs->eax = a;
    regs->ebx = b;
    regs->ecx = c;
    regs->edx = d;
    regs->esi = s;
    regs->edi = di;
#else
    (void)regs;   // no backdoor port: registers come back unchanged
#endif
}

int vmw_rdpmc_raw(uint32_t index, uint64_t *value) {
#if defined(__x86_64__) || defined(__i386__)
    uint32_t lo, hi;
    __asm__ __volatile__("rdpmc" : "=a"(lo), "=d"(hi) : "c"(index) : "memory");
    *value = (uint64_t)hi << 32 | lo;
    return 0;
#else
    (void)index;
    (void)value;
    return -1;
#endif
}

}  // namespace

void (*vmw_port_call)(VmwRegs *regs) = vmw_port_raw;
int (*vmw_rdpmc_call)(uint32_t index, uint64_t *value) = vmw_rdpmc_raw;
