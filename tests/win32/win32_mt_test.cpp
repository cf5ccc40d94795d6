// Threads, affinity, mutexes, condition variables, the clock and the timer
// of the Windows platform files (run under wine).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

#include "os/os.h"
#include "time/clock.h"
#include "wkt/wkt.h"

namespace {

// Exercises the os_ layer's threads, locks, one-shot timer and clock, and the per-thread fault
// guard, on real Windows threads. Worker routines get a pointer to a record on the test's stack,
// so a test joins its threads, or waits out its timers, before that record goes away. Sleeps give
// the other thread time to reach a blocking point. Elapsed times, in microseconds, are checked
// against lower bounds, since a busy machine can delay a wakeup.
int64_t now_us() {
    os_timeval tv;
    EXPECT_EQ(os_gettimeofday(&tv), 0);
    return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

int return_arg(void *arg) {
    return (int)(intptr_t)arg;
}

}  // namespace

TEST(Win32Thread, RoutineResultAndJoin) {
    os_thread_t t;
    ASSERT_EQ(os_thread_create(&t, return_arg, (void *)(intptr_t)42), 0);
    // The 0 is the status of the wait, not the routine's result, which is 42 here.
    ASSERT_EQ(os_thread_join(&t), 0);
    EXPECT_EQ(t.handle, 0u);
    // The join released the record: a second join has nothing to wait for.
    EXPECT_EQ(os_thread_join(&t), -1);
}

TEST(Win32Thread, AffinityIsLimitedToTheSystemsCpus) {
    DWORD_PTR process_mask = 0, system_mask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
    EXPECT_EQ(os_thread_set_affinity(1), 0);
    // SetThreadAffinityMask answers the mask it replaces.
    EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), system_mask), (DWORD_PTR)1);
    EXPECT_EQ(os_thread_set_affinity(0xFFFFFFFFu), 0);
    // This call serves twice: its answer shows which mask the line before installed, with bits of
    // absent CPUs dropped, and it puts the full mask back so the thread does not stay restricted.
    EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), system_mask),
              system_mask & (DWORD_PTR)0xFFFFFFFFu);
    // A mask without a usable CPU is an error. The check needs a system without CPU 31, because
    // there the request would be valid.
    if ((system_mask & 0x80000000u) == 0) {
        EXPECT_EQ(os_thread_set_affinity(0x80000000u), -1);
    }
    EXPECT_EQ(os_gettid(), (uint64_t)GetCurrentThreadId());
    EXPECT_EQ(os_getpid(), (uint32_t)GetCurrentProcessId());
}

TEST(Win32Mutex, RecursiveForItsOwnerExclusiveForOthers) {
    os_mutex_t m;
    ASSERT_EQ(os_mutex_init(&m), 0);
    ASSERT_EQ(os_mutex_lock(m), 0);
    ASSERT_EQ(os_mutex_lock(m), 0);
    struct Probe {
        os_mutex_t m;
        // Atomic because the main thread reads it while the worker may be writing it.
        std::atomic<int> got{0};
    } probe{m};
    auto try_lock = [](void *arg) -> int {
        Probe *p = static_cast<Probe *>(arg);
        if (os_mutex_lock(p->m) == 0) {
            p->got = 1;
            os_mutex_unlock(p->m);
        }
        return 0;
    };
    os_thread_t t;
    ASSERT_EQ(os_thread_create(&t, try_lock, &probe), 0);
    os_sleep(50);
    EXPECT_EQ(probe.got.load(), 0);
    // Two locks need two unlocks: this one lowers the count from 2 to 1, so the worker must stay
    // blocked.
    EXPECT_EQ(os_mutex_unlock(m), 0);
    os_sleep(20);
    EXPECT_EQ(probe.got.load(), 0);  // still held once
    EXPECT_EQ(os_mutex_unlock(m), 0);
    ASSERT_EQ(os_thread_join(&t), 0);
    EXPECT_EQ(probe.got.load(), 1);
    EXPECT_EQ(os_mutex_unlock(m), -1);  // not the owner any more
    EXPECT_EQ(os_mutex_destroy(m), 0);
}

namespace {

// Once waiters run, ready and seen are touched under m until they are joined. ready is both the
// condition and the value handed over.
struct Handoff {
    os_mutex_t m;
    os_cond_t c;
    int ready = 0;
    int seen = 0;
};

int wait_for_ready(void *arg) {
    Handoff *h = static_cast<Handoff *>(arg);
    os_mutex_lock(h->m);
    // Rechecks ready after each wakeup, since a condition wait may return without a signal. A
    // thread that starts after the broadcast finds ready set and does not wait.
    while (!h->ready)
        if (os_thread_cond_wait(h->c, h->m) != 0) break;
    h->seen = h->ready;
    os_mutex_unlock(h->m);
    return 0;
}

}  // namespace

TEST(Win32Cond, SignalAndBroadcastWakeWaitersTimedWaitTimesOut) {
    Handoff h;
    ASSERT_EQ(os_mutex_init(&h.m), 0);
    ASSERT_EQ(os_thread_cond_init(&h.c), 0);

    os_thread_t waiters[3];
    for (auto &w : waiters) ASSERT_EQ(os_thread_create(&w, wait_for_ready, &h), 0);
    os_sleep(30);
    os_mutex_lock(h.m);
    // Changed under the mutex, so the change cannot fall between a waiter's test of ready and its
    // wait, where the wakeup would be lost.
    h.ready = 5;
    EXPECT_EQ(os_thread_cond_broadcast(h.c), 0);
    os_mutex_unlock(h.m);
    for (auto &w : waiters) ASSERT_EQ(os_thread_join(&w), 0);
    EXPECT_EQ(h.seen, 5);

    // No lock is needed, as the waiters are joined. Without the reset the next one would see 5 and
    // skip its wait.
    h.ready = 0;
    os_thread_t one;
    ASSERT_EQ(os_thread_create(&one, wait_for_ready, &h), 0);
    os_sleep(30);
    os_mutex_lock(h.m);
    h.ready = 6;
    EXPECT_EQ(os_thread_cond_signal(h.c), 0);
    os_mutex_unlock(h.m);
    ASSERT_EQ(os_thread_join(&one), 0);
    EXPECT_EQ(h.seen, 6);

    // A deadline 80 ms ahead: the time-out status, not before it, mutex held.
    os_mutex_lock(h.m);
    int64_t start = now_us();
    // The deadline is a point in time, not a length. With start = 1950000 the sum 2030000 splits
    // into {2, 30000}.
    os_timeval deadline = {(int32_t)((start + 80000) / 1000000),
                           (int32_t)((start + 80000) % 1000000)};
    EXPECT_EQ(os_thread_cond_timedwait(h.c, h.m, &deadline), -ERROR_TIMEOUT);
    EXPECT_GE(now_us() - start, 80000);
    EXPECT_EQ(os_mutex_unlock(h.m), 0);

    EXPECT_EQ(os_thread_cond_destroy(h.c), 0);
    os_mutex_destroy(h.m);
}

namespace {

struct Fired {
    std::atomic<int> count{0};
    std::atomic<uint64_t> tid{0};
    std::atomic<int64_t> at{0};
};

void on_timer(void *arg) {
    Fired *f = static_cast<Fired *>(arg);
    f->tid = os_gettid();
    f->at = now_us();
    // Raised last, so a reader that sees the new count also finds tid and at stored.
    f->count++;
}

}  // namespace

TEST(Win32Timer, FiresOnceOnAnotherThreadAfterTheDelay) {
    EXPECT_EQ(os_timer_once_us(1000, nullptr, nullptr), -1);
    Fired f, zero;
    int64_t start = now_us();
    ASSERT_EQ(os_timer_once_us(100000, on_timer, &f), 0);
    ASSERT_EQ(os_timer_once_us(0, on_timer, &zero), 0);
    for (int i = 0; i < 500 && f.count.load() == 0; i++) os_sleep(10);
    // Longer than the 100 ms delay, so a timer that repeated would show a count above 1.
    os_sleep(150);
    EXPECT_EQ(f.count.load(), 1);
    EXPECT_EQ(zero.count.load(), 1);
    EXPECT_GE(f.at.load() - start, 100000);
    EXPECT_NE(f.tid.load(), os_gettid());
}

TEST(Win32Clock, PerformanceCounterClockMovesForward) {
    os_timeval a, b;
    ASSERT_EQ(os_gettimeofday(&a), 0);
    os_sleep(20);
    ASSERT_EQ(os_gettimeofday(&b), 0);
    EXPECT_LT(a.tv_usec, 1000000);
    EXPECT_LT(b.tv_usec, 1000000);
    // The microsecond difference may be negative: {10, 990000} to {11, 10000} gives 1000000 -
    // 980000 = 20000.
    int64_t d = ((int64_t)b.tv_sec - a.tv_sec) * 1000000 + (b.tv_usec - a.tv_usec);
    EXPECT_GE(d, 15000);
}

namespace {

void fault(void *) {
    cpuRegs regs = {WKT_CALL_PROBE, WKT_CALL_PROBE, 0, 0, 0, 0};
    wktHypercallRaw(&regs);
}

int guard_many(void *arg) {
    int faults = 0;
    // Each comparison adds 1 for a caught fault, so 200 also shows that the guard can be armed
    // again after every fault.
    for (int i = 0; i < 200; i++) faults += wktGuarded(fault, nullptr) == -1;
    *static_cast<int *>(arg) = faults;
    return 0;
}

}  // namespace

// Each thread arms its own guard: faults on four threads at once all come
// back to their own jump points.
TEST(Win32Guard, ArmedPerThread) {
    int faults[4] = {};
    os_thread_t t[4];
    for (int i = 0; i < 4; i++) ASSERT_EQ(os_thread_create(&t[i], guard_many, &faults[i]), 0);
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(os_thread_join(&t[i]), 0);
        EXPECT_EQ(faults[i], 200);
    }
}
