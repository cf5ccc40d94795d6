// The real binary on real files: what ends up on disk. A written block
// holds the chosen data pattern and zeros elsewhere (never leftover memory),
// and an interrupted run removes the file it created and ends with status
// 255.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

// Every 512-byte sector of the file as the pattern writes it into a block
// buffer: pattern 3 puts "data" and the sector's offset inside the block.
static std::string expected_block(int pattern, size_t block) {
    std::string b(block, '\0');
    if (pattern == 2) return std::string(block, '\x11');
    if (pattern == 3) {
        for (size_t o = 0; o + 8 <= block; o += 512) {
            std::memcpy(&b[o], "data", 4);
            uint32_t v = (uint32_t)o;
            for (int i = 0; i < 4; ++i) b[o + 4 + i] = (char)((v >> (8 * i)) & 0xff);
        }
    }
    return b;
}

TEST(E2eData, BytesOutsideThePatternAreZero) {
    for (int pattern : {1, 2, 3}) {
        ScratchDir dir;
        std::string f = dir.file("pattern");
        const size_t block = 65536;
        DpRun run = dp_run(dir, {"-f", f, "-u", "1M", "-s", "64K", "--write", "-Y",
                                 std::to_string(pattern), "--reqs", "16"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        std::string data = read_bytes(f);
        ASSERT_EQ(data.size(), 1048576u);
        std::string expect = expected_block(pattern, block);
        for (size_t off = 0; off < data.size(); off += block)
            ASSERT_EQ(data.compare(off, block, expect), 0)
                << "pattern " << pattern << " block at " << off;
    }
}

TEST(E2eUndo, InterruptRemovesCreatedFileWithStatus255) {
    ScratchDir dir;
    std::string created = dir.file("interrupted");
    DpChild child = dp_start(dir, {"-f", created, "-u", "8M", "-s", "1M", "-t", "60", "-U", "-v"});
    // Wait until the measured phase runs.
    bool running = false;
    for (int i = 0; i < 300 && !running; ++i) {
        usleep(50000);
        running = read_text(child.out_path).find("start test timer") != std::string::npos;
    }
    ASSERT_TRUE(running);
    EXPECT_TRUE(file_exists(created));
    dp_signal(child, SIGINT);
    DpRun run = dp_wait(child);
    EXPECT_EQ(run.status, 255) << run.err;
    EXPECT_LT(run.seconds, 30.0);
    EXPECT_FALSE(file_exists(created));
}

// Waits until the child's standard output shows `marker`.
static bool wait_for_output(const DpChild &child, const std::string &marker) {
    for (int i = 0; i < 600; ++i) {
        if (read_text(child.out_path).find(marker) != std::string::npos) return true;
        usleep(50000);
    }
    return false;
}

// An interrupt stops the workers (and their asynchronous helpers) and the
// preparation before the files are closed and deleted: no transfer meets a
// closed descriptor, so no error line, only status 255 and the removal. A
// deadline far beyond the clock's range is armed without overflow.
TEST(E2eUndo, InterruptStopsEveryTransferBeforeClosingTheFiles) {
    struct Row {
        const char *name;
        std::vector<std::string> args;
        const char *marker;
    } rows[] = {
        {"measured phase of four workers",
         {"-P", "4", "-u", "64M", "-s", "64k", "-t", "60"},
         "start test timer"},
        {"threaded asynchronous engine",
         {"-P", "2", "-u", "64M", "-s", "64k", "--aio", "--aio-threaded", "4", "-t", "60"},
         "start test timer"},
        {"growth during preparation", {"-u", "1G", "-s", "1M", "-t", "60"}, "preparing file"},
        {"deadline beyond the clock's range",
         {"-u", "8M", "-s", "1M", "-t", "2147483647"},
         "start test timer"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ScratchDir dir;
        std::vector<std::string> args = {"-f", dir.file("u"), "--cached", "-U", "-v"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        DpChild child = dp_start(dir, args);
        ASSERT_TRUE(wait_for_output(child, r.marker));
        usleep(300000);
        dp_signal(child, SIGTERM);
        DpRun run = dp_wait(child);
        EXPECT_EQ(run.status, 255) << run.err;
        EXPECT_EQ(run.err, "") << "no failed transfer, no bug line, no sanitizer report";
        EXPECT_LT(run.seconds, 60.0);
        EXPECT_FALSE(file_exists(dir.file("u")));
        EXPECT_FALSE(file_exists(dir.file("u1")));
    }
}

// A signal ignored when the process started (nohup) stays ignored: the run
// goes on to its result and the normal clean-up.
TEST(E2eUndo, SignalIgnoredAtStartStaysIgnored) {
    ScratchDir dir;
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &old), 0);
    DpChild child = dp_start(
        dir, {"-f", dir.file("h"), "-u", "8M", "-s", "1M", "--cached", "-t", "2", "-U", "-v"});
    sigaction(SIGHUP, &old, nullptr);
    ASSERT_TRUE(wait_for_output(child, "start test timer"));
    dp_signal(child, SIGHUP);
    DpRun run = dp_wait(child);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(result_line(run.out), "");
    EXPECT_FALSE(file_exists(dir.file("h"))) << "created, so removed at the normal exit";
}
