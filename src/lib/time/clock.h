// Local clock and one-shot timer.
//
// os_gettimeofday reads a monotonic high-resolution clock as seconds and
// microseconds; its epoch is not the calendar's (on Linux it counts from
// boot). os_timer_once_us calls a function once, on a thread that is not
// the caller's, after a delay in microseconds.
#pragma once

#include <cstdint>

struct os_timeval {
    int32_t tv_sec;
    int32_t tv_usec;
};

typedef void (*os_timer_fn)(void *arg);

// 0, or -1 when the clock cannot be read (tv is then left unchanged).
int os_gettimeofday(os_timeval *tv);

// Arms a one-shot timer: callback(arg) runs once, on a timer thread, after
// delay_us microseconds (0 fires at once). 0 when armed; -1 for a null
// callback or when the timer cannot be made (nothing is left allocated).
// An armed timer cannot be cancelled.
int os_timer_once_us(uint32_t delay_us, os_timer_fn callback, void *arg);
