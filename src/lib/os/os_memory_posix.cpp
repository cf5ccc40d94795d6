// Page size and locked memory.
#include "os/os.h"

#include <atomic>
#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

// Asks the system for the page size once and caches it; racing first callers just store the same
// value, so relaxed order is enough.
static std::atomic<uint32_t> page_size_cache{0};

uint32_t os_mm_page_size(void) {
    uint32_t size = page_size_cache.load(std::memory_order_relaxed);
    if (size == 0) {
        long n = sysconf(_SC_PAGESIZE);
        size = n > 0 ? (uint32_t)n : 4096;
        page_size_cache.store(size, std::memory_order_relaxed);
    }
    return size;
}

int os_mm_mlockall(void) {
    // MCL_FUTURE also covers mappings made later.
    return mlockall(MCL_CURRENT | MCL_FUTURE) == 0 ? 0 : -1;
}
