// --interval on the real binary: the timer thread closes intervals while the
// workers (and completion threads) run, and the intervals of the measured
// phase add up exactly to the run's counts. Threaded: under TSan this is the
// timer reading the counters and histograms the workers write.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

using nlohmann::json;

TEST(E2eIntervals, IntervalsAddUpToTheRunAndFollowEachOther) {
    ScratchDir dir;
    std::string f = dir.file("iv");
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int workers;
        bool warmup;
    } cases[] = {
        {"two workers, warm-up, latency",
         {"-f", f, "-P", "2", "-u", "8M", "--rand", "--iops", "--cached", "-t", "1", "-T", "1",
          "--lat"},
         2,
         true},
        {"io_uring with latency",
         {"-f", f, "-u", "8M", "--rand", "--iops", "--aio", "-q", "8", "-t", "1", "--lat"},
         1,
         false},
        // Writes: worker threads reading into the engine's one buffer race
        // among themselves, apart from the intervals.
        {"worker threads, MB/s",
         {"-f", f, "-u", "8M", "-s", "64K", "--write", "--aio-threaded", "2", "--cached", "-t",
          "1"},
         1,
         false},
        {"flushes, request-limited",
         {"-f", f, "-u", "8M", "--fsync", "-q", "2", "--reqs", "60"},
         1,
         false},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        for (const char *a : {"--interval", "100", "--interval-workers", "--json"})
            args.push_back(a);
        DpRun run = dp_run(dir, args);
        ASSERT_EQ(run.status, 0) << c.name << "\n" << run.out << run.err;
        json doc = json::parse(run.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << run.out;
        EXPECT_EQ(doc["workload"]["interval_ms"], 100);
        const json &rows = doc["intervals"];
        ASSERT_TRUE(rows.is_array()) << c.name;
        bool timed = doc.contains("latency");

        uint64_t reqs = 0, bytes = 0, flushes = 0;
        std::vector<uint64_t> per_worker(c.workers, 0);
        int warm_rows = 0, measured = 0;
        double last_end[2] = {0, 0};  // per phase
        double last_len[2] = {0, 0};
        for (size_t i = 0; i < rows.size();) {
            // One interval: the sum row, then one row per worker.
            const json &sum = rows[i];
            ASSERT_EQ(sum["worker"], "all") << c.name << " row " << i;
            bool warm = sum["phase"] == "warmup";
            EXPECT_TRUE(warm || sum["phase"] == "measure");
            // A warm-up interval never follows a measured one.
            if (warm) {
                EXPECT_EQ(measured, 0) << c.name;
            }
            double start = sum["start_sec"], end = sum["end_sec"];
            EXPECT_DOUBLE_EQ(start, last_end[warm ? 0 : 1]) << c.name << " row " << i;
            EXPECT_GT(end, start);
            // Intervals close every 100 ms: only a phase's last one is shorter.
            EXPECT_LT(end - start, 0.3) << c.name << " row " << i;
            last_end[warm ? 0 : 1] = end;
            last_len[warm ? 0 : 1] = end - start;
            uint64_t r = sum["requests"];
            uint64_t workers_reqs = 0, workers_bytes = 0;
            for (int w = 0; w < c.workers; w++) {
                const json &row = rows.at(i + 1 + w);
                EXPECT_EQ(row["worker"], w);
                EXPECT_EQ(row["start_sec"], sum["start_sec"]);
                workers_reqs += row["requests"].get<uint64_t>();
                workers_bytes += row["bytes"].get<uint64_t>();
                if (!warm) per_worker[w] += row["requests"].get<uint64_t>();
            }
            EXPECT_EQ(workers_reqs, r) << c.name << " row " << i;
            EXPECT_EQ(workers_bytes, sum["bytes"].get<uint64_t>());
            if (timed && r != 0) {
                const json &lat = sum["latency"];
                EXPECT_GT(lat["mean_us"].get<double>(), 0) << sum.dump();
                EXPECT_LE(lat["p50_us"].get<double>(), lat["p99_us"].get<double>()) << sum.dump();
                EXPECT_LE(lat["p99_us"].get<double>(), lat["max_us"].get<double>()) << sum.dump();
            } else if (!timed) {
                EXPECT_FALSE(sum.contains("latency"));
            }
            if (warm) {
                warm_rows++;
            } else {
                measured++;
                reqs += r;
                bytes += sum["bytes"].get<uint64_t>();
                flushes += sum["flushes"].get<uint64_t>();
            }
            i += 1 + (size_t)c.workers;
        }
        EXPECT_EQ(warm_rows > 0, c.warmup) << c.name;
        if (c.warmup) {
            EXPECT_NEAR(last_end[0], 1.0, 0.3) << c.name;
        }
        EXPECT_GE(measured, 1) << c.name;
        // Exactly the run's counts, and each worker's.
        const json &res = doc["result"];
        EXPECT_EQ(reqs, res["requests"].get<uint64_t>()) << c.name;
        EXPECT_EQ(bytes, res["bytes"].get<uint64_t>()) << c.name;
        EXPECT_EQ(flushes, res["flushes"].get<uint64_t>()) << c.name;
        for (int w = 0; w < c.workers; w++)
            EXPECT_EQ(per_worker[w], doc["workers"][w]["requests"].get<uint64_t>()) << c.name;
        EXPECT_NEAR(last_end[1], res["seconds"].get<double>(), 0.1) << c.name;
        // A phase of whole intervals ended by its deadline: the last close is
        // due when the deadline is, and what the workers do while they stop
        // belongs to it, not to an interval of a few milliseconds after it.
        if (std::find(c.args.begin(), c.args.end(), "-t") != c.args.end()) {
            EXPECT_GT(last_len[1], 0.02) << c.name;
            if (c.warmup) {
                EXPECT_GT(last_len[0], 0.02) << c.name;
            }
        }
    }
}
