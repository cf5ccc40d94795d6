// The text lines of a run that several processes ran together (the ranks of
// diskpulse-mpi): one line for the job as a whole and one per process, in
// the result line's words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "harness/run_report.h"
#include "test/reporter.h"

// The rate of one part in the run's unit: its flushes, requests or MiB over
// its own measured time (routine: RUN_SYNCS, RUN_IOPS or RUN_MBPS).
double part_rate(const RunPart *part, int32_t routine);

// "rank N: time: ...; rate: { ... } UNIT; requests: ...; bytes: ...;
// flushes: ...;" with its line end, into line (size bytes).
void part_line(const RunPart *part, int32_t routine, const char *unit, char *line, size_t size);

// "aggregate of N ranks: sum of their rates: { ... } UNIT; slowest rank: R,
// T sec;" with its line end, into line.
void parts_aggregate_line(const IoRunReport *report, int32_t routine, const char *unit, char *line,
                          size_t size);

// After the result line (on out: standard output, or standard error when
// standard output carries another output): the aggregate line, then one
// line per part. Nothing for a run without parts.
void print_parts(const RunDescription *run, FILE *out);
