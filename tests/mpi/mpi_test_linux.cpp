// diskpulse-mpi under the real mpirun, several ranks on this machine.
#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/e2e_support.h"
#include "support/loop_device.h"
#include "support/picture.h"

using nlohmann::json;

namespace {

// The MPI library keeps memory to the end of the process; the sanitizer's
// leak report would turn every clean end into a failure.
const bool kNoLeakCheck = setenv("ASAN_OPTIONS", "detect_leaks=0", 1) == 0;

DpChild mpi_start(const ScratchDir &dir, int ranks, const std::vector<std::string> &args) {
    std::vector<std::string> command{DP_MPIEXEC, "--oversubscribe"};
    if (geteuid() == 0) command.push_back("--allow-run-as-root");
    command.insert(command.end(), {"-np", std::to_string(ranks), DP_MPI_BINARY});
    command.insert(command.end(), args.begin(), args.end());
    return child_start(command, dir.path);
}

DpRun mpi_run(const ScratchDir &dir, int ranks, const std::vector<std::string> &args) {
    return dp_wait(mpi_start(dir, ranks, args));
}

struct RankLine {
    int rank;
    double time_sec;
    double rate;
    std::string unit;
    double requests;
    double bytes;
    double flushes;
};

std::vector<RankLine> rank_lines(const std::string &out) {
    static const std::regex shape(
        R"(^rank ([0-9]+): time: ([0-9]+\.[0-9]{6}) sec; rate: \{ ([0-9]+\.[0-9]{5}) \} )"
        R"((MB/s|iops|sync/s); requests: ([0-9]+); bytes: ([0-9]+); flushes: ([0-9]+);$)");
    std::vector<RankLine> lines;
    std::istringstream in(out);
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, shape))
            lines.push_back({std::stoi(m[1]), std::stod(m[2]), std::stod(m[3]), m[4],
                             std::stod(m[5]), std::stod(m[6]), std::stod(m[7])});
    return lines;
}

// The spread of one phase's start ("start spread" or "warm-up start spread");
// -1 when the line lacks it.
double start_spread(const std::string &out, const std::string &name) {
    std::smatch m;
    std::regex shape("(^|; )" + name + ": ([0-9]+\\.[0-9]{6}) sec;");
    for (const std::string &line : lines_with(out, "ranks: "))
        if (std::regex_search(line, m, shape)) return std::stod(m[2]);
    return -1.0;
}

// The measured count behind a rate in unit.
double count_of(const RankLine &r) {
    if (r.unit == "iops") return r.requests;
    if (r.unit == "sync/s") return r.flushes;
    return r.bytes / 1048576.0;
}

// Regular files left under dir.
std::vector<std::string> files_under(const std::string &dir) {
    std::vector<std::string> found;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) found.push_back(e.path().string());
    return found;
}

// Pids of the ranks whose command line names dir.
std::vector<int> rank_pids(const std::string &dir) {
    std::vector<int> pids;
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = read_text(e.path().string() + "/cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.rfind(std::string(DP_MPI_BINARY) + " ", 0) == 0 &&
            cmdline.find(dir) != std::string::npos)
            pids.push_back(std::stoi(name));
    }
    return pids;
}

// A small tmpfs mounted on a directory, unmounted when the object goes.
// mounted is false when mount(2) failed (not root, no tmpfs).
struct SmallTmpfs {
    std::string path;
    bool mounted;
    SmallTmpfs(const std::string &dir, const char *size) : path(dir) {
        mkdir(dir.c_str(), 0700);
        mounted =
            mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallTmpfs() {
        if (mounted) umount2(path.c_str(), MNT_DETACH);
    }
};

}  // namespace

// Rank 0 prints what one diskpulse run prints, with figures summed over the
// ranks and divided by the longest measured time; with -v one line per rank
// shows the parts, whatever the measurement.
TEST(MpiRun, AggregateIsTheSumOfTheRanks) {
    ASSERT_TRUE(kNoLeakCheck);
    struct Case {
        const char *unit;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"MB/s", {"-s", "1M", "-u", "8M", "-t", "1", "--cached"}},
        {"iops", {"--iops", "--rand", "--reqs", "300", "-u", "4M", "--cached"}},
        {"sync/s", {"--fsync", "--reqs", "40", "-u", "1M"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unit);
        ScratchDir dir;
        std::vector<std::string> args{"-f", dir.file("f.{rank}"), "-v"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        DpRun run = mpi_run(dir, 3, args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;

        std::vector<RankLine> ranks = rank_lines(run.out);
        ASSERT_EQ(ranks.size(), 3u) << run.out;
        double total = 0.0;
        double longest = 0.0;
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(ranks[r].rank, r);
            EXPECT_EQ(ranks[r].unit, c.unit);
            EXPECT_GT(count_of(ranks[r]), 0.0);
            EXPECT_NEAR(ranks[r].rate, count_of(ranks[r]) / ranks[r].time_sec,
                        1e-4 * ranks[r].rate + 1e-5);
            total += count_of(ranks[r]);
            longest = std::max(longest, ranks[r].time_sec);
            // Every rank worked on its own file.
            EXPECT_TRUE(file_exists(dir.file("f." + std::to_string(r))));
        }
        double t = 0.0, rate = 0.0;
        std::string unit;
        ASSERT_TRUE(parse_result(result_line(run.out), &t, &rate, &unit)) << run.out;
        EXPECT_EQ(unit, c.unit);
        EXPECT_NEAR(t, longest, 2e-6);
        EXPECT_NEAR(rate, total / longest, 1e-4 * rate);
    }
}

// --json: rank 0's document is one run's, whose figures are the totals of
// all ranks, with every rank's own figures beside them; the workers are all
// ranks' workers, the latency merged over them all.
TEST(MpiRun, JsonListsEveryRankBesideTheTotals) {
    struct Case {
        const char *unit;
        const char *rate_key;
        const char *direction;  // of the latency figures
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"MB/s", "mib_per_sec", "read", {"-s", "1M", "-u", "8M", "-t", "1", "--cached", "-P", "2"}},
        {"sync/s", "flushes_per_sec", "write", {"--fsync", "--reqs", "40", "-u", "1M"}},
    };
    const int kRanks = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unit);
        ScratchDir dir;
        std::vector<std::string> args{"-f", dir.file("f.{rank}"), "-v", "--json", "--lat", "-U"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        DpRun run = mpi_run(dir, kRanks, args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        json doc = json::parse(run.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << "not one JSON document:\n" << run.out;
        EXPECT_EQ(doc["status"], 0);
        const json &result = doc["result"];
        EXPECT_EQ(result["unit"], c.unit);
        ASSERT_TRUE(doc["ranks"].is_array()) << doc.dump(1);
        ASSERT_EQ(doc["ranks"].size(), (size_t)kRanks) << doc.dump(1);
        EXPECT_GE(doc["start_spread_sec"].get<double>(), 0.0);
        // The -v lines went to standard error and tell the same figures.
        std::vector<RankLine> lines = rank_lines(run.err);
        ASSERT_EQ(lines.size(), (size_t)kRanks) << run.err;

        uint64_t bytes = 0, requests = 0, flushes = 0, lat_requests = 0;
        double longest = 0.0, total = 0.0, lat_max = 0.0;
        for (int r = 0; r < kRanks; ++r) {
            const json &part = doc["ranks"][r];
            SCOPED_TRACE(part.dump());
            EXPECT_EQ(part["rank"], r);
            EXPECT_FALSE(part["host"].get<std::string>().empty());
            double secs = part["seconds"];
            uint64_t b = part["bytes"], q = part["requests"], f = part["flushes"];
            EXPECT_EQ((double)q, lines[r].requests);
            EXPECT_EQ((double)b, lines[r].bytes);
            EXPECT_EQ((double)f, lines[r].flushes);
            double count = c.rate_key == std::string("flushes_per_sec") ? (double)f : b / 1048576.0;
            EXPECT_GT(count, 0.0);
            EXPECT_NEAR(part["rate"].get<double>(), count / secs, 1e-9 * count / secs);
            EXPECT_EQ(part["rate"], part[c.rate_key]);
            // The rank's workers, in rank order among all.
            int n = part["workers"];
            uint64_t worker_bytes = 0;
            for (int w = 0; w < n; ++w)
                worker_bytes += doc["workers"][r * n + w]["bytes"].get<uint64_t>();
            EXPECT_EQ(worker_bytes, b);
            const json &lat = part["latency"][c.direction];
            EXPECT_EQ(lat["requests"].get<uint64_t>(), q);
            // A flush mode's flushes are timed apart, on every rank.
            if (c.rate_key == std::string("flushes_per_sec")) {
                EXPECT_EQ(part["latency"]["flush"]["requests"].get<uint64_t>(), f);
            }
            lat_requests += lat["requests"].get<uint64_t>();
            lat_max = std::max(lat_max, lat["max_us"].get<double>());
            bytes += b;
            requests += q;
            flushes += f;
            total += count;
            longest = std::max(longest, secs);
        }
        EXPECT_EQ(result["bytes"].get<uint64_t>(), bytes);
        EXPECT_EQ(result["requests"].get<uint64_t>(), requests);
        EXPECT_EQ(result["flushes"].get<uint64_t>(), flushes);
        EXPECT_EQ(result["seconds"].get<double>(), longest);
        EXPECT_NEAR(result[c.rate_key].get<double>(), total / longest, 1e-9 * total / longest);
        EXPECT_EQ(doc["workers"].size(), (size_t)kRanks * doc["ranks"][0]["workers"].get<size_t>());
        EXPECT_EQ(doc["latency"][c.direction]["requests"].get<uint64_t>(), lat_requests);
        EXPECT_EQ(doc["latency"][c.direction]["max_us"].get<double>(), lat_max);
        if (c.rate_key == std::string("flushes_per_sec")) {
            EXPECT_EQ(doc["latency"]["flush"]["requests"].get<uint64_t>(), flushes);
        }
        EXPECT_TRUE(files_under(dir.path).empty());
    }
}

// The ranks meet once per measured phase: --repeat is refused before any
// file is made.
TEST(MpiRun, RepeatIsAUsageError) {
    ScratchDir dir;
    DpRun run =
        mpi_run(dir, 2, {"-f", dir.file("f.{rank}"), "-u", "1M", "--reqs", "4", "--repeat", "2"});
    EXPECT_NE(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("--repeat N: the ranks of a job run one measured phase"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(files_under(dir.path).empty());
}

// The aggregate line: "aggregate of N ranks: sum of their rates: { R } UNIT;
// slowest rank: K, T sec;". false when out has none.
struct Aggregate {
    int ranks;
    double sum;
    std::string unit;
    int slowest;
    double slowest_sec;
};
bool aggregate_line(const std::string &line, Aggregate *a) {
    static const std::regex shape(
        R"(^aggregate of ([0-9]+) ranks: sum of their rates: \{ ([0-9]+\.[0-9]{5}) \} )"
        R"((MB/s|iops|sync/s); slowest rank: ([0-9]+), ([0-9]+\.[0-9]{6}) sec;$)");
    std::smatch m;
    if (!std::regex_match(line, m, shape)) return false;
    *a = {std::stoi(m[1]), std::stod(m[2]), m[3], std::stoi(m[4]), std::stod(m[5])};
    return true;
}

// Without -v the job's standard output is one run's, banner and result line,
// followed by what says it is a job's: the aggregate line (the number of
// ranks, the sum of their own rates, the slowest rank and its time) and one
// line per rank; nothing after them.
TEST(MpiRun, RankZeroSpeaksForTheJob) {
    ScratchDir dir;
    DpRun single =
        dp_run(dir, {"-f", dir.file("one"), "-s", "1M", "-u", "4M", "-t", "1", "--cached", "-U"});
    ASSERT_EQ(single.status, 0) << single.err;
    DpRun run = mpi_run(
        dir, 3, {"-f", dir.file("f.{rank}"), "-s", "1M", "-u", "4M", "-t", "1", "--cached", "-U"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::istringstream single_out(single.out), out(run.out);
    std::string banner, line, extra;
    std::getline(single_out, banner);
    std::getline(out, line);
    EXPECT_EQ(line, banner);
    std::getline(out, line);
    double t = 0.0, rate = 0.0;
    std::string unit;
    EXPECT_TRUE(parse_result(line, &t, &rate, &unit)) << run.out;
    std::getline(out, line);
    Aggregate a{};
    ASSERT_TRUE(aggregate_line(line, &a)) << run.out;
    std::vector<RankLine> ranks = rank_lines(run.out);
    ASSERT_EQ(ranks.size(), 3u) << run.out;
    for (int r = 0; r < 3; ++r) {
        std::getline(out, line);
        EXPECT_EQ(line.rfind("rank " + std::to_string(r) + ": time: ", 0), 0u) << line;
    }
    EXPECT_FALSE(std::getline(out, extra)) << run.out;

    double sum = 0.0, slowest = 0.0;
    int slowest_rank = -1;
    for (const RankLine &r : ranks) {
        sum += r.rate;
        if (r.time_sec > slowest) slowest = r.time_sec, slowest_rank = r.rank;
    }
    EXPECT_EQ(a.ranks, 3);
    EXPECT_EQ(a.unit, unit);
    EXPECT_NEAR(a.sum, sum, 3e-5);
    EXPECT_EQ(a.slowest, slowest_rank);
    EXPECT_EQ(a.slowest_sec, slowest);
    // The result line divides by the slowest rank's time; the sum of the
    // ranks' own rates is at least that.
    EXPECT_NEAR(t, slowest, 2e-6);
    EXPECT_GE(a.sum, rate - 1e-4);
    EXPECT_TRUE(files_under(dir.path).empty());
}

// --plot: rank 0 alone draws, once, the histogram of all ranks' requests (the
// lat line's count); the other ranks neither draw nor warn.
TEST(MpiRun, PlotDrawsTheJob) {
    ScratchDir dir;
    DpRun run = mpi_run(dir, 3,
                        {"-f", dir.file("f.{rank}"), "--iops", "--rand", "--reqs", "200", "-u",
                         "4M", "--cached", "-U", "--plot", dir.file("job.svg")});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<std::string> lat = lines_with(run.out, "lat: read { ");
    ASSERT_EQ(lat.size(), 1u) << run.out;
    EXPECT_EQ(lat[0].rfind("lat: read { 600 reqs;", 0), 0u) << lat[0];
    SvgPicture svg = svg_picture(dir.file("job.svg"));
    ASSERT_TRUE(svg.parsed) << svg.error;
    ASSERT_EQ(svg.points.count("read, 600 requests"), 1u);
    EXPECT_GE(svg.points["read, 600 requests"], 1);
    EXPECT_EQ(files_under(dir.path), std::vector<std::string>{dir.file("job.svg")});
    EXPECT_EQ(run.err.find("plot"), std::string::npos) << run.err;

    // A folder that does not exist cannot be refused by rank 0 alone (the
    // others would wait for it): the job runs, prints its result, then the
    // drawing fails with status 2.
    run = mpi_run(dir, 3,
                  {"-f", dir.file("f.{rank}"), "-s", "1M", "-u", "4M", "-t", "1", "--cached", "-U",
                   "--plot", dir.file("no/job.svg")});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_LT(run.seconds, 30.0);
    EXPECT_NE(result_line(run.out), "") << run.out;
    EXPECT_NE(run.err.find("error: --plot: can't draw " + dir.file("no/job.svg")),
              std::string::npos)
        << run.err;
    EXPECT_EQ(files_under(dir.path), std::vector<std::string>{dir.file("job.svg")});
}

// --interval: rank 0's --json intervals and --csv rows hold every rank's
// rows, marked with the rank; each rank's measured sum rows add up exactly to
// its requests in `ranks`, and --plot draws a line per rank, a point per
// measured interval of it, and their total.
TEST(MpiRun, IntervalsCarryEveryRank) {
    ScratchDir dir;
    DpRun run = mpi_run(dir, 3,
                        {"-f", dir.file("f.{rank}"), "--iops", "--rand", "-s", "1", "-u", "4M",
                         "-t", "1", "--cached", "-U", "--interval", "200", "--json", "--csv",
                         dir.file("rows.csv"), "--plot", dir.file("job.svg")});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    json doc = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << "not one JSON document:\n" << run.out;
    ASSERT_EQ(doc["ranks"].size(), 3u) << run.out;
    std::vector<double> sums(3, 0.0);
    std::vector<int> measured(3, 0);
    std::vector<double> last_end(3, 0.0);
    for (const json &row : doc["intervals"]) {
        int rank = row["rank"].get<int>();
        ASSERT_TRUE(rank >= 0 && rank < 3) << row;
        if (row["worker"] != "all" || row["phase"] != "measure") continue;
        sums[rank] += row["requests"].get<double>();
        ++measured[rank];
        // Each rank's rows keep their own, increasing times.
        EXPECT_EQ(row["start_sec"].get<double>(), last_end[rank]) << row;
        last_end[rank] = row["end_sec"].get<double>();
    }
    for (const json &part : doc["ranks"]) {
        int rank = part["rank"].get<int>();
        SCOPED_TRACE(rank);
        EXPECT_GE(measured[rank], 4);
        EXPECT_EQ(sums[rank], part["requests"].get<double>());
    }
    // A second of 200 ms intervals, ended by the deadline: every rank closes
    // the same intervals, and none has one more of the milliseconds its
    // workers took to stop.
    EXPECT_EQ(measured[1], measured[0]);
    EXPECT_EQ(measured[2], measured[0]);

    // The CSV's interval rows: the same sum rows, by their rank column.
    std::vector<double> csv_sums(3, 0.0);
    std::istringstream csv(read_text(dir.file("rows.csv")));
    std::string line;
    while (std::getline(csv, line)) {
        std::vector<std::string> f;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) f.push_back(cell);
        if (f.size() < 8 || f[1] != "interval" || f[2] != "measure" || f[4] != "all") continue;
        int rank = std::stoi(f[3]);
        ASSERT_TRUE(rank >= 0 && rank < 3) << line;
        csv_sums[rank] += std::stod(f[7]);
    }
    EXPECT_EQ(csv_sums, sums);

    SvgPicture svg = svg_picture(dir.file("job.svg"));
    ASSERT_TRUE(svg.parsed) << svg.error;
    // The total has a point where every rank closed the interval: a rank's
    // short last interval after the deadline may be its own.
    int shortest = *std::min_element(measured.begin(), measured.end());
    for (int r = 0; r < 3; ++r) {
        std::string title = "rank " + std::to_string(r);
        ASSERT_EQ(svg.points.count(title), 1u) << title;
        EXPECT_EQ(svg.points[title], measured[r]) << title;
    }
    ASSERT_EQ(svg.points.count("total"), 1u);
    EXPECT_EQ(svg.points["total"], shortest);
}

// One file for all ranks: rank r starts r * -O into it and reads to the end
// of the range, rank 0 alone creates it, and -U removes it once.
TEST(MpiRun, SharedFileRanksStartAtTheirOffsets) {
    ScratchDir dir;
    DpRun run = mpi_run(dir, 3,
                        {"-f", dir.file("shared"), "-u", "4M", "-O", "1M", "-s", "1M", "--cached",
                         "-l", "1", "-v", "-U"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<RankLine> ranks = rank_lines(run.out);
    ASSERT_EQ(ranks.size(), 3u) << run.out;
    for (int r = 0; r < 3; ++r) EXPECT_EQ(ranks[r].bytes, (4 - r) * 1048576.0) << r;
    EXPECT_TRUE(files_under(dir.path).empty());
    EXPECT_EQ(run.err.find("BUG"), std::string::npos) << run.err;
}

// A rank that cannot open its file ends the job at once with status 2, and
// every rank removes what it created; with --json rank 0's failure document
// names the failed rank.
TEST(MpiRun, FailingRankStopsTheJob) {
    struct Case {
        int ranks;
        int failing;
        bool json;
    };
    for (Case c : {Case{4, 2, false}, Case{3, 0, false}, Case{3, 1, true}}) {
        SCOPED_TRACE(c.failing);
        ScratchDir dir;
        for (int r = 0; r < c.ranks; ++r)
            if (r != c.failing) mkdir(dir.file(std::to_string(r)).c_str(), 0700);
        std::vector<std::string> args{"-f", dir.file("{rank}/f"), "-s", "1M", "-u", "8M", "-t",
                                      "60", "--cached",           "-U"};
        if (c.json) args.push_back("--json");
        DpRun run = mpi_run(dir, c.ranks, args);
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_LT(run.seconds, 30.0);
        EXPECT_NE(run.err.find(dir.file(std::to_string(c.failing) + "/f")), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("failed rank(s): " + std::to_string(c.failing) + "\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(result_line(run.out), "");
        EXPECT_TRUE(files_under(dir.path).empty());
        if (c.json) {
            json doc = json::parse(run.out, nullptr, false);
            ASSERT_FALSE(doc.is_discarded()) << run.out;
            EXPECT_EQ(doc["status"], 2);
            std::vector<std::string> errors = doc["errors"];
            EXPECT_NE(std::find(errors.begin(), errors.end(),
                                "the run stopped, failed rank(s): " + std::to_string(c.failing)),
                      errors.end())
                << run.out;
        }
    }
}

// A request that fails in the measured phase on one rank ends the job: here
// rank 1's file is a loop device over a sparse file of an 8 MiB tmpfs, whose
// writes fail with "No space left on device" once 8 MiB are written. The
// job ends with status 2 long before its minute, the error names the rank,
// the other ranks stop their workers before their files are removed, and
// the device, which the run did not create, stays.
TEST(MpiRun, RequestErrorInTheMeasuredPhaseStopsTheJob) {
    ScratchDir dir;
    SmallTmpfs small(dir.file("small"), "8m");
    if (!small.mounted) GTEST_SKIP() << "can't mount a tmpfs (needs root)";
    std::string backing = dir.file("small/backing");
    std::ofstream(backing).close();
    std::filesystem::resize_file(backing, 64 << 20);
    LoopDevice loop(backing);
    if (loop.name.empty()) GTEST_SKIP() << "no loop device (losetup failed)";
    ASSERT_EQ(symlink(loop.name.c_str(), dir.file("f.1").c_str()), 0);

    DpRun run = mpi_run(
        dir, 3, {"-f", dir.file("f.{rank}"), "-u", "32M", "-s", "1M", "--write", "-t", "60", "-U"});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_LT(run.seconds, 30.0);
    // The request's own error line, then the rank's.
    EXPECT_NE(run.err.find("file write error: file: " + dir.file("f.1")), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("rank 1: test routine failed"), std::string::npos) << run.err;
    EXPECT_EQ(result_line(run.out), "");
    // No transfer met a file closed under it.
    EXPECT_EQ(run.err.find("Bad file descriptor"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("BUG"), std::string::npos) << run.err;
    EXPECT_FALSE(file_exists(dir.file("f.0")));
    EXPECT_FALSE(file_exists(dir.file("f.2")));
    struct stat st {};
    EXPECT_EQ(lstat(dir.file("f.1").c_str(), &st), 0);
}

// A rank ended by a signal mid-run ends the job with status 2; the others
// remove their files too.
TEST(MpiRun, SignalledRankStopsTheJob) {
    ScratchDir dir;
    DpChild child = mpi_start(
        dir, 3, {"-f", dir.file("f.{rank}"), "-s", "1M", "-u", "8M", "-t", "60", "--cached", "-U"});
    auto all_files = [&] {
        return file_exists(dir.file("f.0")) && file_exists(dir.file("f.1")) &&
               file_exists(dir.file("f.2"));
    };
    for (int i = 0; i < 600 && !all_files(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<int> pids = rank_pids(dir.path);
    ASSERT_EQ(pids.size(), 3u);
    kill(pids[1], SIGTERM);
    DpRun run = dp_wait(child);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_LT(run.seconds, 40.0);
    EXPECT_NE(run.err.find("stopped by a signal"), std::string::npos) << run.err;
    // The workers stopped before their files were closed under them.
    EXPECT_EQ(run.err.find("Bad file descriptor"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("BUG"), std::string::npos) << run.err;
    EXPECT_TRUE(files_under(dir.path).empty());
}

// The warm-up and the measured phase start together on all ranks, although
// one rank is held up (stopped for a second and a half) while it prepares
// its file: left alone, the other would start that much ahead of it.
TEST(MpiRun, PhasesStartTogether) {
    ScratchDir dir;
    DpChild child = mpi_start(dir, 2,
                              {"-f", dir.file("f.{rank}"), "-u", "64M", "-s", "1M", "--cached",
                               "-T", "1", "-t", "1", "-v"});
    for (int i = 0; i < 1500 && !(file_exists(dir.file("f.0")) && file_exists(dir.file("f.1")));
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<int> pids = rank_pids(dir.path);
    ASSERT_EQ(pids.size(), 2u);
    kill(pids[0], SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(pids[0], SIGCONT);
    DpRun run = dp_wait(child);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    double measured = start_spread(run.out, "start spread");
    double warm = start_spread(run.out, "warm-up start spread");
    ASSERT_GE(measured, 0.0) << run.out;
    ASSERT_GE(warm, 0.0) << run.out;
    // Microseconds on an idle machine; a machine shared with other work can
    // keep a woken rank off the processor for some tens of milliseconds.
    EXPECT_LT(measured, 0.1);
    EXPECT_LT(warm, 0.1);
}
