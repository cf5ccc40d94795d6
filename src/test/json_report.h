// --json: the run as one JSON document on standard output instead of the
// result line. The banner, debug and error lines then go to standard error;
// error lines are also kept for the document of a failed run.
#pragma once

#include "harness/run_report.h"
#include "harness/test_params.h"
#include "io/io.h"
#include "test/run_choice.h"

// Keeps the command line and takes over the fatal-error path: a fatal error
// prints the failure document (its error lines and exit status), then goes
// on to the fatal path that was set before (the usual message and exit).
// Call once, after the options are parsed.
void json_begin(int argc, char **argv);

// Error and debug sinks for the run's params: both write to standard error;
// the error sink also keeps the line. Thread safety: callable from any thread.
void json_error_line(const char *text);
void json_debug_line(const char *text);

// Prints the document of a successful run. `line` is the result line the run
// would have printed without --json.
void json_print_result(const TestParams *params, const IoParams *io, const RunChoice *choice,
                       const IoRunReport *report, const char *line);

// One of several processes that ran the test together (the ranks of
// diskpulse-mpi), as the document lists it beside their totals.
struct JsonPart {
    int32_t rank;
    const char *host;  // the machine it ran on
    int32_t workers;
    double seconds;       // its measured time
    double wall_seconds;  // 0 unless workers slept
    uint64_t bytes;
    int64_t requests;
    int64_t flushes;
    LatSummary lat[2];  // LAT_READ, LAT_WRITE; count 0: none
};

// Makes the document of a successful run list `count` parts (kept by the
// caller until json_print_result) under "ranks", and the spread of their
// start times (warm_spread_sec < 0: there was no warm-up).
void json_set_parts(const JsonPart *parts, int32_t count, double start_spread_sec,
                    double warm_spread_sec);
