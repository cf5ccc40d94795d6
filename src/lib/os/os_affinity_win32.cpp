// CPU affinity of the calling thread, limited to the CPUs of the system.
#include "os/os.h"

#include <windows.h>

int os_thread_set_affinity(uint32_t mask) {
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return -1;
    DWORD_PTR usable = (DWORD_PTR)mask & system_mask;
    if (usable == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    return SetThreadAffinityMask(GetCurrentThread(), usable) != 0 ? 0 : -1;
}
