// The raw VMware backdoor instructions: a 32-bit input from the backdoor
// port, and rdpmc of a pseudo performance counter. Both fault outside a
// VMware guest; callers run them under the fault guard.
#include "time/truetime.h"
#include "wkt/wkt_regs_x86.h"

namespace {

void vmw_port_raw(VmwRegs *regs) {
#if defined(__x86_64__)
    X86Regs6 r = x86_regs_load(regs);
    uint64_t bp = regs->ebp;
    // EBP has no operand constraint while it holds the frame pointer: swap it
    // in and out around the instruction.
    __asm__ __volatile__(
        "xchgq %%rbp, %q[bp]\n\t"
        "inl %%dx, %%eax\n\t"
        "xchgq %%rbp, %q[bp]"
        : "+a"(r.a), "+b"(r.b), "+c"(r.c), "+d"(r.d), "+S"(r.s), "+D"(r.di), [bp] "+r"(bp)
        :
        : "memory");
    x86_regs_store(regs, r);
    regs->ebp = (uint32_t)bp;
#elif defined(__i386__)
    // Every general register carries a value, EBP too, so none is left to
    // hold the record's address: it stays on the stack while the instruction
    // runs, and the result of EAX waits there while the others are stored.
    static_assert(sizeof(VmwRegs) == 28, "register block layout");
    VmwRegs *p = regs;
    __asm__ __volatile__(
        "pushl %%ebp\n\t"
        "pushl %%eax\n\t"
        "movl 4(%%eax), %%ebx\n\t"
        "movl 8(%%eax), %%ecx\n\t"
        "movl 12(%%eax), %%edx\n\t"
        "movl 16(%%eax), %%ebp\n\t"
        "movl 20(%%eax), %%edi\n\t"
        "movl 24(%%eax), %%esi\n\t"
        "movl 0(%%eax), %%eax\n\t"
        "inl %%dx, %%eax\n\t"
        "xchgl %%eax, (%%esp)\n\t"
        "movl %%ebx, 4(%%eax)\n\t"
        "movl %%ecx, 8(%%eax)\n\t"
        "movl %%edx, 12(%%eax)\n\t"
        "movl %%ebp, 16(%%eax)\n\t"
        "movl %%edi, 20(%%eax)\n\t"
        "movl %%esi, 24(%%eax)\n\t"
        "popl %%ebx\n\t"
        "movl %%ebx, 0(%%eax)\n\t"
        "popl %%ebp"
        : "+a"(p)
        :
        : "ebx", "ecx", "edx", "esi", "edi", "memory");
#else
    (void)regs;  // no backdoor port: registers come back unchanged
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
