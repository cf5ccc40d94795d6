// Request latency: a log-linear histogram of fixed size per worker, merged
// after the phase.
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
#include <cstdint>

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

// The figures a run reports for one direction, in microseconds.
struct LatSummary {
    uint64_t count;
    double min_us;
    double mean_us;
    double p50_us;
    double p90_us;
    double p99_us;
    double p999_us;
    double p9999_us;
    double max_us;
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
// Lowest value of a bucket and the middle of its range.
uint64_t lat_bucket_low(uint32_t bucket);
double lat_bucket_mid(uint32_t bucket);
// The value at or below which `pct` percent of the recorded values lie (the
// middle of that bucket, kept within the exact minimum and maximum); 0 when
// the histogram is empty.
double lat_percentile_ns(const LatHist *h, double pct);
// The reported figures; all zero when the histogram is empty.
void lat_summarize(const LatHist *h, LatSummary *out);
