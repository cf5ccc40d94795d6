// The per-request clock on CLOCK_MONOTONIC (a vDSO call on Linux).
#include "time/mono_clock.h"

#include <ctime>

uint64_t os_mono_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}
