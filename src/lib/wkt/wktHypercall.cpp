// wktHypercall: one register call through the replaceable instruction.
#include "wkt/wkt.h"
#include "wkt/wkt_assert.h"

void (*wktHypercallFn)(cpuRegs *regs) = wktHypercallRaw;

void wktHypercall(struct cpuRegs *cpuRegs) {
    WKT_ASSERT(0 != cpuRegs);
    wktHypercallFn(cpuRegs);
}
