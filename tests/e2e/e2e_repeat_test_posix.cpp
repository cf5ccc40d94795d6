// --repeat, --percentiles and --hist-csv on the real binary and real files:
// every repetition's result line and a summary that matches them, the
// percentiles asked for in the latency line, and histogram rows that add up
// to the requests timed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

// Runs the benchmark binary in a scratch directory and checks that its reports agree with one
// another. The two helpers turn printed text into values: one reads the summary line into a
// struct, the other totals histogram rows under a "run,direction" key. The repetition tests
// collect the rate of each run and recompute minimum, maximum and mean to compare with the
// reported summary, first from text and then from the JSON document. The distribution test uses
// fixed request limits, so the totals it expects are exact numbers.
struct Summary {
    int runs = 0;
    double min = 0, mean = 0, max = 0, rsd = 0;
    std::string unit;
};

// Searches the whole output, so other lines may surround the summary. On no match it returns false
// and leaves *s untouched; on a match it overwrites every field, which lets a caller reuse one
// Summary for several runs.
bool parse_summary(const std::string &out, Summary *s) {
    static const std::regex line(
        R"(repeat: (\d+) runs; rate: \{ min ([0-9.]+); mean ([0-9.]+); max ([0-9.]+) \} )"
        R"((\S+); rsd: ([0-9.]+) %;)");
    std::smatch m;
    if (!std::regex_search(out, m, line)) return false;
    s->runs = std::stoi(m[1]);
    s->min = std::stod(m[2]);
    s->mean = std::stod(m[3]);
    s->max = std::stod(m[4]);
    s->unit = m[5];
    s->rsd = std::stod(m[6]);
    return true;
}

// The sums of the count column by run and direction, after the header.
std::map<std::string, uint64_t> csv_counts(const std::string &text, std::string *header) {
    std::map<std::string, uint64_t> sums;
    std::istringstream in(text);
    std::string row;
    std::getline(in, *header);
    while (std::getline(in, row)) {
        std::vector<std::string> cells;
        std::stringstream cut(row);
        // Splitting with getline yields no cell after a trailing comma, so a row whose count is
        // empty gives four cells and counts as malformed.
        for (std::string cell; std::getline(cut, cell, ',');) cells.push_back(cell);
        if (cells.size() != 5) {
            // A malformed row becomes a key of its own with count 0. The callers compare the whole
            // map, so the stray key fails the comparison and shows the row's text.
            sums["bad row: " + row] = 0;
            continue;
        }
        // Bucket bounds must be strictly increasing. The check is non-fatal, so the row is still
        // added to its sum.
        EXPECT_LT(std::stoull(cells[2]), std::stoull(cells[3])) << row;
        sums[cells[0] + "," + cells[1]] += std::stoull(cells[4]);
    }
    return sums;
}

}  // namespace

TEST(E2eRepeat, EachRepetitionPrintedThenTheirSpread) {
    ScratchDir dir;
    std::string f = dir.file("rep");
    DpRun run = dp_run(dir, {"-f", f, "-u", "8M", "--iops", "--reqs", "300", "--repeat", "3"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<std::string> lines = lines_with(run.out, "time: ");
    // Fatal, because the mean below indexes rates[0] to rates[2].
    ASSERT_EQ(lines.size(), 3u) << run.out;
    std::vector<double> rates;
    for (const std::string &l : lines) {
        double t = 0, rate = 0;
        std::string unit;
        ASSERT_TRUE(parse_result(l, &t, &rate, &unit)) << l;
        EXPECT_EQ(unit, "iops");
        // Each repetition gets the whole request limit.
        EXPECT_NEAR(rate * t, 300.0, 0.01) << l;
        rates.push_back(rate);
    }
    Summary s;
    ASSERT_TRUE(parse_summary(run.out, &s)) << run.out;
    // The summary is the last line; min and max are two of the lines' rates.
    EXPECT_EQ(run.out.substr(run.out.rfind("\n", run.out.size() - 2) + 1).rfind("repeat: ", 0), 0u);
    EXPECT_EQ(s.runs, 3);
    EXPECT_EQ(s.unit, "iops");
    // Compared without tolerance: the summary has to print its extremes with the same digits as
    // the result lines.
    EXPECT_EQ(s.min, *std::min_element(rates.begin(), rates.end()));
    EXPECT_EQ(s.max, *std::max_element(rates.begin(), rates.end()));
    double mean = (rates[0] + rates[1] + rates[2]) / 3;
    EXPECT_NEAR(s.mean, mean, 1e-5);
    // Sample deviation, dividing by runs - 1 = 2. Rates of 90, 100 and 110 give mean 100, sq 200,
    // sqrt(200 / 2) = 10 and so an rsd of 10 %. The tolerance of 0.006 covers a figure rounded to
    // two decimals, which is off by up to 0.005.
    double sq = 0;
    for (double r : rates) sq += (r - mean) * (r - mean);
    EXPECT_NEAR(s.rsd, std::sqrt(sq / 2) / mean * 100, 0.006);

    // Without the option, no summary; a timed run repeats by time too.
    DpRun timed =
        dp_run(dir, {"-f", f, "-u", "8M", "-s", "1M", "--mbs", "-t", "1", "--repeat", "2"});
    ASSERT_EQ(timed.status, 0) << timed.err;
    EXPECT_EQ(lines_with(timed.out, "time: ").size(), 2u) << timed.out;
    ASSERT_TRUE(parse_summary(timed.out, &s)) << timed.out;
    EXPECT_EQ(s.unit, "MB/s");
    DpRun once = dp_run(dir, {"-f", f, "-u", "8M", "--iops", "--reqs", "50"});
    EXPECT_TRUE(lines_with(once.out, "repeat:").empty()) << once.out;
}

TEST(E2eRepeat, DocumentCarriesEveryRepetitionAndTheSummary) {
    ScratchDir dir;
    std::string f = dir.file("rep");
    DpRun run = dp_run(dir, {"-f", f, "-u", "8M", "--fsync", "-q", "2", "--reqs", "40", "--repeat",
                             "3", "--lat", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    nlohmann::json doc = nlohmann::json::parse(run.out);
    const nlohmann::json &reps = doc["repetitions"];
    ASSERT_EQ(reps.size(), 3u);
    std::vector<double> rates;
    for (size_t i = 0; i < reps.size(); i++) {
        EXPECT_EQ(reps[i]["run"].get<int>(), (int)i + 1);
        EXPECT_EQ(reps[i]["result"]["requests"].get<int>(), 40);
        // With -q 2 a flush follows every second write, so 40 requests make 20 flushes. Both
        // counts start afresh in each repetition instead of adding up to 120 and 60.
        EXPECT_EQ(reps[i]["result"]["flushes"].get<int>(), 20);
        EXPECT_EQ(reps[i]["latency"]["write"]["requests"].get<int>(), 40);
        EXPECT_EQ(reps[i]["latency"]["flush"]["requests"].get<int>(), 20);
        rates.push_back(reps[i]["result"]["rate"].get<double>());
    }
    const nlohmann::json &sum = doc["repeat"];
    EXPECT_EQ(sum["runs"].get<int>(), 3);
    EXPECT_EQ(sum["unit"], "sync/s");
    EXPECT_EQ(sum["min"].get<double>(), *std::min_element(rates.begin(), rates.end()));
    EXPECT_EQ(sum["max"].get<double>(), *std::max_element(rates.begin(), rates.end()));
    EXPECT_NEAR(sum["mean"].get<double>(), (rates[0] + rates[1] + rates[2]) / 3, 1e-6);
    // rfind with position 0 tests for a prefix: the document carries the same text line a plain
    // run prints.
    EXPECT_EQ(sum["summary_line"].get<std::string>().rfind("repeat: 3 runs; rate: { min ", 0), 0u);
    // The document's own result is the last repetition's.
    EXPECT_EQ(doc["result"], reps[2]["result"]);
}

TEST(E2eDistribution, ChosenPercentilesAndHistogramRows) {
    ScratchDir dir;
    std::string f = dir.file("dist");
    std::string csv = dir.file("hist.csv");
    DpRun run = dp_run(dir, {"-f", f, "-u", "8M", "--rand", "--iops", "--reqs", "500", "--lat",
                             "--percentiles", "99.9,50,99.999", "--hist-csv", csv});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<std::string> lat = lines_with(run.out, "lat: ");
    ASSERT_EQ(lat.size(), 1u) << run.out;
    // The percentiles were requested as 99.9, 50, 99.999, but the line must list them in ascending
    // order. regex_match covers the entire line, so an additional percentile or direction fails
    // too.
    static const std::regex line(
        R"(^lat: read \{ 500 reqs; min [0-9.]+; mean [0-9.]+; p50 ([0-9.]+); )"
        R"(p99\.9 ([0-9.]+); p99\.999 ([0-9.]+); max ([0-9.]+) \} us;$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lat[0], m, line)) << lat[0];
    // Groups 1 to 4 are p50, p99.9, p99.999 and max.
    EXPECT_LE(std::stod(m[1]), std::stod(m[2]));
    EXPECT_LE(std::stod(m[3]), std::stod(m[4]));
    std::string header;
    std::map<std::string, uint64_t> sums = csv_counts(read_text(csv), &header);
    EXPECT_EQ(header, "run,direction,low_ns,high_ns,count");
    // Equality of the whole map also rules out malformed rows, a second run number and any
    // direction but read.
    EXPECT_EQ(sums, (std::map<std::string, uint64_t>{{"1,read", 500}}));

    // To standard output after the result lines, one run per repetition,
    // writes and flushes apart.
    DpRun rep = dp_run(dir, {"-f", f, "-u", "8M", "--fdatasync", "-q", "5", "--reqs", "50",
                             "--repeat", "2", "--lat", "--hist-csv", "-"});
    ASSERT_EQ(rep.status, 0) << rep.err;
    // The leading newline ties the header to the start of a line; at + 1 below skips it, so
    // csv_counts reads the header first.
    size_t at = rep.out.find("\nrun,direction,low_ns,high_ns,count\n");
    ASSERT_NE(at, std::string::npos) << rep.out;
    EXPECT_NE(rep.out.substr(0, at).find("repeat: 2 runs;"), std::string::npos) << rep.out;
    // Everything from the header to the end of the output is parsed, so other text printed after
    // the histogram would show up as a bad row.
    sums = csv_counts(rep.out.substr(at + 1), &header);
    // -q 5 over 50 writes gives 50 / 5 = 10 flushes in each of the two runs.
    EXPECT_EQ(sums, (std::map<std::string, uint64_t>{
                        {"1,write", 50}, {"1,flush", 10}, {"2,write", 50}, {"2,flush", 10}}));

    // The document's percentiles are the ones asked for, its buckets add up.
    DpRun json = dp_run(dir, {"-f", f, "-u", "8M", "--iops", "--reqs", "200", "--lat",
                              "--percentiles", "75", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    // ordered_json keeps the keys in document order, whereas plain json would sort them, so the
    // list below checks their order as well. It also shows that p75 is the sole percentile
    // present.
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(json.out);
    const nlohmann::ordered_json &read = doc["latency"]["read"];
    std::vector<std::string> keys;
    for (auto it = read.begin(); it != read.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"requests", "min_us", "mean_us", "stddev_us",
                                              "p75_us", "max_us", "buckets"}));
    uint64_t total = 0;
    for (const auto &b : read["buckets"]) total += b["count"].get<uint64_t>();
    EXPECT_EQ(total, 200u);
}
