// The raw register call of the tools channel: the six registers are loaded,
// `rdpmc` runs (a Halcyon hypervisor intercepts it and treats the registers
// as a call), and the six registers are stored back. Elsewhere the
// instruction faults, or returns a counter where user-mode reads are allowed.
#include "wkt/wkt.h"

void wktHypercallRaw(cpuRegs *regs) {
#if defined(__x86_64__) || defined(__i386__)
    uint32_t a = regs->eax, b = regs->ebx, c = regs->ecx;
    uint32_t d = regs->edx, s = regs->esi, di = regs->edi;
    __asm__ __volatile__("rdpmc"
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
    // No such instruction: the registers come back unchanged, which every
    // caller reads as "no host answered".
    (void)regs;
#endif
}
