// The run over time: what each interval of a phase did. Filled by the timer
// side when the command line asks for intervals, read by the reporters (the
// JSON document, CSV, pictures) after the run.
#pragma once

#include <cstdint>

struct IntervalRow {
    double start_sec;  // from the start of its phase
    double end_sec;
    int32_t rank;    // the process of a run several ran together; 0 alone
    int32_t worker;  // -1: the sum over the workers
    int32_t warmup;  // non-zero: an interval of the warm-up
    uint64_t requests;
    uint64_t bytes;
    uint64_t flushes;
    double rate;      // in the run's unit (MB/s, iops or sync/s)
    int32_t has_lat;  // non-zero: the latency fields hold figures
    double lat_mean_us;
    double lat_p50_us;
    double lat_p99_us;
    double lat_max_us;
};

// What IntervalRow::rate counts per second.
enum { INTERVAL_RATE_REQUESTS = 0, INTERVAL_RATE_MIB = 1, INTERVAL_RATE_FLUSHES = 2 };

struct IntervalSeries {
    int32_t interval_ms;  // 0: no series was asked for
    const char *unit;     // the unit of IntervalRow::rate
    IntervalRow *rows;    // in time order (a job's ranks one after another); the
                          // rows of one interval together
    int32_t count;
    // inputs besides interval_ms and unit
    int32_t per_worker;  // non-zero: each interval's sum row is followed by one row per worker
    int32_t rate_of;     // INTERVAL_RATE_*
    int32_t capacity;    // rows allocated
    int32_t lost;        // non-zero: a row could not be stored (out of memory)
};

// Releases the rows and empties the series (the inputs are kept).
void interval_series_free(IntervalSeries *series);
