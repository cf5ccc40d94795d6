// Request latency histogram: reset, merge, percentiles.
#include "io/io_lat.h"

#include <cstring>

void lat_reset(LatHist *h) {
    std::memset(h, 0, sizeof *h);
    h->min_ns = UINT64_MAX;
}

void lat_merge(LatHist *into, const LatHist *from) {
    for (uint32_t i = 0; i < (uint32_t)LAT_BUCKETS; i++) into->buckets[i] += from->buckets[i];
    into->count += from->count;
    into->sum_ns += from->sum_ns;
    if (from->min_ns < into->min_ns) into->min_ns = from->min_ns;
    if (from->max_ns > into->max_ns) into->max_ns = from->max_ns;
}

uint64_t lat_bucket_low(uint32_t bucket) {
    if (bucket < (uint32_t)LAT_LINEAR) return bucket;
    uint32_t k = bucket - (uint32_t)LAT_LINEAR;
    uint32_t msb = (k >> LAT_SUB_BITS) + LAT_SUB_BITS + 1;
    uint64_t sub = (k & ((1u << LAT_SUB_BITS) - 1)) + (1u << LAT_SUB_BITS);
    return sub << (msb - LAT_SUB_BITS);
}

double lat_bucket_mid(uint32_t bucket) {
    if (bucket < (uint32_t)LAT_LINEAR) return (double)bucket;
    uint64_t low = lat_bucket_low(bucket);
    uint64_t next = bucket + 1 < (uint32_t)LAT_BUCKETS ? lat_bucket_low(bucket + 1) : low * 2;
    return ((double)low + (double)(next - 1)) / 2.0;
}

double lat_percentile_ns(const LatHist *h, double pct) {
    if (h->count == 0) return 0.0;
    // The rank of the value asked for, 1-based: the smallest rank whose share
    // of the count reaches pct.
    double want = pct / 100.0 * (double)h->count;
    uint64_t rank = (uint64_t)want;
    if ((double)rank < want) rank++;
    if (rank == 0) rank = 1;
    uint64_t seen = 0;
    for (uint32_t i = 0; i < (uint32_t)LAT_BUCKETS; i++) {
        seen += h->buckets[i];
        if (seen >= rank) {
            double v = lat_bucket_mid(i);
            if (v < (double)h->min_ns) v = (double)h->min_ns;
            if (v > (double)h->max_ns) v = (double)h->max_ns;
            return v;
        }
    }
    return (double)h->max_ns;
}

void lat_summarize(const LatHist *h, LatSummary *out) {
    std::memset(out, 0, sizeof *out);
    if (h->count == 0) return;
    out->count = h->count;
    out->min_us = (double)h->min_ns / 1000.0;
    out->mean_us = (double)h->sum_ns / (double)h->count / 1000.0;
    out->p50_us = lat_percentile_ns(h, 50.0) / 1000.0;
    out->p90_us = lat_percentile_ns(h, 90.0) / 1000.0;
    out->p99_us = lat_percentile_ns(h, 99.0) / 1000.0;
    out->p999_us = lat_percentile_ns(h, 99.9) / 1000.0;
    out->p9999_us = lat_percentile_ns(h, 99.99) / 1000.0;
    out->max_us = (double)h->max_ns / 1000.0;
}
