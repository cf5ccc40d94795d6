// The real binary on real files: measured time, warm-up, request limits over
// several workers and CPU binding.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

// Reads the time, rate and unit back out of the run's result line. The check is an EXPECT because
// gtest's ASSERT macros need a function returning void, so after a parse failure the caller still
// goes on with whatever values are left.
static double result_time(const DpRun &run, double *rate, std::string *unit) {
    double t = -1;
    EXPECT_TRUE(parse_result(result_line(run.out), &t, rate, unit)) << run.out << run.err;
    return t;
}

// "[iodbg] thread 0x1a2b    :  read: ..." -> "0x1a2b"
static std::string iodbg_thread(const std::string &line) {
    size_t at = line.find("thread ");
    // Lines without a thread field all share the empty key, so in a per-thread map they would
    // count as one extra thread.
    if (at == std::string::npos) return "";
    // The 7 is the length of "thread ", so the search starts at the id itself. The id ends at a
    // space or a colon, whichever comes first.
    size_t end = line.find_first_of(" :", at + 7);
    return line.substr(at + 7, end - at - 7);
}

TEST(E2eTiming, TwoSecondRunReportsTwoSeconds) {
    ScratchDir dir;
    DpRun run = dp_run(dir, {"-f", dir.file("t"), "-u", "32M", "-s", "1M", "-t", "2"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    double rate = 0;
    std::string unit;
    double t = result_time(run, &rate, &unit);
    EXPECT_GE(t, 2.0);
    // The lower bound is strict because the deadline must not cut the run short; the 0.2 seconds
    // above it leave room for requests still in progress when time is up.
    EXPECT_LE(t, 2.2);
    EXPECT_EQ(unit, "MB/s");
    EXPECT_GT(rate, 0.0);
}

TEST(E2eTiming, WarmupCountsAreNotReported) {
    ScratchDir dir;
    // -v prints a line for each request, which lets the test count requests independently of the
    // result line.
    DpRun run = dp_run(
        dir, {"-f", dir.file("w"), "-u", "32M", "-s", "1M", "--iops", "-T", "1", "-t", "1", "-v"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // Requests done before and after the measured phase starts.
    size_t start = run.out.find("starting test...");
    size_t end = run.out.find("test complete");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    ASSERT_NE(run.out.find("warming up for 1 sec..."), std::string::npos);
    // The "starting test..." message divides the output: reads before it belong to the warm-up,
    // reads between it and "test complete" to the measured phase.
    size_t warm = lines_with(run.out.substr(0, start), "read: ").size();
    size_t measured = lines_with(run.out.substr(start, end - start), "read: ").size();
    ASSERT_GT(warm, 0u);
    ASSERT_GT(measured, 0u);
    // Two phases, each with its own timer.
    EXPECT_EQ(lines_with(run.out, "start test timer").size(), 2u);

    double rate = 0;
    std::string unit;
    double t = result_time(run, &rate, &unit);
    EXPECT_GE(t, 1.0);
    EXPECT_LT(t, 1.3);
    // Rate times time gives back the request count. The slack covers rounding in the printed
    // figures: with 5000 measured reads it is 0.5 + 0.5 = 1 request, so counting the warm-up reads
    // as well would show.
    EXPECT_NEAR(rate * t, (double)measured, 0.5 + measured * 0.0001);
}

TEST(E2eLimits, HundredRequestsOverFourWorkersEndByThemselves) {
    ScratchDir dir;
    DpRun run = dp_run(dir, {"-f", dir.file("r"), "-u", "16M", "--iops", "--reqs", "100", "-P", "4",
                             "-t", "30", "-v"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_LT(run.seconds, 20.0);  // not the 30-second deadline: no deadline at all
    std::map<std::string, int> per_thread;
    for (const std::string &line : lines_with(run.out, "read: ")) per_thread[iodbg_thread(line)]++;
    ASSERT_EQ(per_thread.size(), 4u) << run.out;
    // 100 requests over 4 workers divide evenly, so each thread must do exactly 25.
    for (const auto &[thread, n] : per_thread) EXPECT_EQ(n, 25) << thread;
    double rate = 0;
    std::string unit;
    double t = result_time(run, &rate, &unit);
    EXPECT_NEAR(rate * t, 100.0, 0.05);
    // Each worker ends after its 25 requests, long before a pass of 1024.
    EXPECT_EQ(lines_with(run.out, "worker complete.  score: 0;  loops: 0").size(), 4u);
}

// --reqs N is N requests in all, however it divides over the workers:
// the remainder is spread too, and fewer requests than workers leave some
// workers without any.
TEST(E2eLimits, RequestLimitIsSpreadOverTheWorkers) {
    // The rows cover fewer requests than workers (8 and 7, 2 and 1), an uneven split (4 and 10, 3
    // and 8) and one request each (3 and 3).
    struct Row {
        int workers;
        int reqs;
    } rows[] = {{8, 7}, {4, 10}, {3, 3}, {2, 1}, {3, 8}};
    for (const Row &r : rows) {
        SCOPED_TRACE("-P " + std::to_string(r.workers) + " --reqs " + std::to_string(r.reqs));
        ScratchDir dir;
        DpRun run =
            dp_run(dir, {"-f", dir.file("r"), "-u", "1M", "--iops", "--cached", "-P",
                         std::to_string(r.workers), "--reqs", std::to_string(r.reqs), "-v"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        std::map<std::string, int> per_thread;
        for (const std::string &line : lines_with(run.out, "read: "))
            per_thread[iodbg_thread(line)]++;
        int total = 0;
        for (const auto &[thread, n] : per_thread) {
            total += n;
            // No worker may exceed the rounded-down share plus one: 10 requests over 4 workers
            // give 10 / 4 + 1 = 3.
            EXPECT_LE(n, r.reqs / r.workers + 1) << thread;
        }
        EXPECT_EQ(total, r.reqs);
        // Only threads that did a read appear in the map, so 8 workers with 7 requests must show 7
        // threads.
        EXPECT_EQ((int)per_thread.size(), std::min(r.workers, r.reqs));
    }
}

// A warm-up does not spend the request limit: on every engine the measured
// phase does exactly N requests after the warm-up.
TEST(E2eLimits, WarmupLeavesTheRequestLimitToTheMeasuredPhase) {
    const std::vector<std::vector<std::string>> engines = {
        {}, {"--aio"}, {"--aio-threaded", "2"}, {"-i", "4"}, {"-i", "8"}, {"-P", "2"}};
    for (const std::vector<std::string> &engine : engines) {
        std::string name;
        for (const std::string &a : engine) name += a + " ";
        SCOPED_TRACE("engine: " + name);
        ScratchDir dir;
        std::vector<std::string> args = {"-f",     dir.file("w"), "-u", "1M", "--iops", "--cached",
                                         "--reqs", "24",          "-T", "1",  "-v"};
        args.insert(args.end(), engine.begin(), engine.end());
        DpRun run = dp_run(dir, args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        ASSERT_NE(run.out.find("warming up for 1 sec..."), std::string::npos) << run.out;
        double rate = 0;
        std::string unit;
        double t = result_time(run, &rate, &unit);
        EXPECT_EQ(unit, "iops");
        // The tolerance is far below one request, so a single warm-up read counted in, or one
        // measured read missing, fails the check.
        EXPECT_NEAR(rate * t, 24.0, 0.05);
    }
}

TEST(E2eLimits, NoTimeLimitWithRequestLimitEnds) {
    ScratchDir dir;
    // With -t 0 there is no deadline, so the 40 requests are what ends the run.
    DpRun run = dp_run(dir, {"-f", dir.file("z"), "-u", "4M", "--iops", "-t", "0", "--reqs", "40"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    double rate = 0;
    std::string unit;
    double t = result_time(run, &rate, &unit);
    EXPECT_GT(t, 0.0);
    EXPECT_NEAR(rate * t, 40.0, 0.05);
}

TEST(E2eBinding, BothWorkersBoundToCpuZero) {
    ScratchDir dir;
    DpRun run = dp_run(dir, {"-f", dir.file("b"), "-u", "8M", "-s", "1M", "--reqs", "8", "-b",
                             "0x1", "-P", "2", "-v"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(lines_with(run.out, "thread #0 bound to to CPU #0").size(), 1u) << run.out;
    EXPECT_EQ(lines_with(run.out, "thread #1 bound to to CPU #0").size(), 1u) << run.out;
    // Each binding line comes from the worker itself, before it starts.
    for (int i = 0; i < 2; ++i) {
        std::string n = std::to_string(i);
        size_t bound = run.out.find("thread #" + n + " bound to to CPU #0");
        size_t starting = run.out.find("thread #" + n + " starting worker...");
        // Without this check a missing start line would give npos, and the comparison below would
        // pass for any binding line found.
        ASSERT_NE(starting, std::string::npos);
        EXPECT_LT(bound, starting);
    }
    EXPECT_NE(result_line(run.out), "");
}

TEST(E2eBinding, MaskOfMissingCpusFailsTheWorkersAndThePhaseEnds) {
    // Bit 31 is the only one set in the mask 0x80000000, so the test needs a machine without a CPU
    // 31.
    if (std::thread::hardware_concurrency() >= 32) GTEST_SKIP() << "CPU 31 exists here";
    ScratchDir dir;
    DpRun run = dp_run(dir, {"-f", dir.file("m"), "-u", "8M", "-s", "1M", "-t", "3", "-b",
                             "0x80000000", "-P", "2"});
    // The phase completes without I/O: a zero rate, not a hang.
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(lines_with(run.out, "thread affinity to CPU #31 failed").size(), 2u) << run.out;
    EXPECT_LT(run.seconds, 20.0);
    // Starts at -1 so that the zero expected below has to come from the result line.
    double rate = -1;
    std::string unit;
    result_time(run, &rate, &unit);
    EXPECT_EQ(rate, 0.0);
}

TEST(E2eTiming, WaitKeepsTheProcessAfterTheResult) {
    ScratchDir dir;
    DpRun run =
        dp_run(dir, {"-f", dir.file("wait"), "-u", "4M", "--iops", "--reqs", "8", "--wait", "2"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(result_line(run.out), "");
    // Eight requests set no minimum duration of their own, so the two seconds have to come from
    // --wait.
    EXPECT_GE(run.seconds, 2.0);
}
