// Large pages behind big data buffers (transparent huge pages).
#include "os/os.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <sys/mman.h>

static std::atomic<uint64_t> large_page_cache{0};

// The huge page size of transparent huge pages; 2 MiB when the system does
// not say.
uint64_t os_mm_large_page_size(void)
{
    uint64_t size = large_page_cache.load(std::memory_order_relaxed);
    if (size != 0)
        return size;
    size = 2u << 20;
    if (FILE *f = std::fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "re")) {
        unsigned long long v = 0;
        if (std::fscanf(f, "%llu", &v) == 1 && v >= 4096 && (v & (v - 1)) == 0)
            size = v;
        std::fclose(f);
    }
    large_page_cache.store(size, std::memory_order_relaxed);
    return size;
}

int os_mm_advise_large(void *start, uint64_t size)
{
    const uint64_t large = os_mm_large_page_size();
    uintptr_t lo = ((uintptr_t)start + large - 1) & ~(uintptr_t)(large - 1);
    uintptr_t hi = ((uintptr_t)start + size) & ~(uintptr_t)(large - 1);
    if (hi <= lo)
        return 0;
    int saved = errno;
    int rc = madvise((void *)lo, hi - lo, MADV_HUGEPAGE);
    // A kernel without transparent huge pages refuses the advice: no large
    // pages, nothing wrong.
    if (rc != 0 && errno == EINVAL) {
        errno = saved;
        return 0;
    }
    return rc == 0 ? 0 : -1;
}
