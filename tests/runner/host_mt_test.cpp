// The runner inside a simulated Halcyon guest: the START and END notes reach
// the host, and a true-time clock that does not advance fails the phase.
#include <gtest/gtest.h>

#include <string>

#include "harness/result.h"
#include "harness/runner.h"
#include "harness/test_params.h"
#include "harness/worker.h"
#include "sysinfo/sysinfo.h"
#include "support/sim_host.h"

// Runs a phase and prints a result in a simulated guest, then reads the notes the simulated host
// has recorded. The fixture sets up the simulation afresh for each test and holds the host's clock
// still, so a phase measures no elapsed time. This body only counts its own loops and ends once
// the end rule says stop.
static int one_loop_body(WorkerSlot *slot) {
    while (worker_continues(slot)) slot->loops += 1;
    return 0;
}

static std::string errors;
static void error_sink(const char *text) {
    errors += text;
}  // main thread only

class HostTest : public testing::Test {
   protected:
    void SetUp() override {
        sim_reset_all();
        sim_install();
        sim_set_time_reply(2026, 12, 15, 12, 0, 0, 0);  // the host's clock stands still
        errors.clear();
    }
    void TearDown() override { sim_reset_all(); }
};

TEST_F(HostTest, StartNoteAndFrozenHostClockFailTheTimeDiff) {
    ASSERT_EQ(env_kind(0), ENV_HALCYON_VM);
    TestParams params{};
    params.workers = 2;
    params.loops = 3;
    params.title = "diskpulse";
    params.error_sink = error_sink;
    Workload workload{};
    workload.body = one_loop_body;
    // Each of the two workers stops after its own 3 loops, so the phase ends without a timer and
    // the error comes from the clock alone.
    workload.loop_modes = LOOP_PER_WORKER;
    EXPECT_EQ(run_phase(&params, &workload), -1);
    EXPECT_EQ(errors, "can't calculate test result, time diff == 0");
    ASSERT_GE(sim.notes.size(), 1u);
    // A backward search from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(sim.notes.back().rfind("--- ATOMIC TEST 'diskpulse", 0), 0u) << sim.notes.back();
    EXPECT_NE(sim.notes.back().find("' START ---"), std::string::npos) << sim.notes.back();
    sysinfo_free(&params.machine);
}

TEST_F(HostTest, ResultSendsTheEndNotes) {
    ASSERT_EQ(env_kind(0), ENV_HALCYON_VM);
    TestParams params{};
    params.title = "diskpulse";
    params.time_sec = 1.5f;
    params.rate = 2.0f;
    // Notes may already be there, so the END notes are found by their offset from this count.
    size_t before = sim.notes.size();
    testing::internal::CaptureStdout();
    print_result(&params, "iops");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "time: 1.500000 sec; rate: { 2.00000 } iops;\n");
    ASSERT_EQ(sim.notes.size(), before + 2);
    EXPECT_EQ(sim.notes[before].rfind("--- ATOMIC TEST 'diskpulse", 0), 0u);
    EXPECT_NE(sim.notes[before].find("' END ---"), std::string::npos);
    EXPECT_EQ(sim.notes[before + 1], "--- time: 1.500000 sec; rate: { 2.00000 } iops; ---\n");
}
