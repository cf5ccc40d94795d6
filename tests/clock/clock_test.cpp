// The local clock against the kernel's monotonic clock.
#include <gtest/gtest.h>

#include <ctime>

#include "time/clock.h"

namespace {

int64_t us_of(const os_timeval &tv) {
    return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

TEST(Clock, MonotonicMicrosecondsMatchTheKernelClock) {
    struct timespec before, after;
    // Negative start values make a call that returns 0 without filling tv fail the lower bound.
    os_timeval tv = {-1, -1};
    clock_gettime(CLOCK_MONOTONIC, &before);
    ASSERT_EQ(os_gettimeofday(&tv), 0);
    clock_gettime(CLOCK_MONOTONIC, &after);
    // Both bounds drop the part below a microsecond; rounding down keeps order, so the reading
    // between them must still lie within lo and hi.
    int64_t lo = (int64_t)before.tv_sec * 1000000 + before.tv_nsec / 1000;
    int64_t hi = (int64_t)after.tv_sec * 1000000 + after.tv_nsec / 1000;
    EXPECT_GE(us_of(tv), lo);
    EXPECT_LE(us_of(tv), hi);
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);

    os_timeval prev = tv;
    for (int i = 0; i < 100000; i++) {
        ASSERT_EQ(os_gettimeofday(&tv), 0);
        // Equal readings pass, since two calls can fall within one microsecond.
        ASSERT_GE(us_of(tv), us_of(prev));
        ASSERT_LT(tv.tv_usec, 1000000);
        prev = tv;
    }
}

}  // namespace
