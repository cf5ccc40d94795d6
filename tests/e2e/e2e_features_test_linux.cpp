// The real binary with the options that change how requests run: failing
// requests, mapped transfers, replay of recorded requests, merging and
// compressed streams, their conflicts and their description in -a.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

// A recorded trace of the scenario tests.
std::string fixture(const char *name) {
    return std::string(DP_TEST_SRC_DIR) + "/../scenario/fixtures/" + name;
}

// One 64 KiB block as pattern 3 writes it: "data" and the sector's offset
// inside the block at the start of every 512-byte sector, zeros elsewhere.
std::string pattern3_block() {
    std::string b(65536, '\0');
    for (size_t o = 0; o < b.size(); o += 512) {
        std::memcpy(&b[o], "data", 4);
        for (int i = 0; i < 4; ++i) b[o + 4 + i] = (char)((o >> (8 * i)) & 0xff);
    }
    return b;
}

// Output and exit status of a shell command.
std::string shell(const std::string &cmd, int *status) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

}  // namespace

TEST(E2eFailedRun, AFailedRequestFailsTheRunWithoutAResult) {
    ScratchDir dir;
    // A stream of 16 blocks, read for two passes: the second pass finds its end.
    std::string z = dir.file("z");
    DpRun made =
        dp_run(dir, {"-f", z, "-Z", "1", "--write", "-u", "1M", "-s", "64k", "--reqs", "16"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    struct Case {
        std::vector<std::string> args;
        std::string error;  // the failed request's line
        const char *code;
    } cases[] = {
        {{"-f", "/dev/full", "--write", "--cached", "-u", "1M", "-s", "4k", "-t", "1"},
         "[-4] file write error: file: /dev/full; write offt: 0x0, size 0x1000  (errno=28: ",
         "-4"},
        // Two workers, each on its own device: both fail, the run fails once.
        {{"-f", "/dev/full,/dev/full", "-P", "2", "--write", "--cached", "-u", "1M", "-s", "4k",
          "-t", "1"},
         "[-4] file write error: file: /dev/full; write offt: 0x0",
         "-4"},
        {{"-f", z, "-Z", "1", "-u", "1M", "-s", "64k", "--reqs", "32"},
         "[-5] file read error: file: " + z + "; read offt: ",
         "-5"},
    };
    for (const Case &c : cases) {
        DpRun run = dp_run(dir, c.args);
        SCOPED_TRACE(c.args[1]);
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(std::string("test routine failed with code ") + c.code + "\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(result_line(run.out), "") << run.out;
    }
    // The same device without failing writes measures as usual.
    DpRun ok = dp_run(dir, {"-f", "/dev/null", "--write", "--cached", "--dull", "-u", "1M", "-s",
                            "4k", "--reqs", "64"});
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    EXPECT_NE(result_line(ok.out), "");
}

TEST(E2eMapped, WrittenThroughMappingsAndReadBack) {
    const std::string block = pattern3_block();
    for (int type : {4, 5, 6, 7, 8, 9}) {
        SCOPED_TRACE(type);
        ScratchDir dir;
        std::string f = dir.file("m");
        write_bytes(f, numbered_bytes(1 << 20));
        std::string t = std::to_string(type);
        DpRun w = dp_run(dir, {"-f", f, "-i", t, "--write", "-Y", "3", "-u", "1M", "-s", "64k",
                               "--reqs", "16", "-v"});
        ASSERT_EQ(w.status, 0) << w.out << w.err;
        // Type 8 maps only its reads; its writes are positioned.
        const char *wlabel = type == 8 ? "write:      " : "write mmap: ";
        EXPECT_EQ(count_of(w.out, wlabel), 16u) << w.out;
        std::string data = read_bytes(f);
        ASSERT_EQ(data.size(), 1048576u);
        for (size_t off = 0; off < data.size(); off += block.size())
            ASSERT_EQ(data.compare(off, block.size(), block), 0) << "block at " << off;

        DpRun r = dp_run(dir, {"-f", f, "-i", t, "-u", "1M", "-s", "64k", "--reqs", "16", "-v"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(count_of(r.out, "read mmap:  ") - count_of(r.out, " ERR"), 16u) << r.out;
        EXPECT_NE(result_line(r.out), "");
        EXPECT_EQ(read_bytes(f), data);
    }
}

TEST(E2eMapped, TaggedWritesFlushTheirView) {
    // The system calls the run makes, recorded: a flush after every write
    // writes the view out before it is released.
    ScratchDir dir;
    std::string trace = dir.file("calls");
    // LeakSanitizer cannot run under a tracer.
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=msync,fsync -o " + trace +
                      " " + DP_BINARY + " -f " + dir.file("m") +
                      " -i 4 --fsync -u 1M -s 64k --reqs 8 >/dev/null 2>&1";
    int status = -1;
    shell(cmd, &status);
    ASSERT_EQ(status, 0);
    std::string calls = read_text(trace);
    EXPECT_EQ(count_of(calls, "msync("), 8u) << calls;
    EXPECT_EQ(count_of(calls, ", MS_SYNC)"), 8u) << calls;
    // The flush of the file follows each one.
    EXPECT_GE(count_of(calls, "fsync("), 8u) << calls;
}

TEST(E2eReplay, RecordingsLeaveTheFileByteIdentical) {
    struct Case {
        const char *trace;
        std::vector<std::string> extra;
        size_t writes;  // per pass
    } cases[] = {
        // 100- and 512-byte requests: uncached handles refuse them.
        {"pio.trace", {"--cached"}, 7},
        {"dd_write.trace", {}, 8},
        {"dd_write.trace", {"--fsync"}, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace);
        ScratchDir dir;
        std::string f = dir.file("target.dat");
        std::string before = numbered_bytes(1 << 20);
        write_bytes(f, before);
        std::vector<std::string> args = {"-f", f, "-R", fixture(c.trace), "-l", "3", "-v"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        DpRun run = dp_run(dir, args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(result_line(run.out), "");
        // The writes ran, three passes of them.
        EXPECT_EQ(count_of(run.out, "write:      "), 3 * c.writes) << run.out;
        EXPECT_TRUE(read_bytes(f) == before);
    }
}

TEST(E2eReplay, UnusableRecordingsFailTheRun) {
    ScratchDir dir;
    std::string f = dir.file("target.dat");
    write_bytes(f, numbered_bytes(1 << 20));
    write_bytes(dir.file("empty.trace"), "");
    struct Case {
        std::string trace;
        std::string error;
    } cases[] = {
        // cp never seeks the file it writes: no request has an offset.
        {fixture("cp_sparse.trace"),
         "[-11] can't parse io requests from scenario file: " + fixture("cp_sparse.trace")},
        {dir.file("empty.trace"),
         "[-11] can't parse io requests from scenario file: " + dir.file("empty.trace")},
        {dir.file("missing.trace"), "[-1] file open/create error: " + dir.file("missing.trace")},
        // A read that ends past the end of the file.
        {fixture("pio_short.trace"), "[-9] existing file is too small for the test: " + f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace);
        DpRun run = dp_run(dir, {"-f", f, "-R", c.trace, "--cached", "-t", "1"});
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_EQ(result_line(run.out), "");
    }
    // The file to replay on must exist.
    DpRun run = dp_run(dir, {"-f", dir.file("nofile"), "-R", fixture("dd_write.trace"), "-t", "1"});
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(file_exists(dir.file("nofile")));
}

TEST(E2eReplay, RecordingsAReplayCannotHoldAreRefused) {
    ScratchDir dir;
    std::string f = dir.file("target.dat");
    const std::string before = numbered_bytes(1 << 20);
    write_bytes(f, before);
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string far = dir.file("far.trace");
    write_bytes(far,
                "lseek(3, 4611686018427387904, SEEK_SET) = 4611686018427387904\n"
                "write(3, \"\"..., 4096) = 4096\n");
    // One request more than a replay keeps; the last would not fit the file.
    std::string text;
    text.reserve(36u << 20);
    for (int i = 0; i < 1048576; i++) text += "pread64(3, \"\"..., 512, 4096) = 512\n";
    text += "pwrite64(3, \"\"..., 512, 1073741824) = 512\n";
    std::string longer = dir.file("long.trace");
    write_bytes(longer, text);
    text.clear();
    struct Case {
        std::string trace;
        std::string error;
    } cases[] = {
        // Neither ends: a FIFO waits for a writer, /dev/zero for a line.
        {fifo, fifo + " is not a regular file"},
        {"/dev/zero", "/dev/zero is not a regular file"},
        {far, far + " line 2: a request at byte 4611686018427387904, beyond the "
                    "4611686018427387904 bytes a replay addresses"},
        {longer, longer + " holds more than 1048576 requests, the most a replay keeps"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace);
        // A hang is a failure too, not a stuck test.
        ChildRun run = child_run({"/usr/bin/timeout", "120", dp_binary(), "-f", f, "-R", c.trace,
                                  "--cached", "--reqs", "1"},
                                 dir.path);
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_NE(run.err.find("[-11] can't parse io requests from scenario file: " + c.error),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(result_line(run.out), "");
    }
    EXPECT_TRUE(read_bytes(f) == before);
}

TEST(E2eReplay, CopiesThatCannotFitInMemoryAreRefusedBeforeAnyFile) {
    // 65536 protected writes of 1 GiB: 64 TiB of copies.
    ScratchDir dir;
    std::string text;
    for (int i = 0; i < 65536; i++) text += "pwrite64(3, \"\"..., 1073741824, 0) = 1073741824\n";
    std::string trace = dir.file("huge.trace");
    write_bytes(trace, text);
    std::string f = dir.file("never");
    DpRun run = dp_run(dir, {"-f", f, "-R", trace, "--cached", "--reqs", "1"});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    std::vector<std::string> lines = lines_with(run.err, "[-2] memory allocation error: ");
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_NE(lines[0].find("the replay of " + trace + " needs "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" for its requests and the original bytes under its writes (1 copy), "
                            "more than the "),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines_with(run.err, "file open/create error").size(), 0u) << run.err;
    EXPECT_FALSE(file_exists(f));
}

TEST(E2eReplay, ACachedRunCapturesThroughTheCache) {
    // The target's opens, recorded: a cached run opens it without O_DIRECT
    // for the capture as for its requests; an uncached one takes it for both.
    struct Case {
        const char *cache;
        bool direct;
    } cases[] = {{"--cached", false}, {"--uncached", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cache);
        ScratchDir dir;
        SKIP_UNLESS_DIRECT_IO(dir.path);
        std::string f = dir.file("target.dat");
        const std::string before = numbered_bytes(1 << 20);
        write_bytes(f, before);
        std::string calls = dir.file("calls");
        // LeakSanitizer cannot run under a tracer.
        std::string cmd = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=openat -o " + calls +
                          " " + DP_BINARY + " -f " + f + " -R " + fixture("dd_write.trace") + " " +
                          c.cache + " -l 1 >/dev/null 2>&1";
        int status = -1;
        shell(cmd, &status);
        ASSERT_EQ(status, 0);
        std::vector<std::string> opens = lines_with(read_text(calls), "\"" + f + "\"");
        ASSERT_GE(opens.size(), 2u) << read_text(calls);
        size_t direct = 0;
        for (const std::string &l : opens) direct += l.find("O_DIRECT") != std::string::npos;
        EXPECT_EQ(direct, c.direct ? opens.size() : 0u) << read_text(calls);
        EXPECT_TRUE(read_bytes(f) == before);
    }
}

TEST(E2eReplay, MergedRunListsTheMergedRequests) {
    // Eight contiguous 4 KiB writes at 256 KiB: merged up to the block size.
    struct Case {
        std::vector<std::string> merge;
        size_t merges;
        const char *listed;  // the request line of one pass
        size_t per_pass;
    } cases[] = {
        {{}, 0, "write:           4 KB      1000 @     40000 fd ", 8},
        {{"-G", "-s", "32k"}, 7, "write:          32 KB      8000 @     40000 fd ", 1},
        {{"-G", "-s", "16k"}, 6, "write:          16 KB      4000 @     44000 fd ", 2},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        std::string f = dir.file("target.dat");
        std::string before = numbered_bytes(1 << 20);
        write_bytes(f, before);
        std::vector<std::string> args = {"-f", f, "-R", fixture("dd_write.trace"), "-l", "2", "-v"};
        args.insert(args.end(), c.merge.begin(), c.merge.end());
        DpRun run = dp_run(dir, args);
        SCOPED_TRACE(args.back());
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(lines_with(run.out, "merge: ").size(), c.merges) << run.out;
        // The recording, not the range a replay is given, is what the file is prepared for.
        EXPECT_EQ(count_of(run.out, ":  preparing file " + f + " for the requests recorded in " +
                                        fixture("dd_write.trace") + "\n"),
                  1u)
            << run.out;
        EXPECT_EQ(count_of(run.out, "write:      "), 2 * c.per_pass) << run.out;
        EXPECT_EQ(count_of(run.out, c.listed), 2u) << run.out;
        EXPECT_TRUE(read_bytes(f) == before);
    }
}

TEST(E2eCompressed, WriteLeavesOneGzipStreamThatReadsBack) {
    ScratchDir dir;
    std::string z = dir.file("z");
    DpRun w = dp_run(dir, {"-f", z, "-Z", "6", "-z", "1", "--write", "-Y", "3", "-u", "1M", "-s",
                           "64k", "--reqs", "16"});
    ASSERT_EQ(w.status, 0) << w.out << w.err;
    int status = -1;
    shell("gzip -t " + z + " 2>&1", &status);
    EXPECT_EQ(status, 0) << "gzip -t refuses the file";
    // Exactly what the run wrote, nothing trailing it.
    std::string data = shell("gzip -dc " + z, &status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(data.size(), 1048576u);
    const std::string block = pattern3_block();
    for (size_t off = 0; off < data.size(); off += block.size())
        ASSERT_EQ(data.compare(off, block.size(), block), 0) << "block at " << off;

    // Random blocks do not shrink, so the stream is longer than the range it
    // holds and a read test of that range takes it.
    std::string r = dir.file("r");
    w = dp_run(dir, {"-f", r, "-Z", "1", "--write", "-u", "1M", "-s", "64k", "--reqs", "16"});
    ASSERT_EQ(w.status, 0) << w.out << w.err;
    shell("gzip -t " + r + " 2>&1", &status);
    EXPECT_EQ(status, 0);
    DpRun back = dp_run(dir, {"-f", r, "-Z", "1", "-u", "1M", "-s", "64k", "--reqs", "16", "-v"});
    ASSERT_EQ(back.status, 0) << back.out << back.err;
    EXPECT_EQ(count_of(back.out, "gzread:     "), 16u);
    EXPECT_NE(result_line(back.out), "");

    // An existing file is written over from its start and never shortened.
    std::string old = dir.file("old");
    write_bytes(old, std::string(3 << 20, 'o'));
    w = dp_run(
        dir, {"-f", old, "-Z", "6", "--write", "-Y", "3", "-u", "1M", "-s", "64k", "--reqs", "16"});
    ASSERT_EQ(w.status, 0) << w.out << w.err;
    std::string after = read_bytes(old);
    ASSERT_EQ(after.size(), (size_t)3 << 20);
    EXPECT_EQ(after.compare(0, 2, "\x1f\x8b"), 0);
    EXPECT_EQ(after.back(), 'o');
}

TEST(E2eCompressed, ReadNeedsAnExistingGzipStream) {
    ScratchDir dir;
    // Plain data long enough for the run: zlib would hand it through as it is.
    std::string plain = dir.file("plain");
    write_bytes(plain, numbered_bytes(4 << 20));
    struct Case {
        std::string file;
        std::string error;
    } cases[] = {
        {plain, "[-13] zlib error: not a gzip stream: " + plain + "\n"},
        {dir.file("missing"), "[-1] file open/create error: " + dir.file("missing") + " (errno="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        DpRun run = dp_run(dir, {"-f", c.file, "-Z", "1", "-u", "4M", "-s", "64k", "--reqs", "16"});
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_EQ(result_line(run.out), "") << run.out;
    }
    // Refused before anything was made, and the plain file is as it was.
    EXPECT_FALSE(file_exists(dir.file("missing")));
    EXPECT_TRUE(read_bytes(plain) == numbered_bytes(4 << 20));
}

TEST(E2eOptions, ConflictsAreCommandLineErrors) {
    ScratchDir dir;
    std::string f = dir.file("c");
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-G"}, "-G merges replayed requests: it needs -R FILE"},
        {{"-R", fixture("dd_write.trace"), "-Z", "6"}, "-Z does not apply to a replay (-R)"},
        {{"-R", fixture("dd_write.trace"), "-i", "4"}, "-i 4 does not apply"},
        {{"-R", fixture("dd_write.trace"), "--rand"}, "--rand does not apply"},
        {{"-z", "1"}, "-z VAL is the strategy of compressed streams: it needs -Z LVL"},
        {{"-Z", "10"}, "-Z LVL takes a zlib level from 1 to 9"},
        {{"-Z", "-1"}, "-Z LVL takes a zlib level from 1 to 9"},
        {{"-Z", "6", "-z", "5"}, "-z VAL takes a zlib strategy from 0 to 4"},
        {{"-Z", "6", "-i", "3"}, "-Z reads and writes one stream from its start (-i 1): -i 3 does"},
        // Numbers that name no type run as -i 1 does, but are not -i 1.
        {{"-Z", "6", "-i", "12"}, "(-i 1): -i 12 does not apply"},
        {{"-Z", "6", "-i", "-1"}, "(-i 1): -i -1 does not apply"},
        {{"-R", fixture("dd_write.trace"), "-i", "12"}, "-i 12 does not apply"},
        {{"-Z", "6", "--aio"}, "--aio, -i 2 does not apply"},
        {{"-Z", "6", "-i", "1", "--aio-threaded", "2"}, "cannot be shared by --aio-threaded"},
        {{"-Z", "6", "--rand"}, "--rand does not apply"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-f", f, "-u", "1M", "-t", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        DpRun run = dp_run(dir, args);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Usage:\n"), std::string::npos);
        EXPECT_FALSE(file_exists(f));  // refused before any file is touched
    }
}

TEST(E2eOptions, AboutDescribesHowRequestsRun) {
    ScratchDir dir;
    std::string trace = fixture("dd_write.trace");
    struct Case {
        std::vector<std::string> args;
        std::string line;     // the second testcase line after its 13 blanks
        bool replay = false;  // the first line says what a replay opens
    } cases[] = {
        {{"-i", "4", "--iops"}, "cached sequential read by 4KB blocks via mmap by chunks"},
        {{"-i", "6", "--rand", "--write", "-s", "8k"},
         "cached random write by 8KB blocks via mmap +madv(MADV_RANDOM)"},
        {{"-i", "7", "--iops"},
         "cached sequential read by 4KB blocks via mmap +madv(MADV_SEQUENTIAL) "
         "+madv(MADV_DONTNEED)"},
        {{"-i", "8", "--iops"},
         "uncached sequential read by 4KB blocks via pread +madv(MADV_DONTNEED)"},
        {{"-i", "8", "--fsync"},
         "uncached sequential write by 4KB blocks + fsync after every write"},
        {{"-Z", "6", "-z", "1", "--write", "-s", "64k"},
         "cached sequential write by 64KB blocks as one zlib stream (level 6, strategy 1)"},
        {{"-R", trace},
         "uncached replay of the requests recorded in " + trace + ", file contents kept",
         true},
        {{"-R", trace, "-G", "--cached", "--fsync", "-q", "4"},
         "cached replay of the requests recorded in " + trace +
             ", file contents kept, adjacent requests merged + fsync after every 4 writes",
         true},
        {{"-i", "9", "--write", "--iops"},
         "cached sequential write by 4KB blocks via mmap by chunks"},
        {{"-i", "11", "--iops"},
         "uncached sequential read by 4KB blocks via pread +madv(MADV_DONTNEED)"},
        // Without these options the line is as it always was.
        {{"-i", "1", "--iops"}, "uncached sequential read by 4KB blocks"},
        {{"-i", "12", "--iops"}, "uncached sequential read by 4KB blocks"},
        {{"-i", "-1", "--iops"}, "uncached sequential read by 4KB blocks"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-a", "-f", dir.file("x")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        DpRun run = dp_run(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("\n             " + c.line + "\n"), std::string::npos) << run.out;
        // A replay creates nothing and covers what was recorded, whatever -u says.
        std::string opens =
            c.replay ? "open 1 existing file(s)" : "create/open 1 file(s) of total size 2048.00 MB";
        std::string first =
            "Testcase:    " + opens + " named " + dir.file("x") + ", start 1 thread(s) and do\n";
        EXPECT_NE(run.out.find(first), std::string::npos) << run.out;
    }
}

TEST(E2eWriteThrough, UncachedOpensLeaveOutWriteThroughOnlyWhenAsked) {
    // The test file's opens, recorded: every uncached one bypasses the cache
    // (O_DIRECT) and, unless --no-write-through, writes through (O_DSYNC);
    // the asynchronous engines transfer on the same handles.
    struct Case {
        std::vector<std::string> args;
        bool dsync;
    } cases[] = {
        {{}, true},
        {{"--write"}, true},
        {{"--no-write-through"}, false},
        {{"--write", "--no-write-through"}, false},
        {{"--write", "--rand", "--no-write-through", "--aio", "-q", "4"}, false},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args) shown += " " + a;
        SCOPED_TRACE(shown);
        ScratchDir dir;
        SKIP_UNLESS_DIRECT_IO(dir.path);
        std::string f = dir.file("t.dat");
        std::string calls = dir.file("calls");
        // LeakSanitizer cannot run under a tracer.
        std::string cmd = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=openat -o " + calls +
                          " " + DP_BINARY + " -f " + f + " -u 1M -s 64k --reqs 16" + shown +
                          " >/dev/null 2>&1";
        int status = -1;
        shell(cmd, &status);
        ASSERT_EQ(status, 0);
        std::vector<std::string> opens = lines_with(read_text(calls), "\"" + f + "\"");
        ASSERT_GE(opens.size(), 2u) << read_text(calls);  // the missing file, then its creation
        for (const std::string &l : opens) {
            EXPECT_NE(l.find("O_DIRECT"), std::string::npos) << l;
            EXPECT_EQ(l.find("O_DSYNC") != std::string::npos, c.dsync) << l;
        }
        EXPECT_EQ(read_bytes(f).size(), 1048576u);
    }
}
