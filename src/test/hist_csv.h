// --hist-csv FILE: the buckets of the latency histograms as CSV, one row per
// bucket that holds a value: run,direction,low_ns,high_ns,count (low_ns
// included, high_ns not; direction read, write or flush; run 1, or the
// repetition of --repeat from 1).
#pragma once

#include <cstdint>

#include "harness/run_report.h"

// Opens FILE for writing (truncated), standard output for "-"; a file that
// cannot be opened ends the run through fatal_hook, before it touches
// anything else. Main thread.
void hist_csv_open(const char *path);

// Keeps the rows of the report's histograms under `run`; nothing when no
// file is open or the report is null.
void hist_csv_add(const IoRunReport *report, int32_t run);

// Writes the header and the rows kept and closes the file when its target is
// standard output (`to_stdout`) or a file (not): the file before the result
// is printed, so that a failed write ends the run through fatal_hook with
// its usual message and status; standard output after the result lines.
// Nothing when no file is open or the target is the other one.
void hist_csv_finish(bool to_stdout);
