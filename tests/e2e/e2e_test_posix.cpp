// The real binary on real files: result lines, written data, flushes, the
// removal of created files and the failure paths.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

// Each case runs twice over the same file: the first loop checks the form of the output, the
// second that time and rate multiply back to the amount of work asked for.
TEST(E2eResult, LineShapeAndUnitOfEveryMeasurement) {
    ScratchDir dir;
    std::string f = dir.file("data");
    struct Case {
        std::vector<std::string> args;
        const char *unit;
    } cases[] = {
        {{"-f", f, "-u", "4M", "-s", "1M", "--reqs", "8"}, "MB/s"},
        {{"-f", f, "-u", "4M", "--iops", "--reqs", "64"}, "iops"},
        {{"-f", f, "-u", "4M", "--fsync", "--reqs", "16"}, "sync/s"},
    };
    for (const Case &c : cases) {
        DpRun run = dp_run(dir, c.args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        std::string line = result_line(run.out);
        double t = 0, rate = 0;
        std::string unit;
        // Asserted, not expected: without a match t, rate and unit would still hold their initial
        // values and the checks below would mean nothing.
        ASSERT_TRUE(parse_result(line, &t, &rate, &unit)) << line;
        EXPECT_EQ(unit, c.unit);
        EXPECT_GT(t, 0.0);
        EXPECT_GT(rate, 0.0);
        // One result line and nothing after it.
        EXPECT_EQ(lines_with(run.out, "time: ").size(), 1u);
        // Compares the tail of the output, one byte longer than the line for its newline, so text
        // printed after the result fails the test.
        EXPECT_EQ(run.out.substr(run.out.size() - line.size() - 1), line + "\n");
    }
    // The counts behind the rates: 8 MiB, 64 requests and 16 flushes.
    struct Count {
        std::vector<std::string> args;
        double count;
    } counts[] = {
        {{"-f", f, "-u", "4M", "-s", "1M", "--reqs", "8"}, 8.0},
        {{"-f", f, "-u", "4M", "--iops", "--reqs", "64"}, 64.0},
        {{"-f", f, "-u", "4M", "--fsync", "--reqs", "16"}, 16.0},
    };
    for (const Count &c : counts) {
        DpRun run = dp_run(dir, c.args);
        double t = 0, rate = 0;
        std::string unit;
        ASSERT_TRUE(parse_result(result_line(run.out), &t, &rate, &unit)) << run.out << run.err;
        // The tolerance covers the decimals cut off in print: for 8 requests of 1M it is 0.018,
        // tight enough that counting in units of 10^6 bytes, which gives 8.39, fails.
        EXPECT_NEAR(rate * t, c.count, c.count * 0.001 + 0.01) << unit;
    }
}

TEST(E2eResult, WideLineCarriesTestTerrAndRu) {
    ScratchDir dir;
    DpRun run = dp_run(dir, {"-f", dir.file("w"), "-u", "4M", "--iops", "--reqs", "32", "-w"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<std::string> lines = lines_with(run.out, "test: diskpulse; pid: ");
    ASSERT_EQ(lines.size(), 1u) << run.out;
    const std::string &line = lines[0];
    size_t terr = line.find("; terr: ");
    size_t time = line.find("; time: ");
    size_t ru = line.find("; ru: ");
    ASSERT_NE(terr, std::string::npos);
    ASSERT_NE(time, std::string::npos);
    ASSERT_NE(ru, std::string::npos);
    // The three separators were searched from the start of the line, so comparing their positions
    // proves the order of the fields; the two searches that follow pin what stands directly before
    // time and ru.
    EXPECT_LT(terr, time);
    EXPECT_LT(time, ru);
    EXPECT_NE(line.find(" %; time: "), std::string::npos);
    EXPECT_NE(line.find(" } iops; ru: "), std::string::npos);
    EXPECT_EQ(line.back(), ';');
}

// The bytes a data pattern writes into every block of the file: patterns 1
// and 2 fill the block, pattern 3 writes a "data" header with the sector's
// offset inside the block at the start of every 512-byte sector.
static void expect_pattern(const std::string &data, int pattern, size_t block) {
    // block must be a multiple of 512. A failed ASSERT leaves this helper alone, so the calling
    // test goes on to its next pattern.
    for (size_t off = 0; off < data.size(); off += block) {
        for (size_t o = 0; o < block; o += 512) {
            size_t at = off + o;
            if (pattern == 3) {
                std::string header = "data";
                // The offset goes in lowest byte first and restarts in each block: the second
                // sector is at 512 (0x200), so its header is "data" followed by the bytes 00 02 00
                // 00.
                for (int i = 0; i < 4; ++i) header += (char)((o >> (8 * i)) & 0xff);
                ASSERT_EQ(data.compare(at, 8, header), 0) << "sector at " << at;
            } else {
                char fill = pattern == 2 ? '\x11' : '\0';
                ASSERT_EQ(data.compare(at, 512, std::string(512, fill)), 0)
                    << "pattern " << pattern << " sector at " << at;
            }
        }
    }
}

TEST(E2eData, WrittenFileHoldsTheChosenPattern) {
    for (int pattern : {1, 2, 3}) {
        ScratchDir dir;
        std::string f = dir.file("pattern");
        DpRun run = dp_run(dir, {"-f", f, "-u", "1M", "-s", "64K", "--write", "-Y",
                                 std::to_string(pattern), "--reqs", "16"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        std::string data = read_bytes(f);
        // 16 writes of 64K make up 1 MiB, the whole file. The size is asserted first because
        // expect_pattern compares nothing on empty data and would pass.
        ASSERT_EQ(data.size(), 1048576u);
        expect_pattern(data, pattern, 65536);
    }
}

TEST(E2eData, FsyncQueueFlushesAfterEveryFourthWrite) {
    ScratchDir dir;
    DpRun run =
        dp_run(dir, {"-f", dir.file("q"), "-u", "1M", "--fsync", "-q", "4", "--reqs", "16", "-v"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The request and flush lines in the order the worker wrote them.
    std::string seq;
    // Reduces the log to one letter per write or flush, so that order and number can be compared
    // as one string; other debug lines add nothing.
    for (const std::string &line : lines_with(run.out, "[iodbg]")) {
        if (line.find("write: ") != std::string::npos) seq += 'w';
        if (line.find(" fsync fd ") != std::string::npos) seq += 'f';
    }
    std::string four = "wwwwf";
    // Preparation may flush the new file once before the first write.
    if (!seq.empty() && seq[0] == 'f') seq.erase(0, 1);
    EXPECT_EQ(seq, four + four + four + four) << run.out;
    double t = 0, rate = 0;
    std::string unit;
    ASSERT_TRUE(parse_result(result_line(run.out), &t, &rate, &unit));
    EXPECT_EQ(unit, "sync/s");
    // The rate counts flushes, not writes: 16 writes with one flush per 4 give 4.
    EXPECT_NEAR(rate * t, 4.0, 0.01);
}

// -U removes a file that the run itself made; the second half shows that a file present beforehand
// survives with its contents.
TEST(E2eUndo, CreatedFileRemovedAtExitExistingFileKept) {
    ScratchDir dir;
    std::string created = dir.file("new");
    DpRun run = dp_run(dir, {"-f", created, "-u", "4M", "--iops", "--reqs", "16", "-U"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(result_line(run.out), "");
    EXPECT_FALSE(file_exists(created));

    std::string existing = dir.file("old");
    // 4 << 20 is 4194304 bytes, the same as -u 4M, so the run finds a file of the full size.
    write_bytes(existing, std::string(4 << 20, 'k'));
    run = dp_run(dir, {"-f", existing, "-u", "4M", "--iops", "--reqs", "16", "-U"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(file_exists(existing));
    EXPECT_EQ(read_bytes(existing), std::string(4 << 20, 'k'));  // read test: untouched
}

TEST(E2eFailure, FileInMissingDirectory) {
    ScratchDir dir;
    std::string f = dir.file("no/such/dir/file");
    DpRun run = dp_run(dir, {"-f", f, "-u", "4M", "--iops", "-t", "1"});
    // Status 2 is what the process exits with; the -1 in the messages is the code of the test
    // routine inside it.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("[-1] file open/create error: " + f), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("test routine failed with code -1\n"), std::string::npos) << run.err;
    EXPECT_EQ(result_line(run.out), "");
    // The topmost missing directory must still be missing: the run may not create parents.
    EXPECT_FALSE(file_exists(dir.file("no")));
}

TEST(E2eFailure, UncachedBlockOf4000IsAParameterError) {
    ScratchDir dir;
    std::string f = dir.file("blk");
    // 4000 is not a multiple of 512 (7 sectors are 3584 bytes, 8 are 4096), and without --cached
    // that is refused.
    DpRun run = dp_run(dir, {"-f", f, "-u", "4M", "-s", "4000", "-t", "1"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(
        run.err.find("[-10] wrong test parameter: test block size if invalid or not specified"),
        std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("test routine failed with code -10\n"), std::string::npos);
    EXPECT_EQ(result_line(run.out), "");
    EXPECT_FALSE(file_exists(f));  // refused before any file is touched

    // Cached, the same size is taken as it is.
    run = dp_run(dir, {"-f", f, "-u", "4M", "-s", "4000", "--cached", "--reqs", "10"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(result_line(run.out), "");
}

TEST(E2eRun, VolumesFlushedUnlessSAndNoWarmupByDefault) {
    ScratchDir dir;
    std::string f = dir.file("s");
    DpRun run = dp_run(dir, {"-f", f, "-u", "4M", "--iops", "--reqs", "8", "-v"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(lines_with(run.out, "syncing caches and flushing fs journal...").size(), 1u);
    EXPECT_EQ(lines_with(run.out, "warming up").size(), 0u);
    EXPECT_EQ(lines_with(run.out, "start test timer").size(), 1u);
    // The order of the runner's own lines.
    const char *order[] = {"preparing 1 I/O engines...",
                           "syncing caches",
                           "starting test...",
                           "start test timer",
                           "thread #0 starting worker...",
                           "thread #0 worker complete.  score: 0;  loops: 0",
                           "stop timer, time delta",
                           "test complete",
                           "time: "};
    size_t at = 0;
    for (const char *step : order) {
        size_t next = run.out.find(step, at);
        ASSERT_NE(next, std::string::npos) << step << "\n" << run.out;
        // The next search starts at this match, so a step that was printed too early is not found
        // and fails the assertion; the order of the array is thus the order demanded of the log.
        at = next;
    }

    // With -S the flush line must be gone while the run still gives its result.
    run = dp_run(dir, {"-f", f, "-u", "4M", "--iops", "--reqs", "8", "-v", "-S"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(lines_with(run.out, "syncing caches").size(), 0u);
    EXPECT_NE(result_line(run.out), "");
}
