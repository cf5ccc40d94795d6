// --lat on the real binary: every engine (synchronous workers, io_uring,
// worker threads) times every measured request, and the latency line follows
// the result line. Threaded: the histograms are written on worker and
// completion threads.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/e2e_support.h"

namespace {

struct LatFigures {
    std::string direction;
    double count;
    double v[8];  // min, mean, p50, p90, p99, p99.9, p99.99, max
};

// The directions of a "lat:" line.
std::vector<LatFigures> parse_lat(const std::string &line) {
    static const std::regex item(
        R"((read|write|flush) \{ (\d+) reqs; min ([0-9.]+); mean ([0-9.]+); p50 ([0-9.]+); )"
        R"(p90 ([0-9.]+); p99 ([0-9.]+); p99\.9 ([0-9.]+); p99\.99 ([0-9.]+); max ([0-9.]+) \} us;)");
    std::vector<LatFigures> out;
    for (std::sregex_iterator it(line.begin(), line.end(), item), end; it != end; ++it) {
        LatFigures f{};
        f.direction = (*it)[1];
        f.count = std::stod((*it)[2]);
        for (int i = 0; i < 8; i++) f.v[i] = std::stod((*it)[3 + i]);
        out.push_back(f);
    }
    return out;
}

}  // namespace

TEST(E2eLatency, EveryEngineTimesEveryMeasuredRequest) {
    ScratchDir dir;
    std::string f = dir.file("lat");
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *direction;
    } cases[] = {
        {"sync", {"-f", f, "-u", "8M", "--rand", "--iops", "-t", "1"}, "read"},
        {"sync, two workers, warm-up",
         {"-f", f, "-P", "2", "-u", "8M", "--rand", "--iops", "-t", "1", "-T", "1", "--cached"},
         "read"},
        {"io_uring",
         {"-f", f, "-u", "8M", "--rand", "--iops", "--aio", "-q", "8", "-t", "1"},
         "read"},
        // Writes: several threads reading into the engine's one data buffer
        // at once is a race of its own, apart from the latency recording.
        {"worker threads",
         {"-f", f, "-u", "8M", "--write", "--rand", "--iops", "--aio-threaded", "3", "-t", "1"},
         "write"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--lat");
        DpRun run = dp_run(dir, args);
        ASSERT_EQ(run.status, 0) << c.name << "\n" << run.out << run.err;
        // The result line is unchanged and the latency line comes right after it.
        std::string line = result_line(run.out);
        double t = 0, rate = 0;
        std::string unit;
        ASSERT_TRUE(parse_result(line, &t, &rate, &unit)) << c.name << ": " << run.out;
        size_t at = run.out.find(line + "\nlat: ");
        ASSERT_NE(at, std::string::npos) << c.name << ": " << run.out;
        std::string lat = run.out.substr(at + line.size() + 1);
        ASSERT_EQ(lat.back(), '\n');
        lat.pop_back();
        ASSERT_EQ(lat.find('\n'), std::string::npos) << lat;

        std::vector<LatFigures> dirs = parse_lat(lat);
        ASSERT_EQ(dirs.size(), 1u) << c.name << ": " << lat;
        const LatFigures &d = dirs[0];
        EXPECT_EQ(d.direction, c.direction) << c.name;
        // One latency per measured request; requests = the rate times the time
        // (flushes for --fsync, one per write here).
        EXPECT_NEAR(d.count, rate * t, rate * t * 1e-5 + 0.6) << c.name << ": " << line << "\n"
                                                              << lat;
        EXPECT_GT(d.v[0], 0.0) << c.name;
        EXPECT_LE(d.v[0], d.v[1]) << c.name << ": min <= mean";
        EXPECT_LE(d.v[1], d.v[7]) << c.name << ": mean <= max";
        for (int i = 2; i < 7; i++) EXPECT_LE(d.v[i], d.v[i + 1]) << c.name << ": " << lat;
        EXPECT_LE(d.v[0], d.v[2]) << c.name << ": min <= p50";
    }
    // Without --lat there is no latency line, also in a flush mode.
    DpRun flushed = dp_run(dir, {"-f", f, "-u", "8M", "--fsync", "--reqs", "10"});
    ASSERT_EQ(flushed.status, 0) << flushed.err;
    EXPECT_TRUE(lines_with(flushed.out, "lat:").empty()) << flushed.out;
    DpRun plain = dp_run(dir, {"-f", f, "-u", "8M", "--iops", "--reqs", "10"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(lines_with(plain.out, "lat:").empty()) << plain.out;
}

// A flush mode times the write and the flush apart: a "write" line with one
// latency per write, then a "flush" line with one per flush; the JSON
// document keeps them apart too, every bucket included.
TEST(E2eLatency, FlushModesTimeWritesAndFlushesApart) {
    ScratchDir dir;
    std::string f = dir.file("flush");
    struct Case {
        const char *name;
        std::vector<std::string> args;
        double writes, flushes;
    } cases[] = {
        {"fsync after every write", {"--fsync", "--reqs", "40"}, 40, 40},
        {"fdatasync every 4 writes, two workers sharing the request limit",
         {"--fdatasync", "-q", "4", "-P", "2", "--reqs", "48"},
         48,
         12},
        {"data flush every 3 writes", {"--fdatasync-async", "-q", "3", "--reqs", "30"}, 30, 10},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-f", f, "-u", "8M", "--lat"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        DpRun run = dp_run(dir, args);
        ASSERT_EQ(run.status, 0) << c.name << "\n" << run.out << run.err;
        std::string line = result_line(run.out);
        size_t at = run.out.find(line + "\nlat: write {");
        ASSERT_NE(at, std::string::npos) << c.name << ": " << run.out;
        std::vector<std::string> lat = lines_with(run.out.substr(at + line.size() + 1), "lat:");
        ASSERT_EQ(lat.size(), 2u) << c.name << ": " << run.out;
        EXPECT_EQ(lat[1].rfind("lat: flush {", 0), 0u) << lat[1];
        std::vector<LatFigures> w = parse_lat(lat[0]), fl = parse_lat(lat[1]);
        ASSERT_EQ(w.size(), 1u) << lat[0];
        ASSERT_EQ(fl.size(), 1u) << lat[1];
        EXPECT_EQ(w[0].count, c.writes) << c.name;
        EXPECT_EQ(fl[0].count, c.flushes) << c.name;
        EXPECT_GT(fl[0].v[0], 0.0) << c.name;

        args.push_back("--json");
        DpRun doc_run = dp_run(dir, args);
        ASSERT_EQ(doc_run.status, 0) << c.name << "\n" << doc_run.err;
        nlohmann::json doc = nlohmann::json::parse(doc_run.out);
        const nlohmann::json &l = doc["latency"];
        EXPECT_EQ(l["write"]["requests"].get<double>(), doc["result"]["requests"].get<double>());
        EXPECT_EQ(l["flush"]["requests"].get<double>(), doc["result"]["flushes"].get<double>());
        EXPECT_EQ(l["flush"]["requests"].get<double>(), c.flushes) << c.name;
        EXPECT_FALSE(l.contains("read")) << c.name;
        for (const char *kind : {"write", "flush"}) {
            uint64_t sum = 0;
            for (const auto &b : l[kind]["buckets"]) {
                EXPECT_LT(b["low_ns"].get<uint64_t>(), b["high_ns"].get<uint64_t>());
                EXPECT_GT(b["count"].get<uint64_t>(), 0u);
                sum += b["count"].get<uint64_t>();
            }
            EXPECT_EQ(sum, l[kind]["requests"].get<uint64_t>()) << c.name << " " << kind;
            EXPECT_GE(l[kind]["stddev_us"].get<double>(), 0.0);
        }
    }
}
