// The real binary with --verify: blocks written with headers, read back,
// changed behind the program's back with dd and found by a read run, on
// every engine; and the combinations it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/child.h"

namespace {

bool contains(const std::string &text, const std::string &needle) {
    return text.find(needle) != std::string::npos;
}

// 64 blocks of 64 KiB, one pass.
std::vector<std::string> run_args(const std::string &f, std::vector<std::string> extra) {
    // 64 requests of 64k are 4 MiB, exactly the -u size, so each block is due once. extra goes
    // last and adds --write, an engine or an order.
    std::vector<std::string> a = {"-f", f, "-u", "4M", "-s", "64k", "--reqs", "64", "--verify"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

void dd(const std::string &args) {
    // conv=notrunc keeps the file beyond the written range; without it dd would cut the file off.
    // args goes through the shell unquoted. A failed assertion returns from this helper, not from
    // the calling test.
    ChildRun r = child_run({"/bin/sh", "-c", "dd " + args + " conv=notrunc status=none"});
    ASSERT_EQ(r.status, 0) << args << r.err;
}

// The engines a run may take: the worker's own calls, the kernel queues and
// the worker-thread pool.
const std::vector<std::vector<std::string>> kEngines = {
    {},
    {"--aio", "-q", "8"},
    {"--engine", "libaio", "-q", "8"},
    {"--aio-threaded", "2", "-q", "8"},
};

}  // namespace

TEST(E2eVerify, CorruptedBlockIsFoundAtItsOffset) {
    for (const auto &engine : kEngines) {
        SCOPED_TRACE(engine.empty() ? "sync" : engine[0]);
        // A fresh directory per engine, so the damage done below cannot reach the next engine's
        // runs.
        ScratchDir dir;
        std::string f = dir.file("v");
        // Write, then read, in both orders: the write run reads back its own blocks, and the
        // separate read run shows that the headers in the file hold for a new process. Without
        // this clean pass a later failure could not be put down to dd.
        for (bool rand : {false, true}) {
            std::vector<std::string> extra = engine;
            if (rand) extra.push_back("--rand");
            DpRun w = dp_run(dir, run_args(f, [&] {
                                 auto x = extra;
                                 x.push_back("--write");
                                 return x;
                             }()));
            ASSERT_EQ(w.status, 0) << w.out << w.err;
            EXPECT_TRUE(contains(w.out, "verify: 64 blocks checked, 0 failed\n")) << w.out;
            EXPECT_NE(result_line(w.out), "");
            DpRun clean = dp_run(dir, run_args(f, extra));
            ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
            EXPECT_TRUE(contains(clean.out, "verify: 64 blocks checked, 0 failed\n")) << clean.out;
        }

        // Four bytes in the middle of block 37, behind the program's back.
        dd("if=/dev/urandom of=" + f + " bs=1 count=4 seek=" + std::to_string(37 * 65536 + 1000));
        // Block 37 starts at 37 * 65536 = 2424832 (0x250000), the offset the message must name.
        // The changed bytes lie 1000 bytes in, past the 40-byte header, so the checksum fails
        // rather than a header field.
        for (const std::vector<std::string> &order : {std::vector<std::string>{},
                                                      std::vector<std::string>{"--rand"}}) {
            std::vector<std::string> extra = engine;
            extra.insert(extra.end(), order.begin(), order.end());
            DpRun r = dp_run(dir, run_args(f, extra));
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            // A failed check withholds the result line, and the summary moves from standard output
            // to standard error.
            EXPECT_EQ(result_line(r.out), "") << r.out;
            EXPECT_TRUE(contains(r.err, "verify: " + f +
                                            ": block at offset 2424832 (0x250000): checksum 0x"))
                << r.err;
            // One report, with 64 blocks checked and 1 failed: the run goes on past the bad block,
            // and random order still comes to it exactly once.
            EXPECT_EQ(count_of(r.err, "verify: " + f + ": block at offset"), 1u) << r.err;
            EXPECT_TRUE(contains(r.err, "verify: 64 blocks checked, 1 failed\n")) << r.err;
            EXPECT_TRUE(contains(r.err, "test routine failed with code -18\n")) << r.err;
        }
    }
}

// Damages three blocks in three ways and expects a different message for each, since a header
// carries a magic, its offset and its block size.
TEST(E2eVerify, MisplacedAndForeignBlocksAreNamed) {
    ScratchDir dir;
    std::string f = dir.file("v");
    DpRun w = dp_run(dir, run_args(f, {"--write"}));
    ASSERT_EQ(w.status, 0) << w.out << w.err;
    // Block 5 copied over block 9 (a write that landed at the wrong place),
    // block 12 zeroed, block 20 of another size's run: every block is named,
    // and a timed run that reads them again names each one once.
    dd("if=" + f + " of=" + f + " bs=64k skip=5 seek=9 count=1");
    // seek counts in units of bs, so block 12 starts at 12 * 65536 = 786432 (0xc0000), where the
    // zeroed header no longer has its magic.
    dd("if=/dev/zero of=" + f + " bs=64k seek=12 count=1");
    // The second file covers the same 4 MiB with 128 blocks of 32k; --verify-later leaves out the
    // read-back, as just the written headers are needed here.
    ScratchDir other;
    std::string g = other.file("g");
    ASSERT_EQ(dp_run(other, {"-f", g, "-u", "4M", "-s", "32k", "--write", "--verify", "--reqs",
                             "128", "--verify-later"})
                  .status,
              0);
    // skip equals seek, so the 32k block that lands here carries the right offset for its place
    // and its size is what gives it away.
    dd("if=" + g + " of=" + f + " bs=64k skip=20 seek=20 count=1");
    for (const std::vector<std::string> &limit :
         {std::vector<std::string>{"--reqs", "64"}, std::vector<std::string>{"-l", "3"}}) {
        std::vector<std::string> args = {"-f", f, "-u", "4M", "-s", "64k", "--verify"};
        args.insert(args.end(), limit.begin(), limit.end());
        DpRun r = dp_run(dir, args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(result_line(r.out), "");
        EXPECT_TRUE(contains(r.err, "verify: " + f +
                                        ": block at offset 589824 (0x90000): offset 0x90000 "
                                        "expected, found the block of offset 0x50000 (run 0x"))
            << r.err;
        EXPECT_TRUE(contains(r.err, "verify: " + f +
                                        ": block at offset 786432 (0xc0000): block header "
                                        "expected (magic 0x31565044), found 0x00000000"))
            << r.err;
        EXPECT_TRUE(contains(r.err, "verify: " + f +
                                        ": block at offset 1310720 (0x140000): block size 65536 "
                                        "expected, found 32768"))
            << r.err;
        EXPECT_EQ(count_of(r.err, ": block at offset "), 3u) << r.err;
        // Three passes check 192 blocks and count 9 failures, yet each bad block is reported once,
        // hence the fixed 3 above.
        const int passes = limit[0] == "-l" ? 3 : 1;
        EXPECT_TRUE(contains(r.err, "verify: " + std::to_string(64 * passes) +
                                        " blocks checked, " + std::to_string(3 * passes) +
                                        " failed\n"))
            << r.err;
    }
}

TEST(E2eVerify, WriteRunReadsBackUnlessLater) {
    // The read-back is the write run's only reading of blocks: 64 positioned reads, none
    // with --verify-later (and none without --verify).
    struct Case {
        std::vector<std::string> extra;
        size_t preads;
        const char *summary;
    } cases[] = {
        {{"--verify"}, 64, "verify: 64 blocks checked, 0 failed\n"},
        {{"--verify", "--verify-later"},
         0,
         "verify: 64 blocks written with headers, to be checked by a read run\n"},
        {{}, 0, nullptr},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        std::string f = dir.file("v");
        std::string trace = dir.file("calls");
        // LeakSanitizer does not work under ptrace, which strace relies on, so leak checks are
        // off. -f follows threads and children, and -o keeps the trace apart from the program's
        // output.
        std::string cmd = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=pread64 -o " + trace +
                          " " + DP_BINARY + " -f " + f + " -u 4M -s 64k --reqs 64 --write";
        for (const std::string &x : c.extra) cmd += " " + x;
        ChildRun run = child_run({"/bin/sh", "-c", cmd + " 2>&1"});
        SCOPED_TRACE(cmd);
        ASSERT_EQ(run.status, 0) << run.out;
        const std::string &out = run.out;
        // Reads of one block (the process reads a few small files of its own).
        size_t block_reads = 0;
        // The text ", 65536, " matches the length argument: the offset is the last argument and is
        // followed by a parenthesis, so a read at offset 65536 is not counted by mistake.
        for (const std::string &line : lines_with(read_text(trace), "pread64("))
            block_reads += contains(line, ", 65536, ") ? 1 : 0;
        EXPECT_EQ(block_reads, c.preads);
        if (c.summary != nullptr)
            EXPECT_TRUE(contains(out, c.summary)) << out;
        else
            EXPECT_FALSE(contains(out, "verify")) << out;
    }
}

// Refused options end with status 1, where a failed check gives 2, and the run must stop before it
// makes the file. The cases share one path, so the check after each run also keeps the next one's
// start clean.
TEST(E2eVerify, UnverifiableRunsAreRefused) {
    ScratchDir dir;
    std::string f = dir.file("v");
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--verify-later"}, "--verify-later needs --verify\n"},
        {{"--verify", "-Z", "1"}, "--verify checks blocks at their file offsets: a compressed"},
        {{"--verify", "-R", f}, "--verify checks the blocks a run generates: a replay (-R)"},
        {{"--verify", "-i", "4"}, "mapped transfers (-i 4) copy through views of the file\n"},
        {{"--verify", "--write", "-X", "1048576"}, "--verify: the kick (-X) writes 4 KiB"},
        {{"--verify", "--cached", "-s", "32"},
         "--verify: a block (-s) of 32 bytes cannot hold its 40-byte header\n"},
        {{"--verify", "--rwmix", "50"}, "--verify: not with --rwmix PCT\n"},
        {{"--verify", "--rate-iops", "100"}, "--verify: not with --rate-iops N\n"},
        {{"--verify", "--repeat", "2"}, "--verify: not with --repeat N\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-f", f, "-u", "1M", "-t", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        DpRun r = dp_run(dir, args);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        // Both streams are searched, so the test does not depend on which one carries the message.
        EXPECT_TRUE(contains(r.out + r.err, c.message)) << r.out << r.err;
        EXPECT_FALSE(file_exists(f));
    }
}
