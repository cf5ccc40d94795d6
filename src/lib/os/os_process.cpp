// Machine information and the seconds form of the one-shot timer.
#include "os/os.h"

#include <cstring>

#include "sysinfo/sysinfo.h"

int os_get_sysinfo(MachineInfo *info) {
    memset(info, 0, sizeof *info);
    if (sysinfo_cpu(info) != 0) return -1;
    if (sysinfo_memory(info) != 0) return -1;
    if (sysinfo_os(info) != 0) return -1;
    if (sysinfo_env(info) != 0) return -1;
    return 0;
}

int os_timer_once(uint32_t seconds, os_timer_fn callback) {
    // 32-bit microseconds, as the timer takes them: delays above 4294
    // seconds wrap.
    return os_timer_once_us((uint32_t)(seconds * 1000000u), callback, nullptr);
}
