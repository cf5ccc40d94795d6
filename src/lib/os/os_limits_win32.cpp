// How many threads and open files this process may have, and how many
// bytes one transfer moves.
#include "os/os.h"

#include <windows.h>

#include <cstdint>

// Windows sets no count of its own: every thread reserves its stack (1 MiB
// unless the program says otherwise) in the address space, which bounds
// the count, on 32-bit builds at about two thousand.
int64_t os_threads_max(void) {
    MEMORYSTATUSEX st;
    st.dwLength = sizeof st;
    if (!GlobalMemoryStatusEx(&st)) return INT64_MAX;
    return (int64_t)(st.ullTotalVirtual / (1024 * 1024));
}

// A process may hold up to 2^24 handles.
int64_t os_open_files_max(void) {
    return (int64_t)1 << 24;
}

// ReadFile and WriteFile take a 32-bit count.
uint64_t os_io_max_transfer(void) {
    return UINT32_MAX;
}
