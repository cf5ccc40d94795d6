// The host's nanosecond time counter: one guarded direct command.
#include "wkt/wkt.h"
#include "wkt/wkt_cmd.h"

namespace {

void hypercall_thunk(void *arg) {
    wktHypercall(static_cast<cpuRegs *>(arg));
}

}  // namespace

int wkt_read_time_counter(uint64_t *value) {
    cpuRegs regs = {WKT_CALL_COMMAND, WKT_CMD_TIME_COUNTER, 0, WKT_CMD_TIME_COUNTER_EDX, 0, 0};
    if (wktGuarded(hypercall_thunk, &regs) != 0) return -1;
    // Registers that come back as they went in: nobody answered.
    if (regs.eax == WKT_CALL_COMMAND && regs.edx == WKT_CMD_TIME_COUNTER_EDX) return -1;
    *value = (uint64_t)regs.edx << 32 | regs.eax;
    return 0;
}
