// Exchange memory on POSIX: an anonymous mapping below 4 GiB (its address
// travels in a 32-bit register), locked with mlock.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "wkt/wkt_os.h"

uint32_t wktOsPageSize(void) {
    long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? (uint32_t)size : 0;
}

void *wktOsAllocLow(uint32_t size) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_32BIT
    flags |= MAP_32BIT;
#endif
    void *ptr = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (ptr == MAP_FAILED) return nullptr;
    if ((uint64_t)(uintptr_t)ptr + size - 1 > 0xFFFFFFFFull) {
        munmap(ptr, size);
        return nullptr;
    }
    return ptr;
}

int wktOsRelease(void *ptr, uint32_t size) {
    return munmap(ptr, size) == 0 ? 0 : -1;
}

int wktOsLock(void *ptr, uint32_t size) {
    return mlock(ptr, size) == 0 ? 0 : -1;
}

int wktOsUnlock(void *ptr, uint32_t size) {
    return munlock(ptr, size) == 0 ? 0 : -1;
}
