// Mixed reads and writes (--rwmix) and paced runs (--rate-iops) on the real
// binary: the seeded stream of directions, the counts of each direction, the
// pace on a fast file and on a device slowed by a throttled block cgroup, and
// the values the options refuse.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/loop_device.h"

using nlohmann::json;

namespace {

// The request lines of a -v run from their action on ("read:  ... OK"),
// without the thread that ran them.
std::vector<std::string> request_lines(const std::string &out) {
    std::vector<std::string> lines;
    for (const std::string &l : lines_with(out, " OK")) {
        size_t at = l.find("read:");
        size_t w = l.find("write:");
        if (w != std::string::npos && (at == std::string::npos || w < at)) at = w;
        if (at != std::string::npos) lines.push_back(l.substr(at));
    }
    return lines;
}

int count_prefix(const std::vector<std::string> &lines, const char *prefix) {
    int n = 0;
    for (const std::string &l : lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

// What follows the action word: size, offset and file of the request.
std::vector<std::string> offsets_of(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    for (const std::string &l : lines) out.push_back(l.substr(l.find(':') + 1));
    for (std::string &s : out) s.erase(0, s.find_first_not_of(' '));
    return out;
}

json run_json(const ScratchDir &dir, std::vector<std::string> args, DpRun *run_out = nullptr) {
    args.push_back("--json");
    DpRun run = dp_run(dir, args);
    if (run_out != nullptr) *run_out = run;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return json::parse(run.out, nullptr, false);
}

}  // namespace

TEST(E2eMix, TheSeedGivesTheDirectionsAndTheOffsetsStayTheWriteRunOnes) {
    ScratchDir dir;
    std::string f = dir.file("m");
    auto listing = [&](const char *seed, std::vector<std::string> mode) {
        std::vector<std::string> args = {"-f", f,    "-u",     "4M",  "-s", "4096",    "--rand",
                                         "-r", seed, "--reqs", "400", "-v", "--cached"};
        args.insert(args.end(), mode.begin(), mode.end());
        DpRun run = dp_run(dir, args);
        EXPECT_EQ(run.status, 0) << run.err;
        return request_lines(run.out);
    };
    // Growing a missing file draws its data from the same generator: the
    // streams are compared on a file that is there from the start.
    ASSERT_EQ(dp_run(dir, {"-f", f, "-u", "4M", "-s", "4096", "--reqs", "1", "--write"}).status, 0);
    std::vector<std::string> a = listing("11", {"--rwmix", "70"});
    ASSERT_EQ(a.size(), 400u);
    EXPECT_EQ(listing("11", {"--rwmix", "70"}), a) << "the same seed, another stream";
    EXPECT_NE(listing("12", {"--rwmix", "70"}), a) << "another seed, the same stream";
    // 70 % of 400 requests: 280, and 5 standard deviations (9.2) either side.
    int reads = count_prefix(a, "read:");
    EXPECT_EQ(reads + count_prefix(a, "write:"), 400);
    EXPECT_GT(reads, 234);
    EXPECT_LT(reads, 326);
    // The directions are drawn after the offsets: the blocks are the write run's.
    EXPECT_EQ(offsets_of(a), offsets_of(listing("11", {"--write"})));
    // The ends of the range: one direction only.
    std::vector<std::string> none = listing("11", {"--rwmix", "0"});
    EXPECT_EQ(count_prefix(none, "write:"), 400);
    std::vector<std::string> all = listing("11", {"--rwmix", "100"});
    EXPECT_EQ(count_prefix(all, "read:"), 400);
}

TEST(E2eMix, EveryEngineAndOrderCountsEachDirection) {
    ScratchDir dir;
    std::string f = dir.file("e");
    std::vector<std::vector<std::string>> modes = {
        {"--rand"},
        {},  // sequential
        {"--rand", "-p", "2"},
        {"--rand", "--aio"},
        {"--rand", "--engine", "libaio"},
        {"--rand", "--aio-threaded", "2"},
    };
    for (const auto &mode : modes) {
        std::vector<std::string> args = {"-f",      f,    "-u",     "4M",  "-s",      "4096",
                                         "--rwmix", "60", "--reqs", "600", "--cached"};
        args.insert(args.end(), mode.begin(), mode.end());
        std::string name;
        for (const std::string &m : mode) name += m + " ";
        SCOPED_TRACE(name);
        json doc = run_json(dir, args);
        ASSERT_FALSE(doc.is_discarded());
        EXPECT_EQ(doc["workload"]["direction"], "mixed");
        EXPECT_EQ(doc["workload"]["read_pct"], 60);
        const json &r = doc["result"];
        int64_t reads = r["reads"]["requests"], writes = r["writes"]["requests"];
        EXPECT_EQ(reads + writes, r["requests"].get<int64_t>());
        EXPECT_EQ(r["reads"]["bytes"].get<int64_t>(), reads * 4096);
        EXPECT_EQ(r["writes"]["bytes"].get<int64_t>(), writes * 4096);
        // 60 % of 600: 360, and 5 standard deviations (12) either side.
        EXPECT_GT(reads, 300);
        EXPECT_LT(reads, 420);
    }
}

TEST(E2eMix, LatencyAndFlushesGoByDirection) {
    ScratchDir dir;
    std::string f = dir.file("l");
    json doc = run_json(dir, {"-f", f, "-u", "4M", "-s", "4096", "--rand", "--rwmix", "50",
                              "--reqs", "300", "--cached", "--lat", "--fsync", "-q", "4"});
    ASSERT_FALSE(doc.is_discarded());
    const json &r = doc["result"];
    int64_t reads = r["reads"]["requests"], writes = r["writes"]["requests"];
    EXPECT_EQ(doc["latency"]["read"]["requests"].get<int64_t>(), reads);
    EXPECT_EQ(doc["latency"]["write"]["requests"].get<int64_t>(), writes);
    // -q 4 with --fsync: a flush after every 4 writes; reads do not count.
    EXPECT_EQ(r["flushes"].get<int64_t>(), writes / 4);
}

TEST(E2ePace, AFastFileGetsThePaceAndNeverMore) {
    ScratchDir dir;
    std::string f = dir.file("p");
    struct Case {
        int iops;
        int workers;
        std::vector<std::string> extra;
    } cases[] = {
        {200, 1, {}},
        {300, 3, {"-p", "3"}},
        {150, 1, {"--aio", "--lat"}},
        {100, 2, {"-p", "2", "--lat", "--rwmix", "50"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.iops);
        std::vector<std::string> args = {"-f",
                                         f,
                                         "-u",
                                         "4M",
                                         "-s",
                                         "4096",
                                         "--rand",
                                         "--iops",
                                         "-t",
                                         "2",
                                         "--cached",
                                         "--rate-iops",
                                         std::to_string(c.iops)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        json doc = run_json(dir, args);
        ASSERT_FALSE(doc.is_discarded());
        const json &r = doc["result"];
        double secs = r["seconds"], requests = r["requests"];
        // Each worker issues at most one request per period from its start,
        // plus the one at the start itself.
        EXPECT_LE(requests, c.iops * secs + 2 * c.workers) << r.dump();
        EXPECT_GE(requests, 0.5 * c.iops * secs) << r.dump();
        EXPECT_EQ(r["pace"]["asked_iops"], c.iops);
        EXPECT_NEAR(r["pace"]["achieved_iops"].get<double>(), requests / secs, 1e-6);
        if (doc.contains("latency")) {
            // From the planned time, never less than the service time.
            for (const char *d : {"read", "write"}) {
                if (!doc["latency"].contains(d)) continue;
                EXPECT_EQ(doc["latency"][d]["requests"], doc["service_time"][d]["requests"]);
                EXPECT_GE(doc["latency"][d]["max_us"].get<double>(),
                          doc["service_time"][d]["max_us"].get<double>());
            }
        }
    }
}

TEST(E2ePace, RefusedValues) {
    ScratchDir dir;
    std::string f = dir.file("never");
    std::string rec = dir.file("rec");
    write_bytes(rec, "");
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--rwmix", "101"}, "--rwmix PCT: '101': PCT is the percent of requests that read"},
        {{"--rwmix", "-1"}, "--rwmix PCT: '-1'"},
        {{"--rwmix", "7.5"}, "--rwmix PCT: '7.5'"},
        {{"--rwmix", "50%"}, "--rwmix PCT: '50%'"},
        {{"--rwmix", ""}, "--rwmix PCT: ''"},
        {{"--rate-iops", "0"}, "--rate-iops N: '0': N is the requests per second of the whole run"},
        {{"--rate-iops", "-5"}, "--rate-iops N: '-5'"},
        {{"--rate-iops", "1e3"}, "--rate-iops N: '1e3'"},
        {{"--rate-iops", "1000000001"}, "a whole number from 1 to 1000000000"},
        {{"--rwmix", "50", "-R", rec}, "--rwmix mixes generated requests: -R replays"},
        {{"--rwmix", "50", "-Z", "1", "-i", "1"}, "--rwmix needs positioned requests"},
        {{"--rwmix", "50", "-i", "4"}, "--rwmix does not apply to the mapped types (-i 4)"},
        {{"--rwmix", "50", "--engine", "mmap"}, "--rwmix does not apply to the mapped types"},
        {{"--rwmix", "50", "-X", "4096"}, "--rwmix does not apply to the kick (-X BYTES)"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-f", f, "-u", "1M", "-t", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.message);
        DpRun run = dp_run(dir, args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
        EXPECT_EQ(result_line(run.out), "");
        EXPECT_FALSE(file_exists(f)) << "a refused run made its file";
    }
}

namespace {

// A blkio cgroup (version 1) that limits the reads of one block device to
// `iops` a second, with this process in it until it goes: the process's
// children (the binary under test) inherit it. ok is false, and why says
// why, when the controller is not there or not ours to use.
struct ThrottledCgroup {
    std::string root = "/sys/fs/cgroup/blkio";
    std::string path;
    bool ok = false;
    std::string why;

    ThrottledCgroup(const std::string &device, int iops) {
        struct stat st;
        if (stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
            why = "no block device";
            return;
        }
        if (access((root + "/blkio.throttle.read_iops_device").c_str(), W_OK) != 0) {
            why = "no writable blkio throttle controller (cgroup v1, root)";
            return;
        }
        path = root + "/dp_throttle_" + std::to_string(getpid());
        if (mkdir(path.c_str(), 0755) != 0) {
            why = "cannot make a blkio cgroup";
            path.clear();
            return;
        }
        std::string rule = std::to_string(major(st.st_rdev)) + ":" +
                           std::to_string(minor(st.st_rdev)) + " " + std::to_string(iops);
        if (!put(path + "/blkio.throttle.read_iops_device", rule) ||
            !put(path + "/cgroup.procs", std::to_string(getpid()))) {
            why = "the blkio cgroup refused the limit or the process";
            return;
        }
        ok = true;
    }
    ~ThrottledCgroup() {
        if (path.empty()) return;
        put(root + "/cgroup.procs", std::to_string(getpid()));
        rmdir(path.c_str());
    }
    static bool put(const std::string &file, const std::string &text) {
        std::ofstream o(file);
        o << text << "\n";
        o.flush();
        return o.good();
    }
};

}  // namespace

TEST(E2ePace, AStalledDeviceShowsInTheLatencyFromThePlannedTime) {
    ScratchDir dir;
    std::string backing = dir.file("backing");
    { std::ofstream(backing).put('\0'); }
    ASSERT_EQ(truncate(backing.c_str(), 16 << 20), 0);
    LoopDevice loop(backing);
    if (loop.name.empty()) GTEST_SKIP() << "no loop device could be attached (needs root)";
    // 20 reads a second get through; the run asks for 50.
    ThrottledCgroup slow(loop.name, 20);
    if (!slow.ok) GTEST_SKIP() << slow.why;

    std::vector<std::string> args = {"-f",    loop.name, "-u",          "16M", "-s",
                                     "4096",  "--rand",  "--iops",      "-t",  "2",
                                     "--lat", "-U",      "--rate-iops", "50"};
    DpRun text = dp_run(dir, args);
    ASSERT_EQ(text.status, 0) << text.out << text.err;
    // The result line, the latency, the service times, then the pace missed.
    std::vector<std::string> lines = lines_with(text.out, "");
    size_t at = 0;
    while (at < lines.size() && lines[at].rfind("time: ", 0) != 0) at++;
    ASSERT_LT(at + 3, lines.size()) << text.out;
    EXPECT_EQ(lines[at + 1].rfind("lat: read {", 0), 0u) << text.out;
    EXPECT_EQ(lines[at + 2].rfind("svc: read {", 0), 0u) << text.out;
    EXPECT_EQ(lines[at + 3].rfind("pace: 50 iops asked, ", 0), 0u) << text.out;
    EXPECT_NE(lines[at + 3].find(" s behind its schedule"), std::string::npos) << text.out;

    json doc = run_json(dir, args);
    ASSERT_FALSE(doc.is_discarded());
    const json &pace = doc["result"]["pace"];
    EXPECT_FALSE(pace["kept"].get<bool>());
    EXPECT_LT(pace["achieved_iops"].get<double>(), 35.0) << pace.dump();
    // 2 s at 50 a second is 100 requests; about 40 got through: the last
    // ones were due some 1.2 s before they went.
    EXPECT_GT(pace["behind_sec"].get<double>(), 0.5) << pace.dump();
    // The requests waited for the device in the queue of the schedule: their
    // latency holds the stall that their own service time does not.
    const json &lat = doc["latency"]["read"], &svc = doc["service_time"]["read"];
    EXPECT_GT(lat["max_us"].get<double>(), 500000.0) << lat.dump();
    EXPECT_GT(lat["p90_us"].get<double>(), 4 * svc["p90_us"].get<double>())
        << lat.dump() << svc.dump();
}

// A paced write followed by its flush: the write's times hold the write
// alone, as in an unpaced run, and the flush is timed in its own histogram.
// A cached write costs microseconds and an fsync on a disk far more; were the
// flushes still inside the writes' service times, their mean could not be
// below the flushes' mean.
TEST(E2ePace, PacedWritesLeaveTheirFlushesToTheFlushHistogram) {
    ScratchDir dir;
    json doc = run_json(dir, {"-f", dir.file("w"), "-u", "8M", "-s", "4096", "--cached", "--write",
                              "--fsync", "--lat", "--rate-iops", "100", "--reqs", "40"});
    ASSERT_FALSE(doc.is_discarded());
    const json &flush = doc["latency"]["flush"], &svc = doc["service_time"]["write"];
    ASSERT_EQ(flush["requests"].get<int>(), 40) << flush.dump();
    ASSERT_EQ(svc["requests"].get<int>(), 40) << svc.dump();
    if (flush["mean_us"].get<double>() < 50.0)
        GTEST_SKIP() << "a flush on this file system costs next to nothing: " << flush.dump();
    EXPECT_LT(svc["mean_us"].get<double>(), flush["mean_us"].get<double>())
        << svc.dump() << "\n"
        << flush.dump();
}
