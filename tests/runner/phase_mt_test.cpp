// The phase runner with small workloads on real threads (no I/O): end
// rules, scores, the refused timer and a real timed phase.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "harness/runner.h"
#include "harness/test_params.h"
#include "harness/timer.h"
#include "harness/worker.h"
#include "os/os.h"
#include "sysinfo/sysinfo.h"

// A body that counts one loop per call until the end rule says stop.
static int counting_body(WorkerSlot *slot) {
    while (worker_continues(slot)) {
        slot->loops += 1;
        slot->score += 2;
        if (slot->workload->loop_mode == LOOP_SHARED) slot->workload->shared_loops.fetch_add(1);
    }
    return 0;
}

// Workers report errors at the same time: the sink serialises them.
static std::string errors;
static std::mutex errors_lock;
static void error_sink(const char *text) {
    std::lock_guard<std::mutex> hold(errors_lock);
    errors += text;
}

class PhaseTest : public testing::Test {
   protected:
    void SetUp() override {
        errors.clear();
        params.workers = 3;
        params.error_sink = error_sink;
        params.title = "diskpulse";
        workload.body = counting_body;
    }
    void TearDown() override { sysinfo_free(&params.machine); }
    TestParams params{};
    Workload workload{};
};

TEST_F(PhaseTest, LoopBasedPhaseCountsEveryWorker) {
    params.loops = 50;
    workload.loop_modes = LOOP_PER_WORKER;
    ASSERT_EQ(run_phase(&params, &workload), 0) << errors;
    EXPECT_EQ(workload.loop_mode, LOOP_PER_WORKER);
    EXPECT_EQ(workload.score_total, 3u * 50u * 2u);
    EXPECT_GT(params.time_sec, 0.0f);
    EXPECT_EQ(params.wall_time_sec, 0.0f);
    EXPECT_GT(params.machine.cpu_count, 0u);
}

TEST_F(PhaseTest, SharedModeWithOneWorkerBecomesPerWorker) {
    params.workers = 1;
    params.loops = 7;
    workload.loop_modes = LOOP_SHARED;
    ASSERT_EQ(run_phase(&params, &workload), 0) << errors;
    EXPECT_EQ(workload.loop_mode, LOOP_PER_WORKER);
    EXPECT_EQ(workload.score_total, 14u);

    params.workers = 2;
    workload.score_total = 0;
    workload.shared_loops.store(0);
    ASSERT_EQ(run_phase(&params, &workload), 0) << errors;
    EXPECT_EQ(workload.loop_mode, LOOP_SHARED);
    // Both workers race on the shared count; together they stop at 7 or a
    // little past it, never short of it.
    EXPECT_GE(workload.shared_loops.load(), 7);
    EXPECT_LE(workload.shared_loops.load(), 8);
}

TEST_F(PhaseTest, LoopCountWithoutLoopModeIsRefused) {
    params.loops = 5;
    workload.loop_modes = 0;
    EXPECT_EQ(run_phase(&params, &workload), -1);
    EXPECT_EQ(errors, "test doesn't support loop-based duration");
    EXPECT_EQ(workload.score_total, 0u);
}

static int refuse_alarm(uint32_t, void (*)(void *)) {
    return -1;
}

TEST_F(PhaseTest, RefusedTimerFailsTheTimedPhaseInsteadOfRunningForever) {
    AlarmStartFn saved = deadline_alarm_start;
    deadline_alarm_start = refuse_alarm;
    phase_deadline.state.store(DEADLINE_IDLE);
    params.duration_sec = 2;
    workload.loop_modes = LOOP_PER_WORKER;
    int rc = run_phase(&params, &workload);
    deadline_alarm_start = saved;
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errors, "can't start the phase timer, the test would not end\n");
    EXPECT_EQ(workload.score_total, 0u);  // no worker ran
    EXPECT_EQ(phase_deadline.state.load(), DEADLINE_EXPIRED);
    EXPECT_EQ(armed_count.load(), 0);
}

static int sleepy_body(WorkerSlot *slot) {
    while (worker_continues(slot)) {
        os_sleep(5);
        slot->loops += 1;
    }
    return 0;
}

TEST_F(PhaseTest, TimedPhaseEndsOnTheRealTimer) {
    params.duration_sec = 1;
    params.workers = 2;
    workload.body = sleepy_body;
    workload.loop_modes = LOOP_PER_WORKER;
    ASSERT_EQ(run_phase(&params, &workload), 0) << errors;
    EXPECT_EQ(workload.loop_mode, LOOP_BY_TIME);
    EXPECT_GE(params.time_sec, 1.0f);
    EXPECT_LT(params.time_sec, 1.3f);
    EXPECT_EQ(phase_deadline.state.load(), DEADLINE_EXPIRED);
    EXPECT_EQ(armed_count.load(), 0);
    EXPECT_EQ(alarm_state.load(), ALARM_NONE);

    // A second timed phase arms the deadline again (the measured phase after a
    // warm-up) and ends on time too.
    ASSERT_EQ(run_phase(&params, &workload), 0) << errors;
    EXPECT_GE(params.time_sec, 1.0f);
    EXPECT_LT(params.time_sec, 1.3f);
}

// Records the CPUs the worker's thread may run on, as the kernel reports.
static std::string allowed[4];
static int allowed_body(WorkerSlot *slot) {
    std::ifstream status("/proc/thread-self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Cpus_allowed_list:", 0) == 0) allowed[slot->index] = line.substr(18);
    return 0;
}

TEST_F(PhaseTest, WorkersAreBoundToTheCpusOfTheMask) {
    for (auto &a : allowed) a.clear();
    params.workers = 2;
    params.loops = 1;
    params.cpu_mask = 0x1;
    workload.loop_modes = LOOP_PER_WORKER;
    workload.body = allowed_body;
    ASSERT_EQ(run_phase(&params, &workload), 0) << errors;
#ifndef _WIN32
    // Windows has no /proc: tests/win32 checks the binding there through the
    // system's own answer.
    EXPECT_EQ(allowed[0], "\t0");
    EXPECT_EQ(allowed[1], "\t0");
#endif

    // Only CPUs the machine lacks: each worker fails before its body runs.
    if (std::thread::hardware_concurrency() >= 32) GTEST_SKIP() << "CPU 31 exists here";
    for (auto &a : allowed) a.clear();
    params.cpu_mask = 0x80000000u;
    ASSERT_EQ(run_phase(&params, &workload), 0) << errors;
    EXPECT_EQ(allowed[0], "");
    EXPECT_EQ(allowed[1], "");
    EXPECT_EQ(errors, "thread affinity to CPU #31 failed\nthread affinity to CPU #31 failed\n");
}

// The first alarm fires at once (long before the due time); the system then
// refuses the re-arm.
static std::atomic<int> alarm_calls;
static int early_then_refused(uint32_t, void (*callback)(void *)) {
    if (alarm_calls.fetch_add(1) > 0) return -1;
    callback(nullptr);
    return 0;
}

TEST_F(PhaseTest, TimerRefusedDuringThePhaseFailsIt) {
    AlarmStartFn saved = deadline_alarm_start;
    deadline_alarm_start = early_then_refused;
    alarm_calls.store(0);
    phase_deadline.state.store(DEADLINE_IDLE);
    params.duration_sec = 30;
    params.workers = 2;
    workload.loop_modes = LOOP_PER_WORKER;
    int rc = run_phase(&params, &workload);
    deadline_alarm_start = saved;
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(alarm_calls.load(), 2);
    EXPECT_EQ(errors, "the phase timer failed, the test ended before its time\n");
    EXPECT_EQ(phase_deadline.state.load(), DEADLINE_EXPIRED);
    EXPECT_EQ(armed_count.load(), 0);
}
