// The progress line: while a run prepares its files and while it measures, a
// single line on standard error, redrawn a few times a second by a thread of
// its own and erased before the run's body returns. It reads the engines'
// counters and never touches the request path.
//
// Thread safety: progress_enable, progress_start, progress_phase and
// progress_stop are called by the thread that runs the test body.
#pragma once

#include <cstdint>

struct IoEngineArray;

enum { PROGRESS_IDLE = 0, PROGRESS_WARMUP = 1, PROGRESS_MEASURE = 2 };

// 1 when standard error is a terminal (platform file).
int progress_terminal(void);

// Allows the line for the following runs (off by default). The test entry
// turns it on only when standard error is a terminal.
void progress_enable(int on);

// Starts the drawing thread when enabled: it shows file preparation (bytes
// written by file growth, rate, time left) until the first phase.
void progress_start(void);

// The phase being run: PROGRESS_WARMUP or PROGRESS_MEASURE with its length
// in seconds (0: bounded by `req_limit` requests in all) and the engines whose
// counters it shows; PROGRESS_IDLE between phases.
void progress_phase(int stage, int32_t seconds, int64_t req_limit, IoEngineArray *engines);

// Stops the thread and erases the line. Nothing when not started.
void progress_stop(void);

// The text of the line for the given figures, into out (no line control
// characters). Exposed for tests.
void progress_format_prepare(char *out, uint32_t size, uint64_t done, uint64_t goal,
                             double rate_bytes);
void progress_format_phase(char *out, uint32_t size, int stage, double elapsed, int32_t seconds,
                           int64_t requests, int64_t req_limit, double req_rate, double byte_rate);
