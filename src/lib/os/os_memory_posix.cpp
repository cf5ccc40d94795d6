// Page memory on mmap. Each region carries its length in a page of its own
// in front of it, so that os_mm_free needs only the address.
#include "os/os.h"

#include <atomic>
#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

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

static int protection_of(uint32_t type, uint32_t protection) {
    if (!(type & OS_MEM_COMMIT)) return PROT_NONE;  // reserved only
    switch (protection) {
    case OS_PAGE_READWRITE:
        return PROT_READ | PROT_WRITE;
    case OS_PAGE_READONLY:
        return PROT_READ;
    case OS_PAGE_NOACCESS:
        return PROT_NONE;
    default:
        return -1;
    }
}

void *os_mm_alloc(void *hint, uint64_t size, uint32_t type, uint32_t protection) {
    if (size == 0 || size > 0xFFFFFFFFULL) {
        errno = EINVAL;
        return nullptr;
    }
    int prot = protection_of(type, protection);
    if (prot < 0) {
        errno = EINVAL;
        return nullptr;
    }
    uint64_t page = os_mm_page_size();
    uint64_t length = (size + page - 1) / page * page + page;
    void *hint_base = hint ? (void *)((char *)hint - page) : nullptr;
    void *base =
        mmap(hint_base, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    *(uint64_t *)base = length;
    char *region = (char *)base + page;
    if (prot != (PROT_READ | PROT_WRITE) && mprotect(region, length - page, prot) != 0) {
        int saved = errno;
        munmap(base, length);
        errno = saved;
        return nullptr;
    }
    return region;
}

int os_mm_free(void *region) {
    if (!region) {
        errno = EINVAL;
        return -1;
    }
    char *base = (char *)region - os_mm_page_size();
    uint64_t length = *(uint64_t *)base;
    return munmap(base, length) == 0 ? 0 : -1;
}

int os_mm_mlockall(void) {
    return mlockall(MCL_CURRENT | MCL_FUTURE) == 0 ? 0 : -1;
}
