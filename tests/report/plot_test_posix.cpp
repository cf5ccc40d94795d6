// The pictures of --plot, drawn by the real gnuplot from runs built here:
// every series has one point per interval (per rank, and their total) or per
// histogram bucket that holds requests, and warm-up and per-worker rows stay
// out of the rate over time.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/picture.h"
#include "support/scratch.h"
#include "test/plot.h"
#include "test/plot_tool.h"

namespace {

IoRunReport g_report;  // two histograms: not on the stack

struct BuiltRun {
    TestParams params{};
    IoParams io{};
    RunChoice choice{};
    IntervalSeries series{};
    std::vector<IntervalRow> rows;
    RunDescription description{};

    BuiltRun() {
        RunOptions o{};
        o.iops = 1;
        o.rand = 1;
        run_choose(&o, &choice);
        params.workers = 2;
        params.rate = 1234.5f;
        g_report = IoRunReport{};
        g_report.latency = 1;
        lat_reset(&g_report.lat[LAT_READ]);
        lat_reset(&g_report.lat[LAT_WRITE]);
        description = RunDescription{&params, &io, &choice, &g_report, 0, nullptr, nullptr, 0};
    }
    // count intervals of 100 ms for each of ranks ranks, each followed by a
    // row per worker; a warm-up interval before them.
    void add_intervals(int ranks, int count, bool lat) {
        for (int r = 0; r < ranks; r++) {
            rows.push_back(IntervalRow{0, 0.1, r, -1, 1, 5, 5 * 4096, 0, 50, 0, 0, 0, 0, 0});
            for (int i = 0; i < count; i++) {
                double rate = 100.0 * (r + 1) + i;
                double t = 0.1 * i;
                rows.push_back(IntervalRow{t, t + 0.1, r, -1, 0, 10, 40960, 0, rate, lat, 80, 70,
                                           90.0 + i, 200});
                for (int w = 0; w < 2; w++)
                    rows.push_back(IntervalRow{t, t + 0.1, r, w, 0, 5, 20480, 0, rate / 2, lat, 80,
                                               70, 90, 200});
            }
        }
        series = IntervalSeries{100, choice.unit, rows.data(), (int32_t)rows.size(), 0, 0, 0, 0};
        description.intervals = &series;
    }
};

// Requests in `buckets` distinct buckets of direction d.
void fill_histogram(int d, int buckets) {
    for (int i = 0; i < buckets; i++)
        for (int k = 0; k <= i; k++) lat_record(&g_report.lat[d], 20000 + 5000 * (uint64_t)i);
}

SvgPicture draw_svg(const ScratchDir &dir, const RunDescription *run) {
    std::string script, file = dir.file("run.svg");
    plot_script(run, PLOT_SVG, &script);
    char why[256] = "";
    EXPECT_EQ(plot_tool_run(script.data(), script.size(), file.c_str(), why, sizeof(why)), 0)
        << why << "\n"
        << script;
    SvgPicture svg = svg_picture(file);
    EXPECT_TRUE(svg.parsed) << svg.error;
    EXPECT_EQ(svg.width, PLOT_WIDTH);
    EXPECT_EQ(svg.height, PLOT_HEIGHT);
    return svg;
}

bool have_gnuplot() {
    char why[256];
    return plot_tool_ready(why, sizeof(why)) == 0;
}

}  // namespace

TEST(Plot, FormatIsChosenBySuffix) {
    const struct {
        const char *file;
        int32_t format;
    } cases[] = {{"a.svg", PLOT_SVG}, {"dir/A.SVG", PLOT_SVG},
                 {"x.png", PLOT_PNG}, {"x.Png", PLOT_PNG},
                 {"x.jpg", -1},       {"svg", -1},
                 {"x.svg.txt", -1},   {"", -1}};
    for (const auto &c : cases) EXPECT_EQ(plot_format_of(c.file), c.format) << c.file;
}

// One rank: the rate and its p50 and p99 have a point per measured interval;
// the histogram a point per bucket with requests, one series per direction.
TEST(Plot, SvgHasAPointPerIntervalAndPerBucket) {
    if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    ScratchDir dir;
    BuiltRun run;
    run.add_intervals(1, 6, true);
    fill_histogram(LAT_READ, 7);
    fill_histogram(LAT_WRITE, 3);
    SvgPicture svg = draw_svg(dir, &run.description);
    EXPECT_EQ(svg.points["rate, iops"], 6);
    EXPECT_EQ(svg.points["p50"], 6);
    EXPECT_EQ(svg.points["p99"], 6);
    EXPECT_EQ(svg.points["read, 28 requests"], 7);
    EXPECT_EQ(svg.points["write, 6 requests"], 3);

    // Without intervals the histogram alone; without latency in the rows,
    // no latency band.
    BuiltRun plain;
    fill_histogram(LAT_READ, 4);
    svg = draw_svg(dir, &plain.description);
    EXPECT_EQ(svg.points.size(), 1u);
    EXPECT_EQ(svg.points["read, 10 requests"], 4);
    BuiltRun no_lat;
    no_lat.add_intervals(1, 4, false);
    svg = draw_svg(dir, &no_lat.description);
    EXPECT_EQ(svg.points["rate, iops"], 4);
    EXPECT_EQ(svg.points.count("p50"), 0u);
}

// Several ranks: a line per rank and their total, whose rates are the sum
// of the ranks' rates of the same interval.
TEST(Plot, RanksGetALineEachAndTheirTotal) {
    if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    ScratchDir dir;
    BuiltRun run;
    run.add_intervals(3, 5, true);
    fill_histogram(LAT_READ, 2);
    SvgPicture svg = draw_svg(dir, &run.description);
    for (const char *title : {"rank 0", "rank 1", "rank 2", "total"})
        EXPECT_EQ(svg.points[title], 5) << title;
    EXPECT_EQ(svg.points.count("p50"), 0u);

    std::string script;
    plot_script(&run.description, PLOT_SVG, &script);
    std::istringstream in(script.substr(script.find("$time << EOD\n") + 13));
    for (int i = 0; i < 5; i++) {
        double t, r0, r1, r2, total;
        ASSERT_TRUE(in >> t >> r0 >> r1 >> r2 >> total) << script;
        EXPECT_NEAR(t, 0.1 * i + 0.1, 1e-9);
        EXPECT_EQ(r0, 100.0 + i);
        EXPECT_EQ(r1, 200.0 + i);
        EXPECT_EQ(r2, 300.0 + i);
        EXPECT_EQ(total, 600.0 + 3 * i);
    }
}

// A rank that closed one interval more than the others (its workers took a
// few milliseconds longer to stop): its own line has the point, the total has
// none there rather than a sum of only some ranks.
TEST(Plot, TotalOnlyWhereEveryRankHasTheInterval) {
    if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    ScratchDir dir;
    BuiltRun run;
    run.add_intervals(3, 5, false);
    run.rows.push_back(IntervalRow{0.5, 0.503, 1, -1, 0, 27, 27 * 4096, 0, 9000, 0, 0, 0, 0, 0});
    run.series.rows = run.rows.data();
    run.series.count = (int32_t)run.rows.size();
    SvgPicture svg = draw_svg(dir, &run.description);
    EXPECT_EQ(svg.points["rank 0"], 5);
    EXPECT_EQ(svg.points["rank 1"], 6);
    EXPECT_EQ(svg.points["rank 2"], 5);
    EXPECT_EQ(svg.points["total"], 5);

    std::string script;
    plot_script(&run.description, PLOT_SVG, &script);
    size_t at = script.find("\n0.503000 ");
    ASSERT_NE(at, std::string::npos) << script;
    EXPECT_EQ(script.substr(at + 1, script.find('\n', at + 1) - at - 1), "0.503000 NaN 9000 NaN NaN")
        << script;
}

// A PNG of the stated size replaces the named file; a file name gnuplot's
// script never sees can hold quotes; nothing else is left in the folder.
TEST(Plot, PngOfTheStatedSizeReplacesTheFile) {
    if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    ScratchDir dir;
    BuiltRun run;
    fill_histogram(LAT_READ, 3);
    std::string file = dir.file("it's \"a\" run.png");
    { std::ofstream(file) << "old"; }
    std::string script;
    plot_script(&run.description, PLOT_PNG, &script);
    char why[256] = "";
    ASSERT_EQ(plot_tool_run(script.data(), script.size(), file.c_str(), why, sizeof(why)), 0)
        << why;
    int width = 0, height = 0;
    ASSERT_TRUE(png_size(file, &width, &height));
    EXPECT_EQ(width, PLOT_WIDTH);
    EXPECT_EQ(height, PLOT_HEIGHT);
    ChildRun ls = child_run({"/bin/ls", "-A", dir.path});
    EXPECT_EQ(ls.out, "it's \"a\" run.png\n");

    // A script gnuplot refuses leaves the file as it was and nothing beside it.
    std::string bad = "set terminal pngcairo\nplot $missing using 1:2\n";
    EXPECT_EQ(plot_tool_run(bad.data(), bad.size(), file.c_str(), why, sizeof(why)), -1);
    EXPECT_NE(std::string(why).find("gnuplot failed"), std::string::npos) << why;
    ASSERT_TRUE(png_size(file, &width, &height));
    ls = child_run({"/bin/ls", "-A", dir.path});
    EXPECT_EQ(ls.out, "it's \"a\" run.png\n");
}
