// The phase end rule, the choice of CPU and the phase runner with small
// workloads (no I/O).
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "harness/runner.h"
#include "harness/test_params.h"
#include "harness/timer.h"
#include "harness/worker.h"
#include "sysinfo/sysinfo.h"

// Tables of inputs and expected answers drive three parts of the runner directly, without starting
// a thread: the choice of a worker's CPU, the rule that ends its loop, and the arithmetic on the
// measured times. The end rule reads its limits through the slot's pointers to the parameters and
// the workload, and for timed phases also the global phase deadline.
TEST(Worker, CpusAreDealtInTurnFromTheMask) {
    struct Case {
        uint32_t mask;
        int index;
        int cpu;
    } cases[] = {
        {0x5, 0, 0}, {0x5, 1, 2},          {0x5, 2, 0},  {0x5, 3, 2},
        {0x1, 7, 0}, {0x80000000u, 1, 31}, {0xF0, 5, 5}, {0, 0, -1},
    };
    // The index wraps around the number of set bits: mask 0xF0 has CPUs 4 to 7, so index 5 gives 5
    // % 4 = 1, the second of them, CPU 5. An empty mask gives -1.
    for (const Case &c : cases)
        EXPECT_EQ(worker_pick_cpu(c.mask, c.index), c.cpu) << std::hex << c.mask << " " << c.index;
}

TEST(Worker, EndRuleOfEveryLoopMode) {
    TestParams params{};
    params.loops = 10;
    params.workers = 3;
    Workload workload{};
    WorkerSlot slot{};
    slot.params = &params;
    slot.workload = &workload;

    struct Case {
        int mode;
        int own;
        int shared;
        bool go;
    } cases[] = {
        {LOOP_SHARED, 0, 9, true},
        {LOOP_SHARED, 20, 10, false},
        {LOOP_PER_WORKER, 9, 50, true},
        {LOOP_PER_WORKER, 10, 0, false},
        {LOOP_SPLIT, 2, 0, true},
        {LOOP_SPLIT, 3, 0, false},  // 10 / 3 = 3
        {4, 0, 0, false},
        {-1, 0, 0, false},
    };
    // Own and shared counts are set apart on purpose, to show which one a mode obeys: 9 own loops
    // go on despite 50 shared ones. An unknown mode stops at once, even with no loops done.
    for (const Case &c : cases) {
        workload.loop_mode = c.mode;
        slot.loops = c.own;
        workload.shared_loops.store(c.shared);
        EXPECT_EQ(worker_continues(&slot), c.go) << c.mode << " " << c.own << " " << c.shared;
    }

    workload.loop_mode = LOOP_BY_TIME;
    params.duration_sec = 0;  // no limit
    EXPECT_TRUE(worker_continues(&slot));
    params.duration_sec = 5;  // phase deadline not armed: stop
    phase_deadline.state.store(DEADLINE_EXPIRED);
    EXPECT_FALSE(worker_continues(&slot));
}

TEST(RunnerTimes, SleepsComeOutAsTheirAverageAndClocksAreCompared) {
    struct Case {
        int64_t d, l;
        uint64_t excluded;
        int workers;
        float time_sec, wall;
        int pct;
    } cases[] = {
        {2000000, 2000000, 0, 1, 2.0f, 0.0f, 0},
        {2000000, 2100000, 0, 1, 2.0f, 0.0f, 5},
        {2000000, 1000000, 0, 1, 2.0f, 0.0f, -100},
        {2000000, 0, 0, 1, 2.0f, 0.0f, 0},
        {0, 5, 0, 1, 0.0f, 0.0f, 0},
        {3000000, 3000000, 2000000, 2, 2.0f, 3.0f, 0},  // 1 s of sleep per worker
    };
    for (const Case &c : cases) {
        TestParams params{};
        params.workers = c.workers;
        // The clock difference is taken relative to the second time: (1000000 - 2000000) / 1000000
        // is -100 %, and 100000 / 2100000 = 4.76 % is expected as 5. If either time is 0, the
        // result is 0. Sleep is divided among the workers: 3 s - 2 s / 2 leaves 2 s, and the wall
        // time is set only then.
        runner_set_times(&params, c.d, c.l, c.excluded);
        EXPECT_FLOAT_EQ(params.time_sec, c.time_sec) << c.d << " " << c.l;
        EXPECT_FLOAT_EQ(params.wall_time_sec, c.wall) << c.d << " " << c.l;
        EXPECT_EQ(params.time_error_pct, c.pct) << c.d << " " << c.l;
    }
}
