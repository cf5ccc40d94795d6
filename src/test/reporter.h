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
#include "test/preset.h"
#include "test/run_choice.h"

// The rates of a run that repeated its measured phase (--repeat), in the
// run's unit.
struct RepeatSummary {
    int32_t runs;
    const double *rates;  // each repetition's rate, in order
    double min;
    double mean;
    double max;
    double rsd_pct;  // sample standard deviation over the mean, in percent
};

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
    // Every repetition's rate; null unless --repeat. The other records then
    // describe the last repetition.
    const RepeatSummary *repeat;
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
    // The output of a successful run; after a repeated run (run->repeat),
    // what follows the repetitions.
    void (*result)(const RunDescription *run);
    // The output of a successful preset run (--preset): every test's row.
    void (*preset)(const PresetRun *run);
    // With --repeat: each repetition (index from 0) as it ends, its records
    // in run (repeat null). Null: nothing.
    void (*repetition)(const RunDescription *run, int32_t index);
};

// Non-zero (the default): this process writes the files the command line
// names for the run's output (--plot). A program whose processes run the
// test together clears it, before the test starts, on all but the one that
// reports.
extern int32_t reporter_writes_files;

// Every reporter, ended by a null entry.
extern const Reporter *const reporters[];

// The reporter of that name, or null.
const Reporter *reporter_find(const char *name);
