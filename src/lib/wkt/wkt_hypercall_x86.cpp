// The raw register call of the tools channel: the six registers are loaded,
// `rdpmc` runs (a Halcyon hypervisor intercepts it and treats the registers
// as a call), and the six registers are stored back. Elsewhere the
// instruction faults, or returns a counter where user-mode reads are allowed.
#include "wkt/wkt.h"
#include "wkt/wkt_regs_x86.h"

void wktHypercallRaw(cpuRegs *regs) {
#if defined(__x86_64__) || defined(__i386__)
    X86Regs6 r = x86_regs_load(regs);
    __asm__ __volatile__("rdpmc"
                         : "+a"(r.a), "+b"(r.b), "+c"(r.c), "+d"(r.d), "+S"(r.s), "+D"(r.di)
                         :
                         : "memory");
    x86_regs_store(regs, r);
#else
    // No such instruction: the registers come back unchanged, which every
    // caller reads as "no host answered".
    (void)regs;
#endif
}
