// Exchange memory of a link: page-rounded, below 4 GiB, locked.
#include "wkt/wkt.h"
#include "wkt/wkt_assert.h"
#include "wkt/wkt_os.h"

// Builds a block by rounding its size up to whole pages, allocating low memory and locking it, and
// takes it down in reverse order. A block's pointer and size are filled in only once every step
// has succeeded, so only such a block may be freed.
uint32_t wktGetSysPageSize(void) {
    return wktOsPageSize();
}

uint32_t wktPagedSize(uint32_t size) {
    uint32_t page = wktGetSysPageSize();
    WKT_ASSERT(0 < size);
    // The sum is 64-bit so that it cannot wrap: with 4096-byte pages, 4097 gives 8192, while
    // 0xFFFFF001 gives 0x100000000 and is refused below.
    uint64_t pagedSize = ((uint64_t)size + page - 1) / page * page;
    if (pagedSize > 0xFFFFFFFFull) return 0;  // does not fit the block's 32-bit size
    WKT_ASSERT(size <= pagedSize);
    WKT_ASSERT(wktGetSysPageSize() > (pagedSize - size));
    return (uint32_t)pagedSize;
}

int wktMemBlockAlloc(struct memBlock *memBlock, uint32_t size) {
    WKT_ASSERT(0 != memBlock);
    WKT_ASSERT(0 < size);
    memBlock->ptr = nullptr;
    memBlock->size = 0;
    uint32_t pagedSize = wktPagedSize(size);
    if (pagedSize == 0) return WKT_IO_E_ALLOC;
    void *ptr = wktOsAllocLow(pagedSize);
    if (ptr == nullptr) return WKT_IO_E_ALLOC;
    if (wktOsLock(ptr, pagedSize) != 0) {
        wktOsRelease(ptr, pagedSize);
        return WKT_IO_E_LOCK;
    }
    memBlock->ptr = ptr;
    memBlock->size = pagedSize;
    return WKT_IO_OK;
}

int wktMemBlockFree(struct memBlock *memBlock) {
    WKT_ASSERT(0 != memBlock);
    WKT_ASSERT(0 != memBlock->ptr);
    WKT_ASSERT(0 < memBlock->size);
    // On failure ptr and size are kept, so the block still describes its memory.
    if (wktOsUnlock(memBlock->ptr, memBlock->size) != 0)
        return WKT_IO_E_UNLOCK;  // the memory stays allocated
    wktOsRelease(memBlock->ptr, memBlock->size);
    memBlock->ptr = nullptr;
    memBlock->size = 0;
    return WKT_IO_OK;
}
