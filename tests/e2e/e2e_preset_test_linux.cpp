// --preset quick on the real binary and real files: the table of its eight
// tests, its document, the file it prepares and what it leaves behind, and
// the transfers that reach the kernel at each queue depth.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

using nlohmann::json;

namespace {

// A test of the table: name, direction, block and queue depth, in the
// order they run.
struct Row {
    std::string name;
    std::string direction;
    uint64_t block;
    int queue;
};

const std::vector<Row> &quick_rows() {
    static const std::vector<Row> rows = {
        {"SEQ1M Q8T1", "read", 1048576, 8}, {"SEQ1M Q8T1", "write", 1048576, 8},
        {"SEQ1M Q1T1", "read", 1048576, 1}, {"SEQ1M Q1T1", "write", 1048576, 1},
        {"RND4K Q32T1", "read", 4096, 32},  {"RND4K Q32T1", "write", 4096, 32},
        {"RND4K Q1T1", "read", 4096, 1},    {"RND4K Q1T1", "write", 4096, 1},
    };
    return rows;
}

// The descriptors the traced opens of path returned.
std::vector<std::string> fds_of(const std::string &calls, const std::string &path) {
    std::vector<std::string> fds;
    for (const std::string &l : lines_with(calls, "openat(AT_FDCWD, \"" + path + "\"")) {
        size_t eq = l.rfind(" = ");
        if (eq != std::string::npos && l[eq + 3] != '-') fds.push_back(l.substr(eq + 3));
    }
    return fds;
}

}  // namespace

TEST(E2ePreset, QuickPrintsItsTableAndRemovesTheFileItCreated) {
    ScratchDir dir;
    SKIP_UNLESS_DIRECT_IO(dir.path);
    std::string f = dir.file("small.dat");
    DpRun run = dp_run(dir, {"--preset", "quick", "-f", f, "-u", "8M", "-t", "1", "-U", "--lat"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<std::string> lines = lines_with(run.out, "");
    ASSERT_EQ(lines.size(), 10u) << run.out;
    EXPECT_EQ(lines[0], "diskpulse 1.6.0: disk and file I/O benchmark");
    EXPECT_EQ(lines[1], "test                    MB/s        IOPS      p99 us");
    for (size_t i = 0; i < quick_rows().size(); i++) {
        const Row &want = quick_rows()[i];
        const std::string &line = lines[i + 2];
        SCOPED_TRACE(line);
        std::string name = want.name + " " + want.direction;
        ASSERT_EQ(line.compare(0, name.size(), name), 0);
        double mbs = 0, iops = 0, p99 = 0;
        ASSERT_EQ(std::sscanf(line.c_str() + 17, "%lf %lf %lf", &mbs, &iops, &p99), 3);
        EXPECT_GT(mbs, 0);
        EXPECT_GT(p99, 0);
        // Both figures count the same requests of one block each.
        EXPECT_NEAR(mbs, iops * (double)want.block / 1048576.0, mbs * 0.01 + 0.01);
    }
    EXPECT_FALSE(file_exists(f));
}

TEST(E2ePreset, AnExistingFileIsKeptAndWrittenOnlyInsideTheRange) {
    // A file larger than the range: the preset writes inside the first 8 MiB,
    // and -U deletes only what the run created.
    ScratchDir dir;
    SKIP_UNLESS_DIRECT_IO(dir.path);
    std::string f = dir.file("kept.dat");
    const size_t range = 8u << 20;
    const std::string before = numbered_bytes(12u << 20);
    write_bytes(f, before);
    DpRun run = dp_run(dir, {"--preset", "quick", "-f", f, "-u", "8M", "-t", "1", "-U", "--json"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string after = read_bytes(f);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(after.compare(range, std::string::npos, before, range, std::string::npos) == 0);
    EXPECT_FALSE(after.compare(0, range, before, 0, range) == 0) << "the write tests wrote nothing";

    json doc = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.out;
    EXPECT_EQ(doc["workload"]["preset"], "quick");
    EXPECT_EQ(doc["workload"]["range_bytes"], range);
    EXPECT_EQ(doc["status"], 0);
    const json &rows = doc["preset"];
    ASSERT_EQ(rows.size(), quick_rows().size()) << run.out;
    for (size_t i = 0; i < rows.size(); i++) {
        const Row &want = quick_rows()[i];
        const json &r = rows[i];
        SCOPED_TRACE(want.name + " " + want.direction);
        EXPECT_EQ(r["test"], want.name);
        EXPECT_EQ(r["direction"], want.direction);
        EXPECT_EQ(r["block_bytes"], want.block);
        EXPECT_EQ(r["queue_depth"], want.queue);
        // One request in flight runs synchronously; deeper queues on a kernel queue.
        if (want.queue == 1)
            EXPECT_EQ(r["engine"], "sync");
        else
            EXPECT_TRUE(r["engine"] == "io_uring" || r["engine"] == "libaio") << r["engine"];
        uint64_t requests = r["requests"];
        EXPECT_GT(requests, 0u);
        EXPECT_EQ(r["bytes"], requests * want.block);
        EXPECT_GE(r["seconds"].get<double>(), 1.0);
        EXPECT_FALSE(r.contains("latency"));
    }
}

TEST(E2ePreset, DeepQueuesReachTheKernelAtTheirDepth) {
    // The system calls of a run, recorded: each deep test sets up a kernel
    // queue of its depth; the single-request tests transfer with pread and
    // pwrite of their block.
    ScratchDir dir;
    SKIP_UNLESS_DIRECT_IO(dir.path);
    std::string f = dir.file("calls.dat");
    write_bytes(f, numbered_bytes(8u << 20));
    std::string trace = dir.file("calls");
    // LeakSanitizer cannot run under a tracer.
    std::string cmd =
        "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e "
        "trace=openat,io_uring_setup,io_setup,pread64,pwrite64 -o " +
        trace + " " + DP_BINARY + " --preset quick -f " + f + " -u 8M -t 1 >/dev/null 2>&1";
    int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << cmd;
    std::string calls = read_text(trace);
    bool uring = calls.find("io_uring_setup(") != std::string::npos;
    const char *setup = uring ? "io_uring_setup(" : "io_setup(";
    EXPECT_EQ(count_of(calls, std::string(setup) + "8, "), 2u) << calls.substr(0, 4000);
    EXPECT_EQ(count_of(calls, std::string(setup) + "32, "), 2u) << calls.substr(0, 4000);
    std::vector<std::string> fds = fds_of(calls, f);
    ASSERT_FALSE(fds.empty()) << calls.substr(0, 4000);
    for (const char *call : {"pread64(", "pwrite64("})
        for (const char *size : {"..., 1048576, ", "..., 4096, "}) {
            size_t n = 0;
            for (const std::string &fd : fds)
                for (const std::string &l : lines_with(calls, call + fd + ", "))
                    n += l.find(size) != std::string::npos;
            EXPECT_GT(n, 0u) << call << size;
        }
}
