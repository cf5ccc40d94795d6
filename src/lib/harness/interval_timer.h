// The interval timer: while a phase runs, a thread of its own closes an
// interval every IntervalSeries::interval_ms milliseconds and appends what
// each worker did in it (requests, bytes, flushes and, when requests are
// timed, their latency) to the series. It reads the engines' counters and
// latency histograms as the workers store them (relaxed, through
// std::atomic_ref) and keeps the values of the last close beside them, so the
// request path takes no lock and does no more than without it. The last
// interval of a phase is closed after the workers ended: the intervals of a
// phase add up exactly to the phase's counts.
//
// Thread safety: interval_timer_begin and interval_timer_end are called by
// the thread that runs the phase (the runner, as Workload::phase_began and
// phase_ended), before any worker starts and after every worker ended.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "harness/intervals.h"

struct IoEngineArray;
struct LatHist;

struct IntervalTimer {
    // inputs, set before the phase begins
    IntervalSeries *series;  // receives the rows
    IoEngineArray *engines;  // whose counters are read
    int32_t warmup;          // non-zero: the rows are marked as warm-up rows
    // state
    std::mutex lock;  // guards stop
    std::condition_variable wake;
    std::thread thread;
    bool stop;
    bool running;
    bool timed;         // the phase ends at its deadline
    uint64_t start_ns;  // the phase's start on the monotonic clock
    uint64_t end_ns;    // timed: when its deadline is due, on the same clock
    double last_end;    // end of the last closed interval, seconds from start_ns
    int32_t slots;      // engines the arrays below are sized for
    uint64_t *bytes;    // each engine's counts at the last close
    int32_t *requests;
    int32_t *flushes;
    LatHist *seen;     // two per engine (read, write) at the last close; null: untimed
    LatHist *scratch;  // two: one worker's interval, the interval over all
};

// Workload::phase_began: takes the engines' counts as the start of the
// phase's first interval and starts the timer thread. On a failure (memory)
// it sets series->lost and records nothing. `timer` is an IntervalTimer.
void interval_timer_begin(void *timer);

// Workload::phase_ended: stops the thread and closes the phase's last
// interval with the workers' final counts.
void interval_timer_end(void *timer);

// Releases what the timer allocated (the series keeps its rows).
void interval_timer_free(IntervalTimer *timer);

// Appends one interval's rows: exposed for tests, which close intervals at
// chosen times. now_ns on the monotonic clock, after start_ns.
void interval_timer_close(IntervalTimer *timer, uint64_t now_ns);
