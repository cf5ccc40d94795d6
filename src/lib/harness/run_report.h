// What a measured phase did beyond the result line's rate: the counts of
// every worker and the merged request latency. Filled by io_test_body when
// IoParams::report points at one.
#pragma once

#include <cstdint>

#include "io/io_lat.h"

struct IoWorkerCount {
    uint64_t bytes;
    int32_t requests;
    int32_t flushes;
    // Of a run that mixes reads and writes, the writes among the above.
    uint64_t write_bytes;
    int32_t writes;
};

// One of several processes that ran the test together (the ranks of
// diskpulse-mpi), with its own totals beside the run's.
struct RunPart {
    int32_t rank;
    const char *host;  // the machine it ran on
    int32_t workers;
    double seconds;       // its measured time
    double wall_seconds;  // 0 unless workers slept
    uint64_t bytes;
    int64_t requests;
    int64_t flushes;
    LatSummary lat[LAT_KINDS];  // by LAT_READ, LAT_WRITE, LAT_FLUSH; count 0: none
};

struct IoRunReport {
    // input
    int32_t latency;  // non-zero: time every request (and every flush)
    // The percentiles the outputs report; null: lat_points_default.
    const LatPoints *points;
    // outputs, after a successful measured phase (warm-up left out)
    int32_t workers;            // entries of per_worker
    IoWorkerCount *per_worker;  // released by run_report_free
    IoWorkerCount total;
    // By LAT_READ, LAT_WRITE, LAT_FLUSH: merged over the workers. A write
    // tagged with a flush is timed without it; the flush is timed apart.
    LatHist lat[LAT_KINDS];
    // A paced run: service times (submission to completion; lat[] counts from
    // each request's planned time) and how far behind its schedule the
    // latest worker ended (0: every worker kept it).
    LatHist svc[2];
    double behind_sec;
    // A run several processes ran together: the one that reports lists them
    // (set by the runner's measured hook; null and 0 in a run of its own).
    // The parts stay with whoever set them.
    const RunPart *parts;
    int32_t part_count;
    double start_spread_sec;  // earliest to latest start of the measured phase
    double warm_spread_sec;   // the same of the warm-up; < 0: there was none
};

// Releases what the report holds and empties it (the input and the parts
// are kept).
void run_report_free(IoRunReport *report);
