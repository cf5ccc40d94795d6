// The one-shot timer: fires once, after its delay, on a thread of its own.
#include <gtest/gtest.h>

#include <atomic>

#include "os/os.h"
#include "time/clock.h"

namespace {

// Widening tv_sec before the multiply keeps the product in 64 bits.
int64_t now_us() {
    os_timeval tv;
    os_gettimeofday(&tv);
    return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

// The fields are atomic because the timer's thread writes them while the test polls.
struct Shot {
    std::atomic<int> fired{0};
    std::atomic<int64_t> at{0};
    std::atomic<uint64_t> tid{0};
};

void on_shot(void *p) {
    Shot *s = (Shot *)p;
    s->at = now_us();
    s->tid = os_gettid();
    // Raised last, so a test that sees fired non-zero also sees at and tid already stored.
    s->fired.fetch_add(1);
}

std::atomic<int> plain_fired{0};
// Starts non-null, so finding nullptr later proves that the callback was handed a null argument.
void *plain_arg = (void *)1;

void on_plain(void *arg) {
    plain_arg = arg;
    plain_fired.fetch_add(1);
}

// Polls until the flag is non-zero or the limit passes. A timeout is not reported, so callers must
// check the flag themselves.
void wait_for(const std::atomic<int> &flag, int64_t limit_us) {
    int64_t end = now_us() + limit_us;
    while (flag.load() == 0 && now_us() < end) os_sleep(1);
}

TEST(Timer, FiresOnceAfterItsDelayOnAnotherThread) {
    struct Case {
        uint32_t delay_us;
    } cases[] = {{0}, {1000}, {150000}};
    for (const Case &c : cases) {
        Shot shot;
        int64_t start = now_us();
        ASSERT_EQ(os_timer_once_us(c.delay_us, on_shot, &shot), 0);
        wait_for(shot.fired, 5000000);
        ASSERT_EQ(shot.fired.load(), 1) << c.delay_us;
        EXPECT_GE(shot.at.load() - start, (int64_t)c.delay_us);
        EXPECT_LT(shot.at.load() - start, (int64_t)c.delay_us + 1000000);
        EXPECT_NE(shot.tid.load(), os_gettid());
        // Leaves time for a second period: a delay of 150000 sleeps 150 + 50 = 200, enough for a
        // repeating timer to show itself.
        os_sleep(c.delay_us / 1000 + 50);
        EXPECT_EQ(shot.fired.load(), 1) << "fired twice";
    }
}

TEST(Timer, SeveralTimersFireInTheirOrder) {
    Shot late, early;
    ASSERT_EQ(os_timer_once_us(120000, on_shot, &late), 0);
    ASSERT_EQ(os_timer_once_us(20000, on_shot, &early), 0);
    // The late timer was armed first, so firing in order of arming would fail the comparison
    // below.
    wait_for(late.fired, 5000000);
    ASSERT_EQ(early.fired.load(), 1);
    ASSERT_EQ(late.fired.load(), 1);
    EXPECT_LT(early.at.load(), late.at.load());
}

TEST(Timer, NullCallbackAndSecondsForm) {
    EXPECT_EQ(os_timer_once_us(0, nullptr, nullptr), -1);
    EXPECT_EQ(os_timer_once(1, nullptr), -1);
    int64_t start = now_us();
    ASSERT_EQ(os_timer_once(1, on_plain), 0);
    wait_for(plain_fired, 5000000);
    EXPECT_EQ(plain_fired.load(), 1);
    EXPECT_EQ(plain_arg, nullptr);
    EXPECT_GE(now_us() - start, 1000000);
}

}  // namespace
