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
};

enum { LAT_READ = 0, LAT_WRITE = 1 };

struct IoRunReport {
    // input
    int32_t latency;  // non-zero: time every request
    // outputs, after a successful measured phase (warm-up left out)
    int32_t workers;            // entries of per_worker
    IoWorkerCount *per_worker;  // released by run_report_free
    IoWorkerCount total;
    LatHist lat[2];  // LAT_READ, LAT_WRITE: merged over the workers
};

// Releases what the report holds and empties it (the input is kept).
void run_report_free(IoRunReport *report);
