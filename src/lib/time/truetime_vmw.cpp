// VMware backdoor: presence, host time and the pseudo performance counter.
#include "time/truetime.h"
#include "wkt/wkt.h"

namespace {

// Queries a VMware host through two replaceable register calls; the presence check and the counter
// read run under wktGuarded, which turns a fault into -1, while vmw_gettime calls the port
// unguarded and needs a known VMware guest.
void port_thunk(void *arg) {
    vmw_port_call(static_cast<VmwRegs *>(arg));
}

struct PmcCall {
    uint32_t index;
    uint64_t value;
    int rc;
};

void pmc_thunk(void *arg) {
    PmcCall *call = static_cast<PmcCall *>(arg);
    call->rc = vmw_rdpmc_call(call->index, &call->value);
}

}  // namespace

int vmw_get_version(void) {
    // EBX starts as the bitwise complement of the magic, so registers that come back unchanged are
    // not mistaken for an answer.
    VmwRegs regs = {VMW_MAGIC, 0xA9B2A797u, VMW_CMD_GET_VERSION, VMW_PORT, 0, 0, 0};
    if (wktGuarded(port_thunk, &regs) != 0) return -1;
    return regs.ebx == VMW_MAGIC ? 0 : -1;
}

int vmw_gettime(TimeSample *sample) {
    if (sample == nullptr) return -1;
    VmwRegs regs = {VMW_MAGIC, 0, VMW_CMD_GET_TIME, VMW_PORT, 0, 0, 0};
    vmw_port_call(&regs);
    sample->sec = (int32_t)regs.eax;
    sample->usec = (int32_t)regs.ebx;
    return 0;
}

int vmw_read_pseudo_counter(uint32_t index, uint64_t *value) {
    PmcCall call = {index, 0, -1};
    if (wktGuarded(pmc_thunk, &call) != 0 || call.rc != 0) return -1;
    *value = call.value;
    return 0;
}
