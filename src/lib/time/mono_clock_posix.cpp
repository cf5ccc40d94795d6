// The per-request clock on CLOCK_MONOTONIC (a vDSO call on Linux).
#include "time/mono_clock.h"

#include <cerrno>
#include <ctime>

uint64_t os_mono_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

void os_mono_sleep_until(uint64_t ns) {
    struct timespec due;
    due.tv_sec = (time_t)(ns / 1000000000ull);
    due.tv_nsec = (long)(ns % 1000000000ull);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}
