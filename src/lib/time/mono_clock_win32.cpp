// The per-request clock on the performance counter; its frequency is read
// once, on the first call.
#include "time/mono_clock.h"

#include <windows.h>

uint64_t os_mono_ns(void) {
    static uint64_t frequency = 0;
    uint64_t hz = __atomic_load_n(&frequency, __ATOMIC_RELAXED);
    if (hz == 0) {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        hz = (uint64_t)f.QuadPart;
        __atomic_store_n(&frequency, hz, __ATOMIC_RELAXED);
    }
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    uint64_t ticks = (uint64_t)now.QuadPart;
    // Whole seconds and the remainder apart, so that the product cannot
    // overflow after days of uptime.
    return ticks / hz * 1000000000ull + ticks % hz * 1000000000ull / hz;
}

void os_mono_sleep_until(uint64_t ns) {
    // Sleep counts whole milliseconds (of the scheduler's tick): the last part
    // of the wait is spent yielding.
    for (uint64_t now = os_mono_ns(); now < ns; now = os_mono_ns()) {
        uint64_t left_ms = (ns - now) / 1000000ull;
        Sleep(left_ms > 1 ? (DWORD)(left_ms - 1) : 0);
    }
}
