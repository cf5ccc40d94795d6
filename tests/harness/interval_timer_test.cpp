// The interval timer's rows from engines whose counters and histograms the
// test sets between closes: each interval holds what was recorded in it and
// nothing of the intervals before, for the sum and for every worker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "harness/interval_timer.h"
#include "harness/run_report.h"
#include "io/io.h"
#include "io/io_lat.h"

namespace {

// Two engines, timed, and a timer whose own thread never closes an interval
// (an hour apart): the test closes them.
struct Fixture {
    IoEngine engines[2]{};
    LatHist hists[4];
    IoEngineArray array{2, engines};
    IntervalSeries series{};
    IntervalTimer timer{};
    Fixture() {
        for (int i = 0; i < 4; i++) lat_reset(&hists[i]);
        for (int i = 0; i < 2; i++) engines[i].lat = &hists[2 * i];
        series.interval_ms = 3600 * 1000;
        series.per_worker = 1;
        series.rate_of = INTERVAL_RATE_REQUESTS;
        timer.series = &series;
        timer.engines = &array;
    }
    ~Fixture() {
        interval_timer_free(&timer);
        interval_series_free(&series);
    }
    // Requests of engine i, each with a latency in ns.
    void run(int i, const std::vector<uint64_t> &ns, bool write = false) {
        for (uint64_t v : ns) {
            engines[i].reqs_issued++;
            engines[i].bytes += 4096;
            lat_record(&engines[i].lat[write ? LAT_WRITE : LAT_READ], v);
        }
    }
};

void expect_latency(const IntervalRow &row, const std::vector<uint64_t> &ns, const char *what) {
    LatHist h;
    lat_reset(&h);
    for (uint64_t v : ns) lat_record(&h, v);
    LatSummary s;
    lat_summarize(&h, nullptr, &s);
    const double p50 = lat_percentile_ns(&h, 50.0) / 1000.0;
    const double p99 = lat_percentile_ns(&h, 99.0) / 1000.0;
    ASSERT_EQ(row.requests, ns.size()) << what;
    ASSERT_EQ(row.has_lat, 1) << what;
    EXPECT_DOUBLE_EQ(row.lat_mean_us, s.mean_us) << what;
    // Percentiles and the maximum come from the buckets (the exact minimum
    // and maximum of an interval are not kept): within a bucket's width, 1/128.
    EXPECT_NEAR(row.lat_p50_us, p50, p50 / 128) << what;
    EXPECT_NEAR(row.lat_p99_us, p99, p99 / 128) << what;
    EXPECT_NEAR(row.lat_max_us, s.max_us, s.max_us / 128) << what;
    EXPECT_GE(row.lat_max_us, row.lat_p99_us) << what;
}

}  // namespace

TEST(IntervalTimer, EachIntervalHoldsOnlyItsOwnRequests) {
    Fixture fx;
    // Counts from before the phase (a warm-up's) are not the phase's.
    fx.run(0, {900000, 900000});
    interval_timer_begin(&fx.timer);
    uint64_t t0 = fx.timer.start_ns;

    std::vector<uint64_t> a0 = {1000, 2000, 3000, 50000};
    std::vector<uint64_t> a1 = {700, 800};
    fx.run(0, a0);
    fx.run(1, a1, true);
    interval_timer_close(&fx.timer, t0 + 500000000);

    // The second interval: much faster requests, and nothing from engine 1.
    std::vector<uint64_t> b0 = {100, 120, 140};
    fx.run(0, b0);
    fx.engines[0].syncs += 2;
    interval_timer_close(&fx.timer, t0 + 1000000000);
    interval_timer_end(&fx.timer);

    const IntervalSeries &s = fx.series;
    ASSERT_EQ(s.lost, 0);
    // Three intervals (the last closed by the end), three rows each.
    ASSERT_EQ(s.count, 9);
    const IntervalRow *r = s.rows;
    EXPECT_EQ(r[0].worker, -1);
    EXPECT_EQ(r[1].worker, 0);
    EXPECT_EQ(r[2].worker, 1);
    std::vector<uint64_t> all_a = a0;
    all_a.insert(all_a.end(), a1.begin(), a1.end());
    expect_latency(r[0], all_a, "first interval, both workers");
    expect_latency(r[1], a0, "first interval, worker 0");
    expect_latency(r[2], a1, "first interval, worker 1");
    EXPECT_EQ(r[0].bytes, 6u * 4096);
    EXPECT_DOUBLE_EQ(r[0].start_sec, 0.0);
    EXPECT_DOUBLE_EQ(r[0].end_sec, 0.5);
    EXPECT_DOUBLE_EQ(r[0].rate, 6 / 0.5);

    expect_latency(r[3], b0, "second interval");
    expect_latency(r[4], b0, "second interval, worker 0");
    EXPECT_EQ(r[5].requests, 0u);
    EXPECT_EQ(r[3].flushes, 2u);
    EXPECT_DOUBLE_EQ(r[3].start_sec, 0.5);
    EXPECT_DOUBLE_EQ(r[3].rate, 3 / 0.5);

    EXPECT_EQ(r[6].requests, 0u);
    EXPECT_EQ(r[6].warmup, 0);
}

TEST(IntervalTimer, WorkerRowsOnlyWhenAskedAndWarmUpMarked) {
    Fixture fx;
    fx.series.per_worker = 0;
    fx.series.rate_of = INTERVAL_RATE_MIB;
    fx.timer.warmup = 1;
    interval_timer_begin(&fx.timer);
    fx.run(0, {1000});
    fx.run(1, {1000, 1000, 1000});
    interval_timer_end(&fx.timer);
    ASSERT_EQ(fx.series.count, 1);
    EXPECT_EQ(fx.series.rows[0].worker, -1);
    EXPECT_EQ(fx.series.rows[0].warmup, 1);
    EXPECT_EQ(fx.series.rows[0].requests, 4u);
    double secs = fx.series.rows[0].end_sec - fx.series.rows[0].start_sec;
    EXPECT_NEAR(fx.series.rows[0].rate, 4 * 4096 / 1048576.0 / secs, 1e-9 / secs);
}
