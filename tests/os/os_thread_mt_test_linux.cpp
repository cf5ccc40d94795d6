// Threads, recursive mutexes, condition variables, affinity and a read that
// has to be continued after short transfers.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "os/os.h"
#include "time/clock.h"

namespace {

int64_t now_us() {
    os_timeval tv;
    EXPECT_EQ(os_gettimeofday(&tv), 0);
    return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

// Shared by all four counting threads. The counter is a plain long, so only the mutex keeps the
// total exact.
struct CounterJob {
    os_mutex_t mutex;
    long counter;
    int rounds;
};

int count_under_lock(void *p) {
    CounterJob *job = (CounterJob *)p;
    for (int i = 0; i < job->rounds; i++) {
        if (os_mutex_lock(job->mutex) != 0) return -1;
        // A non-recursive mutex would deadlock here. Ownership is two deep now, so both unlocks
        // below must run before another thread can get in.
        os_mutex_lock(job->mutex);  // recursive for its owner
        job->counter++;
        os_mutex_unlock(job->mutex);
        os_mutex_unlock(job->mutex);
    }
    return 7;
}

TEST(Threads, CreateJoinAndMutexCounting) {
    CounterJob job = {nullptr, 0, 20000};
    ASSERT_EQ(os_mutex_init(&job.mutex), 0);
    os_thread_t threads[4];
    for (os_thread_t &t : threads) ASSERT_EQ(os_thread_create(&t, count_under_lock, &job), 0);
    for (os_thread_t &t : threads) {
        EXPECT_EQ(os_thread_join(&t), 0);
        EXPECT_EQ(t.handle, 0u);
        EXPECT_EQ(os_thread_join(&t), -1);  // already released
    }
    // One lost update would leave the total below 80000.
    EXPECT_EQ(job.counter, 4 * 20000);
    EXPECT_EQ(os_mutex_destroy(job.mutex), 0);
    EXPECT_EQ(os_mutex_lock(nullptr), -1);
    EXPECT_EQ(os_mutex_unlock(nullptr), -1);
}

int record_tid(void *p) {
    *(uint64_t *)p = os_gettid();
    return (int)(syscall(SYS_gettid) == (long)*(uint64_t *)p);
}

int return_value(void *p) {
    return *(int *)p;
}

TEST(Threads, ThreadIdsAndResults) {
    uint64_t other = 0;
    os_thread_t t;
    ASSERT_EQ(os_thread_create(&t, record_tid, &other), 0);
    ASSERT_EQ(os_thread_join(&t), 0);
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, os_gettid());
    EXPECT_EQ(os_gettid(), (uint64_t)syscall(SYS_gettid));
    EXPECT_EQ(os_getpid(), (uint32_t)getpid());
    int v = -5;
    ASSERT_EQ(os_thread_create(&t, return_value, &v), 0);
    // The thread returns -5 and the join still gives 0: its result is the status of the join, not
    // the value from the thread.
    EXPECT_EQ(os_thread_join(&t), 0);
}

struct AffinityJob {
    uint32_t mask;
    int rc;
    int cpu;
};

int bind_and_report(void *p) {
    AffinityJob *job = (AffinityJob *)p;
    job->rc = os_thread_set_affinity(job->mask);
    // Gives the scheduler many chances to move the thread, so a binding that did not hold can show
    // up in the CPU read next.
    for (int i = 0; i < 1000; i++) sched_yield();
    job->cpu = sched_getcpu();
    return 0;
}

TEST(Threads, AffinityToOnlineCpusOnly) {
    long ncpu = sysconf(_SC_NPROCESSORS_ONLN);
    struct Case {
        uint32_t mask;
        int rc;
    } cases[] = {
        {1u, 0},
        {ncpu > 1 ? 2u : 1u, 0},
        {0u, -1},
        {ncpu < 32 ? 1u << 31 : 0u, -1},  // only CPUs that are not there
    };
    for (const Case &c : cases) {
        // 99 matches neither expected result, so a job the thread never filled in fails the check.
        AffinityJob job = {c.mask, 99, -1};
        os_thread_t t;
        ASSERT_EQ(os_thread_create(&t, bind_and_report, &job), 0);
        ASSERT_EQ(os_thread_join(&t), 0);
        EXPECT_EQ(job.rc, c.rc) << std::hex << c.mask;
        if (c.rc == 0) {
            // Checked only after a successful binding, as a refused mask says nothing about where
            // the thread runs. CPU 1 gives bit 1 << 1 = 2, which mask 2 contains.
            EXPECT_NE(c.mask & (1u << job.cpu), 0u) << "ran on CPU " << job.cpu;
        }
    }
}

// The mutex guards value, and 0 means that nothing has been posted yet.
struct Mailbox {
    os_mutex_t mutex;
    os_cond_t cond;
    int value;
    int taken;
};

int post_value(void *p) {
    Mailbox *box = (Mailbox *)p;
    // Gives the main thread time to be waiting already. The test does not depend on it: a value
    // posted earlier is seen before the first wait.
    os_sleep(20);
    os_mutex_lock(box->mutex);
    // Value changes under the mutex, so the change cannot fall between the waiter's test and its
    // going to sleep.
    box->value = 42;
    os_thread_cond_broadcast(box->cond);
    os_mutex_unlock(box->mutex);
    return 0;
}

TEST(Threads, ConditionWaitAndTimedWait) {
    Mailbox box = {nullptr, nullptr, 0, 0};
    ASSERT_EQ(os_mutex_init(&box.mutex), 0);
    ASSERT_EQ(os_thread_cond_init(&box.cond), 0);
    os_thread_t t;
    ASSERT_EQ(os_thread_create(&t, post_value, &box), 0);
    // The lock must be held before value is tested. The wait gives it up while blocked and holds
    // it again on return, so the loop can test value once more after a spurious wake-up.
    os_mutex_lock(box.mutex);
    while (box.value == 0) ASSERT_EQ(os_thread_cond_wait(box.cond, box.mutex), 0);
    os_mutex_unlock(box.mutex);
    EXPECT_EQ(box.value, 42);
    ASSERT_EQ(os_thread_join(&t), 0);

    // Nobody signals: the timed wait ends at its deadline with ETIMEDOUT.
    int64_t start = now_us();
    int64_t due = start + 80000;
    // The deadline is an absolute time on the clock now_us reads, not a duration. A start of
    // 5950000 us gives due = 6030000, split into 6 s and 30000 us.
    os_timeval deadline = {(int32_t)(due / 1000000), (int32_t)(due % 1000000)};
    os_mutex_lock(box.mutex);
    int rc;
    do {
        rc = os_thread_cond_timedwait(box.cond, box.mutex, &deadline);
    } while (rc == 0);  // spurious wake-ups
    os_mutex_unlock(box.mutex);
    EXPECT_EQ(rc, -ETIMEDOUT);
    EXPECT_EQ(rc, os_status(OS_ERROR_TIMEOUT));
    int64_t waited = now_us() - start;
    // Allows 1 ms below the 80 ms asked for. The wide upper limit tolerates a busy machine but
    // still catches a wait that overruns its deadline by far.
    EXPECT_GE(waited, 79000);
    EXPECT_LT(waited, 2000000);

    EXPECT_EQ(os_thread_cond_signal(box.cond), 0);
    EXPECT_EQ(os_thread_cond_destroy(box.cond), 0);
    EXPECT_EQ(os_mutex_destroy(box.mutex), 0);
    EXPECT_EQ(os_thread_cond_signal(nullptr), -EINVAL);
    EXPECT_EQ(os_thread_cond_wait(nullptr, nullptr), -EINVAL);
}

int write_later(void *p) {
    int fd = *(int *)p;
    // The pauses keep the two writes apart, so the reader finds the pipe empty in between and has
    // to go on reading.
    os_sleep(30);
    if (write(fd, "defg", 4) != 4) return -1;
    os_sleep(30);
    if (write(fd, "h", 1) != 1) return -1;
    return 0;
}

TEST(Threads, ShortReadsAreContinued) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    os_thread_t t;
    ASSERT_EQ(os_thread_create(&t, write_later, &fds[1]), 0);
    // The ninth byte stays zero and ends the string for the comparison.
    char buf[9] = {};
    EXPECT_EQ(os_file_read_at(fds[0], buf, 8, nullptr), 0);  // three reads: 3, 4, 1 bytes
    EXPECT_STREQ(buf, "abcdefgh");
    ASSERT_EQ(os_thread_join(&t), 0);
    // The read end reports end of file only when no write end is open; with this one open the next
    // read would block.
    close(fds[1]);
    EXPECT_EQ(os_file_read_at(fds[0], buf, 1, nullptr),
              os_status(OS_ERROR_EOF));  // writer gone: end of file
    close(fds[0]);
}

TEST(Sleep, SleepsAtLeastTheTime) {
    int64_t start = now_us();
    EXPECT_EQ(os_sleep(30), 0);
    EXPECT_GE(now_us() - start, 30000);
    os_set_errno(ENOSPC);
    EXPECT_EQ(os_get_errno(), ENOSPC);
}

}  // namespace
