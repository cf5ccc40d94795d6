// Request latency: a log-linear histogram of fixed size per worker, merged
// after the phase, and the figures reported of it.
//
// Values are nanoseconds. Below 256 ns every value has a bucket of its own;
// above, each power of two is cut into 128 buckets, so a bucket is never
// wider than 1/128 (0.8 %) of the values it holds. Values up to 2^42 ns
// (73 minutes) have buckets; larger ones fall into the last bucket, while the
// exact minimum, maximum and sum are kept beside the buckets.
//
// Thread safety: a histogram is written by one worker; merging happens after
// the workers ended. While the worker runs, the interval timer may read the
// buckets, the sum and the maximum (through std::atomic_ref, as they are
// stored).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// What a histogram times: an engine keeps one of each (LAT_FLUSH: the flush
// a write is tagged with, timed apart from the write).
enum { LAT_READ = 0, LAT_WRITE = 1, LAT_FLUSH = 2, LAT_KINDS = 3 };

enum {
    LAT_SUB_BITS = 7,                // 128 buckets per power of two
    LAT_LINEAR = 2 << LAT_SUB_BITS,  // values below 256 ns are exact
    LAT_TOP_BIT = 42,                // 2^42 ns, a little over an hour
    LAT_BUCKETS = LAT_LINEAR + ((LAT_TOP_BIT - LAT_SUB_BITS - 1) << LAT_SUB_BITS),
};

struct LatHist {
    // Aligned for std::atomic_ref on 32-bit systems too.
    alignas(std::atomic_ref<uint64_t>::required_alignment) uint64_t count;
    uint64_t sum_ns;
    uint64_t min_ns;  // UINT64_MAX while empty
    uint64_t max_ns;
    uint64_t buckets[LAT_BUCKETS];
};

enum { LAT_POINTS_MAX = 16 };

// The percentiles a run reports, ascending, each in (0, 100].
struct LatPoints {
    int32_t count;
    double pct[LAT_POINTS_MAX];
};

// 50, 90, 99, 99.9 and 99.99.
extern const LatPoints lat_points_default;

// The figures a run reports for one direction, in microseconds.
struct LatSummary {
    uint64_t count;
    double min_us;
    double mean_us;
    double stddev_us;
    double max_us;
    int32_t points;                 // entries of pct and pct_us
    double pct[LAT_POINTS_MAX];     // the percentiles asked for
    double pct_us[LAT_POINTS_MAX];  // the value at each
};

// Bucket of a value.
inline uint32_t lat_bucket(uint64_t ns) {
    if (ns < (uint64_t)LAT_LINEAR) return (uint32_t)ns;
    uint32_t msb = 63u - (uint32_t)__builtin_clzll(ns);
    if (msb >= (uint32_t)LAT_TOP_BIT) return LAT_BUCKETS - 1;
    uint32_t shift = msb - LAT_SUB_BITS;
    return (uint32_t)LAT_LINEAR + ((msb - LAT_SUB_BITS - 1) << LAT_SUB_BITS) +
           (uint32_t)((ns >> shift) - (1u << LAT_SUB_BITS));
}

// Records one latency. REQUIRES: the caller is the histogram's only writer.
// The fields the interval timer reads are stored relaxed: plain moves on x86
// and arm64, though an increment in memory becomes a load, an add and a store
// (about four instructions more per request than plain increments).
inline void lat_record(LatHist *h, uint64_t ns) {
    uint64_t *bucket = &h->buckets[lat_bucket(ns)];
    std::atomic_ref<uint64_t>(*bucket).store(*bucket + 1, std::memory_order_relaxed);
    h->count++;
    std::atomic_ref<uint64_t>(h->sum_ns).store(h->sum_ns + ns, std::memory_order_relaxed);
    if (ns < h->min_ns) h->min_ns = ns;
    if (ns > h->max_ns) std::atomic_ref<uint64_t>(h->max_ns).store(ns, std::memory_order_relaxed);
}

// Empties a histogram.
void lat_reset(LatHist *h);
// Adds `from` to `into`.
void lat_merge(LatHist *into, const LatHist *from);
// Lowest value of a bucket, the lowest of the next one (UINT64_MAX for the
// last bucket, which holds everything from 2^42 ns up) and the middle of its
// range.
uint64_t lat_bucket_low(uint32_t bucket);
uint64_t lat_bucket_high(uint32_t bucket);
double lat_bucket_mid(uint32_t bucket);
// The value at or below which `pct` percent of the recorded values lie (the
// middle of that bucket, kept within the exact minimum and maximum); 0 when
// the histogram is empty.
double lat_percentile_ns(const LatHist *h, double pct);
// The standard deviation of the recorded values, from the buckets (each
// value taken as its bucket's middle, so within the bucket width of exact);
// 0 for fewer than two values.
double lat_stddev_ns(const LatHist *h);
// The reported figures at the given percentiles (null: lat_points_default);
// all zero when the histogram is empty, the percentiles listed still.
void lat_summarize(const LatHist *h, const LatPoints *points, LatSummary *out);

// Reads a list of percentiles such as "50,90,99.9": decimal numbers (digits
// with at most one point) above 0 and at most 100, separated by commas; the
// result is sorted, repeated values once. 0, or -1 with *bad pointing at
// the item refused (too many distinct values: the first one past the limit).
int lat_points_parse(const char *text, LatPoints *out, const char **bad);
// The name of a percentile as the outputs write it after "p": the shortest
// decimal that reads back as the same number ("99.9", "50"). Returns the
// length written.
int lat_point_label(char *out, size_t size, double pct);
