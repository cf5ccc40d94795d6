// How a run's outcome is written: one record per output (the result lines,
// the JSON document, the CSV table), chosen once by name. Each format is one
// file that defines its record and one row of the table in reporter.cpp.
// A run has one main output (the result lines or the JSON document) and may
// have the CSV table beside it; each is given the same description.
#pragma once

#include <cstdint>

#include "harness/intervals.h"
#include "harness/run_report.h"
#include "harness/test_params.h"
#include "io/io_engine.h"
#include "test/run_choice.h"

// The run as its records describe it. Filled by the test entry after the
// measured phase; the records are the ones the run used.
struct RunDescription {
    const TestParams *params;   // inputs, and the measured time and rate
    const IoParams *io;         // what the engines were given
    const RunChoice *choice;    // kind, flush mode, block and unit
    const IoRunReport *report;  // null unless --lat or the reporter wants_report
    // The access range the command line asked for (-L); the engine range of
    // a replay is the recording's own, not this.
    uint64_t range_bytes;
    // What each interval did; null unless intervals were asked for.
    const IntervalSeries *intervals;
    // Non-zero: standard output carries another output (--csv -), so the
    // result lines go to standard error.
    int32_t text_to_stderr;
};

struct Reporter {
    const char *name;  // how it is chosen
    // Once, right after the options are parsed and before anything is checked
    // or touched: keeps what the output needs of the command line, takes over
    // the fatal path when a failure has a form of its own. Null: nothing.
    void (*begin)(int argc, char **argv);
    // The run's error and debug lines (TestParams::error_sink, debug_sink).
    // Null: the harness's own lines on standard output.
    TextSink error_line;
    TextSink debug_line;
    // Non-zero: result() reads the per-worker counts (and the parts) of the
    // run report even without --lat.
    int32_t wants_report;
    // The output of a successful run.
    void (*result)(const RunDescription *run);
};

// Every reporter, ended by a null entry.
extern const Reporter *const reporters[];

// The reporter of that name, or null.
const Reporter *reporter_find(const char *name);
