// Request latency histogram: reset, merge, percentiles, the spread, and the
// list of percentiles a run reports.
#include "io/io_lat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns recorded latency histograms into the figures a run reports. Each histogram must be reset
// before anything is recorded or merged into it; merged totals then go to lat_summarize, which
// draws on the percentile and spread functions. Those two see only bucket counts, so they stand
// each bucket's values at its middle, while minimum, mean and maximum come from exact fields. The
// list parser supplies the percentiles to report, and the label function names them.
const LatPoints lat_points_default = {5, {50.0, 90.0, 99.0, 99.9, 99.99}};

void lat_reset(LatHist *h) {
    std::memset(h, 0, sizeof *h);
    // With the minimum at its largest and the maximum at 0, the first value replaces both, and
    // merging an empty histogram changes neither.
    h->min_ns = UINT64_MAX;
}

void lat_merge(LatHist *into, const LatHist *from) {
    for (uint32_t i = 0; i < (uint32_t)LAT_BUCKETS; i++) into->buckets[i] += from->buckets[i];
    into->count += from->count;
    into->sum_ns += from->sum_ns;
    if (from->min_ns < into->min_ns) into->min_ns = from->min_ns;
    if (from->max_ns > into->max_ns) into->max_ns = from->max_ns;
}

// Inverse of lat_bucket. For bucket 300, k is 44, msb is 8 and sub is 44 + 128 = 172, so the low
// end is 172 << 1 = 344.
uint64_t lat_bucket_low(uint32_t bucket) {
    if (bucket < (uint32_t)LAT_LINEAR) return bucket;
    uint32_t k = bucket - (uint32_t)LAT_LINEAR;
    uint32_t msb = (k >> LAT_SUB_BITS) + LAT_SUB_BITS + 1;
    uint64_t sub = (k & ((1u << LAT_SUB_BITS) - 1)) + (1u << LAT_SUB_BITS);
    return sub << (msb - LAT_SUB_BITS);
}

uint64_t lat_bucket_high(uint32_t bucket) {
    return bucket + 1 < (uint32_t)LAT_BUCKETS ? lat_bucket_low(bucket + 1) : UINT64_MAX;
}

double lat_bucket_mid(uint32_t bucket) {
    if (bucket < (uint32_t)LAT_LINEAR) return (double)bucket;
    uint64_t low = lat_bucket_low(bucket);
    // The last bucket has no upper neighbour, so twice its low end stands in for one.
    uint64_t next = bucket + 1 < (uint32_t)LAT_BUCKETS ? lat_bucket_low(bucket + 1) : low * 2;
    return ((double)low + (double)(next - 1)) / 2.0;
}

// The middle of a bucket, kept within the exact minimum and maximum.
static double clamped_mid(const LatHist *h, uint32_t bucket) {
    double v = lat_bucket_mid(bucket);
    if (v < (double)h->min_ns) v = (double)h->min_ns;
    if (v > (double)h->max_ns) v = (double)h->max_ns;
    return v;
}

double lat_percentile_ns(const LatHist *h, double pct) {
    if (h->count == 0) return 0.0;
    // The rank of the value asked for, 1-based: the smallest rank whose share
    // of the count reaches pct.
    double want = pct / 100.0 * (double)h->count;
    uint64_t rank = (uint64_t)want;
    // Rounds up: 99 percent of 10 values wants 9.9, so rank 10.
    if ((double)rank < want) rank++;
    // Rank 0 would be met by bucket 0 even when that bucket is empty.
    if (rank == 0) rank = 1;
    uint64_t seen = 0;
    for (uint32_t i = 0; i < (uint32_t)LAT_BUCKETS; i++) {
        seen += h->buckets[i];
        if (seen >= rank) return clamped_mid(h, i);
    }
    // Reached only if the buckets add up to less than the rank, as with a pct above 100.
    return (double)h->max_ns;
}

double lat_stddev_ns(const LatHist *h) {
    if (h->count < 2) return 0.0;
    double mean = (double)h->sum_ns / (double)h->count;
    double squares = 0.0;
    for (uint32_t i = 0; i < (uint32_t)LAT_BUCKETS; i++) {
        if (h->buckets[i] == 0) continue;
        // Clamping makes the deviation vanish when all values are equal, since minimum and maximum
        // then coincide.
        double d = clamped_mid(h, i) - mean;
        squares += (double)h->buckets[i] * d * d;
    }
    return std::sqrt(squares / (double)h->count);
}

void lat_summarize(const LatHist *h, const LatPoints *points, LatSummary *out) {
    if (points == nullptr) points = &lat_points_default;
    std::memset(out, 0, sizeof *out);
    out->points = points->count;
    for (int32_t i = 0; i < points->count; i++) out->pct[i] = points->pct[i];
    if (h->count == 0) return;
    out->count = h->count;
    out->min_us = (double)h->min_ns / 1000.0;
    out->mean_us = (double)h->sum_ns / (double)h->count / 1000.0;
    out->stddev_us = lat_stddev_ns(h) / 1000.0;
    for (int32_t i = 0; i < points->count; i++)
        out->pct_us[i] = lat_percentile_ns(h, points->pct[i]) / 1000.0;
    out->max_us = (double)h->max_ns / 1000.0;
}

// One item of a list: digits with at most one point, some digit among them.
static bool decimal(const char *p, const char *end) {
    bool digit = false;
    bool point = false;
    for (; p < end; p++) {
        if (*p >= '0' && *p <= '9')
            digit = true;
        else if (*p == '.' && !point)
            point = true;
        else
            return false;
    }
    return digit;
}

int lat_points_parse(const char *text, LatPoints *out, const char **bad) {
    out->count = 0;
    const char *p = text;
    for (;;) {
        const char *end = std::strchr(p, ',');
        if (end == nullptr) end = p + std::strlen(p);
        *bad = p;
        // An empty item has no digit, so "50,,90" and a trailing comma are refused, as are the
        // signs and exponents strtod would take.
        if (!decimal(p, end)) return -1;
        double v = std::strtod(p, nullptr);
        if (!(v > 0.0 && v <= 100.0)) return -1;
        // Sorted in place; a repeated value is kept once.
        int32_t at = 0;
        while (at < out->count && out->pct[at] < v) at++;
        if (at == out->count || out->pct[at] != v) {
            // Checked only for a new value, so repeats still pass when the list is full.
            if (out->count == LAT_POINTS_MAX) return -1;
            for (int32_t k = out->count; k > at; k--) out->pct[k] = out->pct[k - 1];
            out->pct[at] = v;
            out->count++;
        }
        if (*end == '\0') return 0;
        p = end + 1;
    }
}

int lat_point_label(char *out, size_t size, double pct) {
    int n = 0;
    for (int decimals = 0; decimals <= 17; decimals++) {
        n = std::snprintf(out, size, "%.*f", decimals, pct);
        // For 99.9, no decimals gives "100", which reads back differently; one decimal gives
        // "99.9" and ends the search.
        if (n > 0 && (size_t)n < size && std::strtod(out, nullptr) == pct) break;
    }
    return n;
}
