// Page sizes, large pages and locked memory.
#include "os/os.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

static std::atomic<uint32_t> page_size_cache{0};

uint32_t os_mm_page_size(void) {
    uint32_t size = page_size_cache.load(std::memory_order_relaxed);
    if (size == 0) {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        size = si.dwPageSize;
        page_size_cache.store(size, std::memory_order_relaxed);
    }
    return size;
}

// Large pages need the "lock pages in memory" privilege, which a benchmark
// does not ask for: no advice is given.
uint64_t os_mm_large_page_size(void) {
    SIZE_T size = GetLargePageMinimum();
    return size ? (uint64_t)size : 2u << 20;
}

int os_mm_advise_large(void *, uint64_t) {
    return 0;
}

// Windows locks ranges (VirtualLock), not the whole process.
int os_mm_mlockall(void) {
    fprintf(stderr, "%s: not implemented!\n", "os_mm_mlockall");
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
}
