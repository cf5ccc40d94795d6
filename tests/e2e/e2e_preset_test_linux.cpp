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
#include "support/picture.h"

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

// With --csv - the table goes to standard error and standard output holds
// the CSV table: the header and one row per test, named and described as
// the table names it, its rate the table's MB/s (sequential) or IOPS
// (random); --plot draws a bar (and a point on it) per test in each panel.
TEST(E2ePreset, CsvHasARowAndThePictureABarPerTest) {
    ScratchDir dir;
    SKIP_UNLESS_DIRECT_IO(dir.path);
    std::string f = dir.file("small.dat");
    std::string svg = dir.file("quick.svg");
    DpRun run = dp_run(dir, {"--preset", "quick", "-f", f, "-u", "8M", "-t", "1", "-U", "--csv",
                             "-", "--plot", svg});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<std::string> table = lines_with(run.err, " read ");
    std::vector<std::string> writes = lines_with(run.err, " write ");
    table.insert(table.end(), writes.begin(), writes.end());
    ASSERT_EQ(table.size(), 8u) << run.err;
    std::vector<std::string> csv = lines_with(run.out, "");
    ASSERT_EQ(csv.size(), 9u) << run.out;
    EXPECT_EQ(csv[0].rfind("label,row,phase,rank,worker,", 0), 0u) << csv[0];
    for (size_t i = 0; i < quick_rows().size(); i++) {
        const Row &want = quick_rows()[i];
        SCOPED_TRACE(csv[i + 1]);
        std::vector<std::string> col;
        size_t at = 0;
        for (size_t comma; (comma = csv[i + 1].find(',', at)) != std::string::npos; at = comma + 1)
            col.push_back(csv[i + 1].substr(at, comma - at));
        col.push_back(csv[i + 1].substr(at));
        ASSERT_EQ(col.size(), 23u);
        EXPECT_EQ(col[1], want.name);
        EXPECT_EQ(col[16], want.direction);
        EXPECT_EQ(col[18], std::to_string(want.block));
        EXPECT_EQ(col[22], f);
        // The table's row of this test, and its figure in the CSV's unit.
        std::string line;
        for (const std::string &l : table)
            if (l.rfind(want.name + " " + want.direction + " ", 0) == 0) line = l;
        ASSERT_FALSE(line.empty()) << run.err;
        double mbs = 0, iops = 0;
        ASSERT_EQ(std::sscanf(line.c_str() + 17, "%lf %lf", &mbs, &iops), 2);
        bool random = want.block == 4096;
        EXPECT_EQ(col[11], random ? "iops" : "MB/s");
        EXPECT_NEAR(std::stod(col[10]), random ? iops : mbs, 0.1);
        EXPECT_GT(std::stoull(col[7]), 0u);
    }
    SvgPicture picture = svg_picture(svg);
    ASSERT_TRUE(picture.parsed) << picture.error;
    EXPECT_EQ(picture.points["MB/s"], 8);
    EXPECT_EQ(picture.points["IOPS"], 8);
    EXPECT_EQ(picture.points["p99 us"], 8);  // --plot records latency
    EXPECT_FALSE(file_exists(f));
}

