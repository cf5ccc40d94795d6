// The latency histogram: bucket bounds, percentiles against exact ranks,
// merging, and the latency line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "harness/result_lat.h"
#include "io/io_lat.h"

namespace {

std::unique_ptr<LatHist> fresh() {
    std::unique_ptr<LatHist> h(new LatHist);
    lat_reset(h.get());
    return h;
}

// Deterministic values spread over five orders of magnitude (log-uniform
// from 1 us to 100 ms), as request latencies are.
std::vector<uint64_t> spread(size_t n, uint64_t seed) {
    std::vector<uint64_t> v;
    uint64_t x = seed;
    for (size_t i = 0; i < n; i++) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        double u = (double)(x >> 11) / 9007199254740992.0;
        v.push_back((uint64_t)(1000.0 * __builtin_pow(10.0, 5.0 * u)));
    }
    return v;
}

double exact_rank(std::vector<uint64_t> v, double pct) {
    std::sort(v.begin(), v.end());
    size_t rank = (size_t)__builtin_ceil(pct / 100.0 * (double)v.size());
    if (rank == 0) rank = 1;
    return (double)v[rank - 1];
}

}  // namespace

TEST(LatHistogram, BucketsTileTheRangeWithinOnePercent) {
    // Every bucket starts where the one before it ends, and none from 100 ns up
    // is wider than 1 % of its lowest value; below 256 ns each value is exact.
    for (uint32_t b = 0; b + 1 < (uint32_t)LAT_BUCKETS; b++) {
        uint64_t low = lat_bucket_low(b), next = lat_bucket_low(b + 1);
        ASSERT_LT(low, next) << b;
        ASSERT_EQ(lat_bucket(low), b);
        ASSERT_EQ(lat_bucket(next - 1), b);
        if (low >= 100) {
            ASSERT_LE((double)(next - low), 0.01 * (double)low) << b;
        }
        if (low < (uint64_t)LAT_LINEAR) {
            ASSERT_EQ(next, low + 1);
        }
    }
    // An hour still has a bucket of its own; beyond the top everything shares
    // the last one.
    const uint64_t hour = 3600ull * 1000000000ull;
    EXPECT_LT(lat_bucket(hour), (uint32_t)LAT_BUCKETS - 1);
    EXPECT_EQ(lat_bucket(UINT64_MAX), (uint32_t)LAT_BUCKETS - 1);
    const uint64_t values[] = {0, 1, 100, 255, 256, 257, 1000, 12345, 999999, 123456789, hour};
    for (uint64_t v : values) {
        uint32_t b = lat_bucket(v);
        EXPECT_LE(lat_bucket_low(b), v) << v;
        EXPECT_NEAR(lat_bucket_mid(b), (double)v, 0.005 * (double)v + 0.5) << v;
    }
}

TEST(LatHistogram, PercentilesWithinOnePercentOfExactRanks) {
    std::vector<uint64_t> v = spread(100000, 7);
    auto h = fresh();
    uint64_t sum = 0;
    for (uint64_t x : v) {
        lat_record(h.get(), x);
        sum += x;
    }
    LatSummary s;
    lat_summarize(h.get(), nullptr, &s);
    EXPECT_EQ(s.count, v.size());
    EXPECT_DOUBLE_EQ(s.min_us, (double)*std::min_element(v.begin(), v.end()) / 1000.0);
    EXPECT_DOUBLE_EQ(s.max_us, (double)*std::max_element(v.begin(), v.end()) / 1000.0);
    EXPECT_DOUBLE_EQ(s.mean_us, (double)sum / (double)v.size() / 1000.0);
    const double defaults[] = {50, 90, 99, 99.9, 99.99};
    ASSERT_EQ(s.points, 5);
    for (int i = 0; i < s.points; i++) {
        EXPECT_EQ(s.pct[i], defaults[i]);
        double want = exact_rank(v, s.pct[i]) / 1000.0;
        EXPECT_NEAR(s.pct_us[i], want, want * 0.01) << "p" << s.pct[i];
    }
    EXPECT_LE(s.min_us, s.pct_us[0]);
    EXPECT_LE(s.pct_us[4], s.max_us);
    // The spread from the buckets is within their width of the exact one.
    double mean = (double)sum / (double)v.size(), squares = 0;
    for (uint64_t x : v) squares += ((double)x - mean) * ((double)x - mean);
    double exact_sd = __builtin_sqrt(squares / (double)v.size()) / 1000.0;
    EXPECT_NEAR(s.stddev_us, exact_sd, exact_sd * 0.01);
    // Other points, asked for, against the exact ranks too.
    LatPoints points{};
    const char *bad = nullptr;
    ASSERT_EQ(lat_points_parse("99.999,1,75", &points, &bad), 0);
    lat_summarize(h.get(), &points, &s);
    ASSERT_EQ(s.points, 3);
    for (int i = 0; i < s.points; i++) {
        double want = exact_rank(v, s.pct[i]) / 1000.0;
        EXPECT_NEAR(s.pct_us[i], want, want * 0.01) << "p" << s.pct[i];
    }
}

TEST(LatHistogram, SpreadOfExactValues) {
    // Below 256 ns every value has its own bucket: the spread is exact.
    auto h = fresh();
    for (uint64_t x : {2ull, 4ull, 4ull, 4ull, 5ull, 5ull, 7ull, 9ull}) lat_record(h.get(), x);
    EXPECT_DOUBLE_EQ(lat_stddev_ns(h.get()), 2.0);
    auto one = fresh();
    lat_record(one.get(), 1000);
    EXPECT_EQ(lat_stddev_ns(one.get()), 0.0);
}

TEST(LatPointsList, ParsedSortedOrRefusedAtTheBadItem) {
    struct {
        const char *text;
        int rc;
        std::vector<double> want;  // rc 0
        const char *bad;           // rc -1: the item refused
    } cases[] = {
        {"50,90,99,99.9", 0, {50, 90, 99, 99.9}, nullptr},
        {"99.9,50", 0, {50, 99.9}, nullptr},
        {"100", 0, {100}, nullptr},
        {"0.001,.5,7.", 0, {0.001, 0.5, 7}, nullptr},
        {"50,50.0,50", 0, {50}, nullptr},
        {"0", -1, {}, "0"},
        {"50,0.0", -1, {}, "0.0"},
        {"100.01", -1, {}, "100.01"},
        {"", -1, {}, ""},
        {"50,", -1, {}, ""},
        {",50", -1, {}, ",50"},
        {"50,,90", -1, {}, ",90"},
        {"-5", -1, {}, "-5"},
        {"abc", -1, {}, "abc"},
        {"1e1", -1, {}, "1e1"},
        {"0x10", -1, {}, "0x10"},
        {"9 9", -1, {}, "9 9"},
        {"1.2.3", -1, {}, "1.2.3"},
        {"nan", -1, {}, "nan"},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17", -1, {}, "17"},
    };
    for (auto &c : cases) {
        LatPoints p{};
        const char *bad = nullptr;
        ASSERT_EQ(lat_points_parse(c.text, &p, &bad), c.rc) << "'" << c.text << "'";
        if (c.rc != 0) {
            EXPECT_STREQ(bad, c.bad) << "'" << c.text << "'";
            continue;
        }
        ASSERT_EQ(p.count, (int32_t)c.want.size()) << c.text;
        for (size_t i = 0; i < c.want.size(); i++) EXPECT_EQ(p.pct[i], c.want[i]) << c.text;
    }
    // Names as the outputs write them: the shortest decimal of the number.
    struct {
        double pct;
        const char *name;
    } names[] = {
        {50, "50"}, {99.9, "99.9"}, {99.99, "99.99"}, {0.001, "0.001"}, {99.999, "99.999"}};
    for (auto &n : names) {
        char label[32];
        lat_point_label(label, sizeof label, n.pct);
        EXPECT_STREQ(label, n.name);
    }
}

TEST(LatHistogram, MergedHalvesEqualTheWhole) {
    std::vector<uint64_t> v = spread(20000, 11);
    auto whole = fresh(), a = fresh(), b = fresh(), merged = fresh();
    for (size_t i = 0; i < v.size(); i++) {
        lat_record(whole.get(), v[i]);
        lat_record(i % 3 == 0 ? a.get() : b.get(), v[i]);
    }
    lat_merge(merged.get(), a.get());
    lat_merge(merged.get(), b.get());
    EXPECT_EQ(std::memcmp(merged.get(), whole.get(), sizeof(LatHist)), 0);
    // Merging an empty histogram changes nothing, also not the minimum.
    auto empty = fresh();
    lat_merge(merged.get(), empty.get());
    EXPECT_EQ(std::memcmp(merged.get(), whole.get(), sizeof(LatHist)), 0);
}

TEST(LatLine, DirectionsWithRequestsOnly) {
    auto r = fresh(), w = fresh();
    // Values below 256 ns have exact buckets, so the figures are exact.
    for (uint64_t x : {100ull, 150ull, 200ull, 250ull}) lat_record(w.get(), x);
    char line[640];
    struct {
        const LatHist *read;
        const LatHist *write;
        const char *want;
    } cases[] = {
        {r.get(), r.get(), "lat: none;"},
        {r.get(), w.get(),
         "lat: write { 4 reqs; min 0.100; mean 0.175; p50 0.150; p90 0.250; p99 0.250; "
         "p99.9 0.250; p99.99 0.250; max 0.250 } us;"},
    };
    for (auto &c : cases) {
        result_lat_format(line, sizeof line, c.read, c.write, nullptr);
        EXPECT_EQ(std::string(line), c.want);
    }
    // The flush line of a flush mode, also without a flush.
    auto f = fresh();
    result_lat_flush_format(line, sizeof line, f.get(), nullptr);
    EXPECT_EQ(std::string(line),
              "lat: flush { 0 reqs; min 0.000; mean 0.000; p50 0.000; p90 0.000; p99 0.000; "
              "p99.9 0.000; p99.99 0.000; max 0.000 } us;");
    lat_record(f.get(), 200);
    LatPoints points{};
    const char *bad = nullptr;
    ASSERT_EQ(lat_points_parse("99.999,25", &points, &bad), 0);
    result_lat_flush_format(line, sizeof line, f.get(), &points);
    EXPECT_EQ(
        std::string(line),
        "lat: flush { 1 reqs; min 0.200; mean 0.200; p25 0.200; p99.999 0.200; max 0.200 } us;");
    lat_record(r.get(), 50);
    result_lat_format(line, sizeof line, r.get(), w.get(), nullptr);
    EXPECT_EQ(std::string(line).rfind("lat: read { 1 reqs; min 0.050;", 0), 0u) << line;
    EXPECT_NE(std::string(line).find("} us; write { 4 reqs;"), std::string::npos) << line;
}
