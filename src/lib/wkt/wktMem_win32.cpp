// Exchange memory on Windows: committed pages below 4 GiB (its address
// travels in a 32-bit register), locked with VirtualLock.
#include <windows.h>

#include <cstdint>

#include "wkt/wkt_os.h"

uint32_t wktOsPageSize(void) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwPageSize;
}

static const uint64_t kLow = 0x100000000ull;

void *wktOsAllocLow(uint32_t size) {
    if (size == 0) return nullptr;
    void *ptr = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (ptr != nullptr && (uint64_t)(uintptr_t)ptr + size <= kLow) return ptr;
    if (ptr != nullptr) VirtualFree(ptr, 0, MEM_RELEASE);
    // A 64-bit process may get addresses anywhere: look for a free range
    // below 4 GiB and ask for it by address.
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const uint64_t gran = si.dwAllocationGranularity;
    uint64_t at = (uint64_t)(uintptr_t)si.lpMinimumApplicationAddress;
    while (at + size <= kLow) {
        MEMORY_BASIC_INFORMATION mbi;
        if (VirtualQuery((void *)(uintptr_t)at, &mbi, sizeof mbi) == 0) break;
        uint64_t region = (uint64_t)(uintptr_t)mbi.BaseAddress;
        uint64_t end = region + mbi.RegionSize;
        if (mbi.State == MEM_FREE) {
            uint64_t base = (region + gran - 1) / gran * gran;
            if (base + size <= end && base + size <= kLow) {
                ptr = VirtualAlloc((void *)(uintptr_t)base, size, MEM_RESERVE | MEM_COMMIT,
                                   PAGE_READWRITE);
                if (ptr != nullptr) return ptr;
            }
        }
        if (end <= at) break;
        at = end;
    }
    return nullptr;
}

int wktOsRelease(void *ptr, uint32_t) {
    return VirtualFree(ptr, 0, MEM_RELEASE) ? 0 : -1;
}

int wktOsLock(void *ptr, uint32_t size) {
    return VirtualLock(ptr, size) ? 0 : -1;
}

int wktOsUnlock(void *ptr, uint32_t size) {
    return VirtualUnlock(ptr, size) ? 0 : -1;
}
