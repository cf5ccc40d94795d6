// Large pages behind big data buffers (transparent huge pages).
#include "os/os.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <sys/resource.h>

static std::atomic<uint64_t> large_page_cache{0};

// The huge page size of transparent huge pages; 2 MiB when the system does
// not say.
uint64_t os_mm_large_page_size(void) {
    uint64_t size = large_page_cache.load(std::memory_order_relaxed);
    if (size != 0) return size;
    size = 2u << 20;
    if (FILE *f = std::fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "re")) {
        unsigned long long v = 0;
        if (std::fscanf(f, "%llu", &v) == 1 && v >= 4096 && (v & (v - 1)) == 0) size = v;
        std::fclose(f);
    }
    large_page_cache.store(size, std::memory_order_relaxed);
    return size;
}

int os_mm_advise_large(void *start, uint64_t size) {
    const uint64_t large = os_mm_large_page_size();
    uintptr_t lo = ((uintptr_t)start + large - 1) & ~(uintptr_t)(large - 1);
    uintptr_t hi = ((uintptr_t)start + size) & ~(uintptr_t)(large - 1);
    if (hi <= lo) return 0;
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

// A "Name:   N kB" line of a /proc file, in bytes; -1 when it is missing.
static int64_t proc_kb(const char *path, const char *name) {
    FILE *f = std::fopen(path, "re");
    if (!f) return -1;
    char line[256];
    int64_t value = -1;
    const size_t len = std::strlen(name);
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kb = 0;
        if (std::strncmp(line, name, len) == 0 && line[len] == ':' &&
            std::sscanf(line + len + 1, "%llu", &kb) == 1) {
            value = (int64_t)(kb * 1024);
            break;
        }
    }
    std::fclose(f);
    return value;
}

uint64_t os_mm_available(void) {
    int64_t avail = proc_kb("/proc/meminfo", "MemAvailable");
    if (avail < 0) return 0;
    int64_t swap = proc_kb("/proc/meminfo", "SwapFree");
    uint64_t left = (uint64_t)avail + (uint64_t)(swap > 0 ? swap : 0);

    int64_t used = proc_kb("/proc/self/status", "VmSize");
    if (used < 0) used = 0;
    // The address space: all of it on 64-bit builds; a 32-bit process gets
    // at most 4 GiB, less what it has mapped.
    uint64_t space = UINT64_MAX;
    if (sizeof(void *) == 4)
        space = (1ull << 32) > (uint64_t)used ? (1ull << 32) - (uint64_t)used : 0;
    struct rlimit rl;
    if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
        uint64_t cap =
            (uint64_t)rl.rlim_cur > (uint64_t)used ? (uint64_t)rl.rlim_cur - (uint64_t)used : 0;
        if (cap < space) space = cap;
    }
    uint64_t can = left < space ? left : space;
    return can ? can : 1;
}
