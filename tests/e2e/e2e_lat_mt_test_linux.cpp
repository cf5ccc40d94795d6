// --lat on the real binary: every engine (synchronous workers, io_uring,
// worker threads) times every measured request, and the latency line follows
// the result line. Threaded: the histograms are written on worker and
// completion threads.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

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
        R"((read|write) \{ (\d+) reqs; min ([0-9.]+); mean ([0-9.]+); p50 ([0-9.]+); )"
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
        {"writes with a flush each",
         {"-f", f, "-u", "8M", "--fsync", "--iops", "--reqs", "40"},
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
    // Without --lat there is no latency line.
    DpRun plain = dp_run(dir, {"-f", f, "-u", "8M", "--iops", "--reqs", "10"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(lines_with(plain.out, "lat:").empty()) << plain.out;
}
