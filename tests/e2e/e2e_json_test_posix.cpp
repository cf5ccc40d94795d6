// --json on the real binary: one document on standard output whose figures
// are those of the run's own result line, and the document of a failed run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

using nlohmann::json;

namespace {

// The whole of standard output as one JSON document (null when it is not).
json parse_doc(const std::string &out) {
    return json::parse(out, nullptr, false);
}

}  // namespace

TEST(E2eJson, DocumentFiguresEqualTheResultLine) {
    ScratchDir dir;
    std::string f = dir.file("j");
    struct Case {
        const char *unit;
        std::vector<std::string> args;
        const char *rate_key;  // the document's rate that the line's rate is
    } cases[] = {
        {"MB/s", {"-f", f, "-u", "8M", "-s", "1M", "--reqs", "16"}, "mib_per_sec"},
        {"iops",
         {"-f", f, "-P", "2", "-u", "8M", "--rand", "--iops", "-t", "1", "--lat", "-w"},
         "iops"},
        {"sync/s", {"-f", f, "-u", "8M", "--fsync", "-q", "2", "--reqs", "20"}, "flushes_per_sec"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        DpRun run = dp_run(dir, args);
        ASSERT_EQ(run.status, 0) << c.unit << "\n" << run.out << run.err;
        json doc = parse_doc(run.out);
        ASSERT_FALSE(doc.is_discarded()) << c.unit << ": not one JSON document:\n" << run.out;
        // The banner went to standard error.
        EXPECT_EQ(run.err.rfind("diskpulse ", 0), 0u) << run.err;
        EXPECT_EQ(doc["status"], 0);
        EXPECT_TRUE(doc["errors"].empty());
        EXPECT_EQ(doc["command_line"].back(), "--json");

        const json &r = doc["result"];
        EXPECT_EQ(r["unit"], c.unit);
        double t = 0, rate = 0;
        std::string unit;
        std::string line = r["result_line"];
        // Its first item, without the wide line's items around it.
        std::string core = line.substr(line.find("time: "));
        core = core.substr(0, core.find(" ru: "));
        ASSERT_TRUE(parse_result(core, &t, &rate, &unit)) << line;
        EXPECT_EQ(unit, c.unit);
        EXPECT_NEAR(r["seconds"].get<double>(), t, 0.5e-6) << line;
        EXPECT_NEAR(r[c.rate_key].get<double>(), rate, rate * 1e-5 + 0.5e-5)
            << c.rate_key << " " << line;

        // Totals are the workers' sums; every request moves one block.
        uint64_t block = doc["workload"]["block_bytes"];
        int64_t reqs = 0, bytes = 0, flushes = 0;
        for (const json &w : doc["workers"]) {
            reqs += w["requests"].get<int64_t>();
            bytes += w["bytes"].get<int64_t>();
            flushes += w["flushes"].get<int64_t>();
        }
        EXPECT_EQ(doc["workers"].size(), (size_t)doc["workload"]["workers"].get<int>());
        EXPECT_EQ(r["requests"].get<int64_t>(), reqs);
        EXPECT_EQ(r["bytes"].get<int64_t>(), bytes);
        EXPECT_EQ(r["flushes"].get<int64_t>(), flushes);
        EXPECT_EQ((uint64_t)bytes, (uint64_t)reqs * block);
        EXPECT_NEAR(r["iops"].get<double>() * t, (double)reqs, reqs * 1e-5);
        EXPECT_NEAR(r["mb_per_sec"].get<double>() * 1e6, r["mib_per_sec"].get<double>() * 1048576.0,
                    bytes * 1e-6);

        // Optional parts only when asked for.
        bool lat = std::string(c.unit) == "iops";
        EXPECT_EQ(doc.contains("latency"), lat);
        EXPECT_EQ(doc.contains("wide"), lat);
        if (lat) {
            EXPECT_EQ(doc["latency"]["read"]["requests"].get<int64_t>(), reqs);
            EXPECT_LE(doc["latency"]["read"]["p50_us"].get<double>(),
                      doc["latency"]["read"]["p99_us"].get<double>());
            EXPECT_TRUE(doc["wide"].contains("disk_reads"));
            EXPECT_TRUE(doc["wide"].contains("cpu_idle_pct"));
        }
        EXPECT_GT(doc["machine"]["cpus"].get<int>(), 0);
        EXPECT_FALSE(doc["machine"]["os"].get<std::string>().empty());
    }
    // The workload as understood, with the flush period in writes.
    DpRun run = dp_run(dir, {"-f", f, "-u", "8M", "--fdatasync-async", "-q", "4", "--reqs", "8",
                             "--json", "--cached"});
    json w = parse_doc(run.out)["workload"];
    EXPECT_EQ(w["direction"], "write");
    EXPECT_EQ(w["flush"], "sync_file_range");
    EXPECT_EQ(w["writes_per_flush"], 4);
    EXPECT_EQ(w["cache"], "cached");
    EXPECT_EQ(w["range_bytes"], 8 << 20);
}

// The engine, its queue and the order as the run used them: -i 2 runs on the
// asynchronous engine as --aio does.
TEST(E2eJson, WorkloadNamesTheEngineTheRunUsed) {
    ScratchDir dir;
    std::string f = dir.file("e");
    struct Case {
        std::vector<std::string> args;
        const char *engine;
        int queue_depth;  // 0: not in the document
        int threads;      // 0: not in the document
        const char *order;
    } cases[] = {
        {{}, "sync", 0, 0, "sequential"},
        {{"--aio", "-q", "8"}, "io_uring", 8, 0, "sequential"},
        {{"-i", "2", "--rand"}, "io_uring", 32, 0, "random"},
        {{"--aio-threaded", "2", "--rand"}, "worker threads", 32, 2, "random"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-f", f, "-u", "8M", "--iops", "--reqs", "64", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        DpRun run = dp_run(dir, args);
        ASSERT_EQ(run.status, 0) << c.engine << "\n" << run.out << run.err;
        json w = parse_doc(run.out)["workload"];
        EXPECT_EQ(w["engine"], c.engine) << w.dump();
        EXPECT_EQ(w.value("queue_depth", 0), c.queue_depth) << w.dump();
        EXPECT_EQ(w.value("engine_threads", 0), c.threads) << w.dump();
        EXPECT_EQ(w["order"], c.order) << w.dump();
        EXPECT_EQ(w["direction"], "read") << w.dump();
    }
}

// The engine the document names is the one that ran, with the queue depth
// of an asynchronous one: its own default unless -q is given.
TEST(E2eJson, DocumentNamesTheEngineThatRan) {
    ScratchDir dir;
    std::string f = dir.file("e");
#ifdef _WIN32
    const char *kernel_queue = "completion port";
#else
    const char *kernel_queue = "io_uring";
#endif
    struct Case {
        std::vector<std::string> args;
        const char *engine;
        int queue;  // 0: no queue_depth
    } cases[] = {
        {{}, "sync", 0},
        {{"--aio"}, kernel_queue, 32},
        {{"--aio", "-q", "4"}, kernel_queue, 4},
        {{"--aio-threaded", "2"}, "worker threads", 32},
        {{"-i", "4", "--cached"}, "mmap", 0},
        {{"--engine", "threads"}, "worker threads", 32},
#ifndef _WIN32
        {{"--engine", "libaio", "-q", "8"}, "libaio", 8},
#endif
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-f", f, "-u", "8M", "-s", "1M", "--reqs", "8", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        DpRun run = dp_run(dir, args);
        ASSERT_EQ(run.status, 0) << c.engine << "\n" << run.out << run.err;
        json w = parse_doc(run.out)["workload"];
        EXPECT_EQ(w["engine"], c.engine);
        if (c.queue != 0)
            EXPECT_EQ(w["queue_depth"], c.queue) << c.engine;
        else
            EXPECT_FALSE(w.contains("queue_depth")) << c.engine;
    }
}

TEST(E2eJson, FailedRunDocumentCarriesErrorLinesAndStatus) {
    ScratchDir dir;
    DpRun run = dp_run(dir, {"-f", dir.file("missing/x"), "-u", "8M", "-s", "1M", "--json"});
    ASSERT_NE(run.status, 0);
    json doc = parse_doc(run.out);
    ASSERT_FALSE(doc.is_discarded()) << run.out;
    EXPECT_EQ(doc["status"].get<int>(), run.status);
    ASSERT_EQ(doc["errors"].size(), 2u) << doc.dump();
    EXPECT_NE(doc["errors"][0].get<std::string>().find("file open/create error"),
              std::string::npos);
    EXPECT_EQ(doc["errors"][1], "test routine failed with code -1");
    EXPECT_FALSE(doc.contains("result"));
    // The same lines reach standard error as well.
    EXPECT_NE(run.err.find("file open/create error"), std::string::npos) << run.err;
}

// -G says what it joined in lines of its own: with --json they go to standard
// error with the debug lines, and standard output stays one document.
TEST(E2eJson, MergedReplayKeepsStandardOutputOneDocument) {
    ScratchDir dir;
    std::string f = dir.file("target.dat");
    std::string before(1 << 20, '\0');
    for (size_t i = 0; i < before.size(); ++i) before[i] = (char)(i * 131 + 5);
    write_bytes(f, before);
    // Eight contiguous 4 KiB writes: joined to 16 KiB, two requests a pass.
    const std::string trace = std::string(DP_TEST_SRC_DIR) + "/../scenario/fixtures/dd_write.trace";
    DpRun run = dp_run(dir, {"-f", f, "-R", trace, "-G", "-s", "16k", "-l", "2", "--json"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    json doc = parse_doc(run.out);
    ASSERT_FALSE(doc.is_discarded()) << "not one JSON document:\n" << run.out;
    EXPECT_EQ(doc["status"], 0);
    EXPECT_EQ(doc["result"]["requests"], 4);
    EXPECT_EQ(doc["result"]["bytes"], 4 * 16384);
    EXPECT_EQ(lines_with(run.err, "merge: ").size(), 6u) << run.err;
    EXPECT_EQ(lines_with(run.err, "can't merge").size(), 1u) << run.err;
    EXPECT_TRUE(read_bytes(f) == before);  // a replay keeps the contents
}
