// The cheap clock of per-request timings: a monotonic count of nanoseconds
// from an arbitrary origin. On Linux it is clock_gettime(CLOCK_MONOTONIC),
// which the vDSO serves without entering the kernel; on Windows the
// performance counter, whose frequency is read once.
//
// Thread safety: callable from any thread at any time.
#pragma once

#include <cstdint>

uint64_t os_mono_ns(void);

// Sleeps until os_mono_ns() reaches ns (at once when it has): the wait of a
// paced request for its planned time.
void os_mono_sleep_until(uint64_t ns);
