// Memory a process can still take, from the system's commit and address
// space figures.
#include <windows.h>

#include "os/os.h"

uint64_t os_mm_available(void) {
    MEMORYSTATUSEX st;
    st.dwLength = sizeof st;
    if (!GlobalMemoryStatusEx(&st)) return 0;
    // What can still be committed (memory and page file), and what is left
    // of the address space: 2 GiB in all for a 32-bit process.
    uint64_t can =
        st.ullAvailPageFile < st.ullAvailVirtual ? st.ullAvailPageFile : st.ullAvailVirtual;
    return can ? can : 1;
}
