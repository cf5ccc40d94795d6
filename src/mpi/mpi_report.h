// The run report of the job: rank 0's report made the report of all ranks.
#pragma once

#include <cstdint>

struct IntervalSeries;
struct IoRunReport;
struct RunPart;

// Collects every rank's workers and latency on rank 0: its report then holds
// the workers of all ranks in rank order (rank r's are workers r * n to
// r * n + n - 1, as their offsets are), totals as given and the latency
// merged over all ranks; the other ranks' reports are left as they were.
// Also collects each rank's host name (host: this rank's) and latency figures for parts (size
// ranks, filled on rank 0 from rank_job.all of the last meeting point).
// 0, or -1 (after an error line).
// REQUIRES: every rank calls it, after the measured meeting point, on the MPI
// thread; report->workers is the same on all ranks.
int rank_report_merge(IoRunReport *report, const char *host, uint64_t bytes, int64_t requests,
                      int64_t flushes, RunPart *parts);

// Collects every rank's interval rows on rank 0: its series then holds the
// rows of rank 0, then of rank 1 and so on, each rank's in its own time order
// with its own start and end times and IntervalRow::rank set; the other
// ranks' series are left as they were. 0, or -1 (after an error line).
// REQUIRES: every rank calls it, after the measured meeting point, on the MPI
// thread; series->per_worker is the same on all ranks.
int rank_intervals_merge(IntervalSeries *series);
