// --aio and --aio-threaded through the real binary: block devices, cached
// files, and a kernel that refuses io_uring.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "aio/aio_support.h"

namespace {

bool contains(const std::string &text, const std::string &needle) {
    return text.find(needle) != std::string::npos;
}

// Every byte of the content equals value.
bool all_bytes(const std::vector<unsigned char> &data, unsigned char value) {
    for (unsigned char c : data)
        if (c != value) return false;
    return !data.empty();
}

// Shuffled writes over a small loop device, 16 passes (a count, not a time,
// so that a slow machine writes as much): every block is written many times
// over, so the whole device ends up holding the fill pattern (-Y 2: bytes
// 0x11; -Y 1: zeros), whichever engine ran.
TEST(AioCli, ShuffledWritesCoverALoopDevice) {
    ScratchDir dir;
    const std::string backing = dir.file("disk.img");
    make_file(backing, 2 << 20, 0x5a);
    LoopDevice loop(backing);
    ASSERT_FALSE(loop.name.empty()) << "losetup failed";

    struct Case {
        std::vector<std::string> mode;
        const char *pattern;
        unsigned char value;
    };
    const Case cases[] = {
        {{"--aio"}, "2", 0x11},
        {{"--aio", "-q", "5", "--cached"}, "1", 0x00},
        {{"--aio-threaded", "4"}, "2", 0x11},
        {{"--aio-threaded", "1", "--cached"}, "1", 0x00},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {DP_BINARY, "-f",   loop.name, "-u",     "2M",
                                         "-s",      "4096", "--write", "--rand", "-l",
                                         "16",      "-Y",   c.pattern};
        argv.insert(argv.end(), c.mode.begin(), c.mode.end());
        std::string label;
        for (const std::string &a : c.mode) label += a + " ";
        SCOPED_TRACE(label);
        ChildRun r = child_run(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "MB/s;")) << r.out;
        std::vector<unsigned char> dev = read_file(loop.name);
        EXPECT_EQ(dev.size(), (size_t)(2 << 20));
        EXPECT_TRUE(all_bytes(dev, c.value));
    }
}

// Reads through both engines with a request limit: the limit, not the 30
// seconds, ends the run, and the file is left as it was.
TEST(AioCli, RequestLimitEndsTheRun) {
    ScratchDir dir;
    const std::string f = dir.file("data");
    make_file(f, 4 << 20, 0x22);
    for (const char *mode : {"--aio", "--aio-threaded"}) {
        std::vector<std::string> argv = {DP_BINARY, "-f",     f,        "-u",  "4M", "-s", "4096",
                                         "--rand",  "--iops", "--reqs", "100", "-t", "30", mode};
        if (std::string(mode) == "--aio-threaded") argv.push_back("2");
        auto t0 = std::chrono::steady_clock::now();
        ChildRun r = child_run(argv);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(took, 20.0) << mode;
        EXPECT_EQ(r.status, 0) << mode << ": " << r.err;
        EXPECT_TRUE(contains(r.out, "iops;")) << mode << ": " << r.out;
        EXPECT_EQ(r.err, "") << mode;
    }
    EXPECT_TRUE(all_bytes(read_file(f), 0x22));  // reads left the file alone
}

// A kernel that refuses io_uring (no such call, or a sandbox that forbids
// it): --aio says so in one line, however many engines, and runs on libaio;
// an engine named with --engine fails the set-up with the engine's line and
// the system's text; another refusal is no reason to switch; the
// worker-thread engine does not need io_uring.
TEST(AioCli, KernelRefusingIoUring) {
    ScratchDir dir;
    const std::string f = dir.file("data");
    make_file(f, 1 << 20, 0);
    const std::string wrap = std::string(DP_PROG_DIR) + "/prog_no_uring";
    for (int err : {EPERM, ENOSYS}) {
        const std::string code = std::to_string(err) + ": " + strerror(err);
        ChildRun r = child_run({wrap, std::to_string(err), DP_BINARY, "-f", f, "-u", "1M", "-s",
                                "4096", "--aio", "-p", "2", "-t", "1"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "time:")) << r.out;
        EXPECT_EQ(r.err, "io_uring is not available (errno=" + code + "): running on libaio\n");

        r = child_run({wrap, std::to_string(err), DP_BINARY, "-f", f, "-u", "1M", "-s", "4096",
                       "--aio", "-t", "1", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "\"engine\": \"libaio\"")) << r.out;

        r = child_run({wrap, std::to_string(err), DP_BINARY, "-f", f, "-u", "1M", "-s", "4096",
                       "--engine", "io_uring", "-t", "1"});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(contains(
            r.err, "[-17] async i/o error: failed to init async i/o engine (errno=" + code + ")"))
            << r.err;
        EXPECT_FALSE(contains(r.out, "time:")) << r.out;
    }
    ChildRun r = child_run({wrap, std::to_string(EACCES), DP_BINARY, "-f", f, "-u", "1M", "-s",
                            "4096", "--aio", "-t", "1"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(contains(r.err, "running on libaio")) << r.err;
    r = child_run({wrap, std::to_string(EPERM), DP_BINARY, "-f", f, "-u", "1M", "-s", "4096",
                   "--aio-threaded", "2", "-t", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "time:")) << r.out;
}

// The seconds of a result line ("time: 1.234 sec; ..."); -1 without one.
double result_seconds(const std::string &out) {
    size_t at = out.find("time: ");
    return at == std::string::npos ? -1.0 : std::stod(out.substr(at + 6));
}

// A queue far deeper than the file has blocks: 4096 reads of 16 MiB over 4
// blocks, on every engine that keeps requests in flight. The deadline ends
// the run within moments (what is in flight is cancelled, not waited for),
// and so does an interrupt; -q says in one line that it repeats blocks.
// Bounds are generous: uncancelled, the run takes half a minute.
TEST(AioCli, DeepQueueEndsAtDeadlineAndInterrupt) {
    ScratchDir dir;
    SKIP_UNLESS_DIRECT_IO(dir.path);
    const std::string f = dir.file("data");
    make_file(f, 64 << 20, 0x5a);
    const std::vector<std::vector<std::string>> engines = {
        {"--aio"}, {"--engine", "libaio"}, {"--aio-threaded", "4"}};
    for (const auto &engine : engines) {
        const std::string name = engine.back();
        std::vector<std::string> argv = {DP_BINARY, "-f", f, "-u", "64M", "-q", "4096"};
        argv.insert(argv.end(), engine.begin(), engine.end());
        std::vector<std::string> timed = argv;
        timed.insert(timed.end(), {"-t", "1"});
        ChildRun r = child_run(timed);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        double measured = result_seconds(r.out);
        EXPECT_GT(measured, 0.9) << name << ": " << r.out;
        EXPECT_LT(measured, 8.0) << name << ": " << r.out;
        EXPECT_LT(r.seconds, 15.0) << name;
        EXPECT_EQ(r.err,
                  "warning: -q 4096 is deeper than the 4 blocks of 16384KB in each thread's range: "
                  "the queue keeps the same blocks in flight more than once\n")
            << name;

        std::vector<std::string> endless = argv;
        endless.insert(endless.end(), {"-t", "120", "-U"});
        Child c = child_start(endless);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        auto t0 = std::chrono::steady_clock::now();
        child_signal(c, SIGTERM);
        r = child_wait(c);
        double answered =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(r.status, 255) << name << ": " << r.err;
        EXPECT_LT(answered, 8.0) << name;
        EXPECT_FALSE(contains(r.out, "time:")) << name << ": " << r.out;
        struct stat st;
        EXPECT_EQ(stat(f.c_str(), &st), 0) << name;  // not the run's to remove
    }
}

}  // namespace
