// The phase runner and the I/O test body. run_phase starts one worker thread
// per worker, ends the phase by time or by loop count and times it on the
// true-time clock; io_test_body prepares the engines, runs the optional
// warm-up and the measured phase and returns the engines' counters.
#pragma once

#include <atomic>
#include <cstdint>

#include "io/io_types.h"
#include "os/os.h"

struct TestParams;
struct IoParams;
struct IoEngineConfig;
struct IoRunReport;
struct IntervalSeries;
struct Workload;

// One worker of a phase; all slots of a phase sit in one zero-filled array.
struct WorkerSlot {
    os_thread_t thread;
    int32_t index;       // 0-based
    TestParams *params;  // the phase's parameters
    void *reserved;
    Workload *workload;
    int32_t loops;  // passes over the access pattern (I/O test)
    uint64_t score;
    uint64_t excluded_us;  // configured sleeping, kept out of the phase time
};

// Loop modes: how a worker decides whether to go on.
enum {
    LOOP_BY_TIME = 0,     // duration 0, or while the phase deadline runs
    LOOP_SHARED = 1,      // shared_loops < loops
    LOOP_PER_WORKER = 2,  // own loops < loops
    LOOP_SPLIT = 3,       // own loops < loops / workers
};

// What a test hands to run_phase; zero-filled by its owner.
struct Workload {
    uint64_t score_total;  // sum of the worker scores of every phase
    int (*body)(WorkerSlot *slot);
    void *context;       // the test's data (I/O test: the IoEngineArray)
    int32_t loop_modes;  // 0: no loop-based runs; else the mode to use
    int32_t loop_mode;   // set by run_phase
    std::atomic<int32_t> shared_loops;
    // Optional, called by run_phase on its own thread with `observer`: once
    // its clock runs, right before the workers start, and once every worker
    // has ended (also when the phase fails after phase_began).
    void (*phase_began)(void *observer);
    void (*phase_ended)(void *observer);
    void *observer;
};

// Where a launcher that runs the same test in several processes at once
// joins the run: every hook is null in a single-process run. Set once at
// start-up, before the test runs; the hooks run on the runner's thread.
struct RunnerHooks {
    // Before the engines are made: may change their configuration (the file
    // name pattern, the first engine's offset). 0, or -1 to fail the run.
    int (*before_prepare)(const TestParams *params, IoEngineConfig *config);
    // After the engines were made and the caches synced (rc: the preparation's
    // result). 0 to go on, -1 to fail the run.
    int (*after_prepare)(const TestParams *params, int rc);
    // Right before a phase's start sample. 0 to start, -1 to fail the phase.
    int (*phase_start)(const TestParams *params);
    // After the measured phase, with this process's totals, its report and
    // its series of intervals (each null unless the run asked for it): may
    // replace the totals, params' time_sec and wall_time_sec, the report's
    // figures and the series' rows. 0, or -1 to fail the run.
    int (*measured)(TestParams *params, uint64_t *bytes, int32_t *requests, int32_t *flushes,
                    IoRunReport *report, IntervalSeries *intervals);
};
extern RunnerHooks runner_hooks;

// A run that repeats its measured phase (IoParams::repeat non-zero): called
// after every repetition, the last one included, once the measured hook ran,
// with the repetition's index from 0, its totals, params' time fields of it
// and its report (null unless the run asked for one). Set by the test entry;
// 0 to go on, -1 to fail the run. The totals io_test_body returns are those
// of the last repetition.
extern int (*runner_repetition)(TestParams *params, int32_t index, uint64_t bytes, int32_t requests,
                                int32_t flushes, IoRunReport *report);

// Runs one phase. 0, or -1 (after an error line). Fills params->machine,
// time_sec, wall_time_sec, the counter samples and time_error_pct.
int run_phase(TestParams *params, Workload *workload);

// The I/O test's body: engines, volume flushes, warm-up, measured phase (as
// many times as IoParams::repeat asks, after one preparation and warm-up).
// Returns 0, the engine preparation's error code, or -1.
int io_test_body(TestParams *params, const IoParams *io, uint64_t block_size, IoKind kind,
                 IoSyncMode sync_mode, uint64_t *bytes_out, int32_t *requests_out,
                 int32_t *flushes_out);

// The time fields of a phase from its elapsed true (D) and local (L)
// microseconds and its summed excluded sleep: time_sec, wall_time_sec (only
// when excluded_us is non-zero) and time_error_pct.
void runner_set_times(TestParams *params, int64_t true_us, int64_t local_us, uint64_t excluded_us);
