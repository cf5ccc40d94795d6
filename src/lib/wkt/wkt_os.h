// Operating-system calls behind the channel's exchange memory.
#pragma once

#include <cstdint>

// The system's page size in bytes.
uint32_t wktOsPageSize(void);
// size bytes (a whole number of pages) of zero-filled read-write memory whose
// every byte has an address below 4 GiB; null on failure.
void *wktOsAllocLow(uint32_t size);
// Releases memory from wktOsAllocLow; 0 or -1.
int wktOsRelease(void *ptr, uint32_t size);
// Keeps the memory resident / lets it go again; 0 or -1.
int wktOsLock(void *ptr, uint32_t size);
int wktOsUnlock(void *ptr, uint32_t size);
