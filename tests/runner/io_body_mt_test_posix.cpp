// The I/O test body on a real file: request delays taken out of the measured
// time, warm-up counts subtracted, and a failing request ending only its
// worker and failing the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "support/scratch.h"
#include "harness/runner.h"
#include "harness/test_params.h"
#include "io/io.h"
#include "sysinfo/sysinfo.h"

// Workers report errors at the same time: the sink serialises them.
static std::string errors;
static std::mutex errors_lock;
static void error_sink(const char *text) {
    std::lock_guard<std::mutex> hold(errors_lock);
    errors += text;
}

class IoBodyTest : public testing::Test {
   protected:
    void SetUp() override {
        dir = make_scratch_dir();
        ASSERT_FALSE(dir.empty());
        file = dir + "/data";
        errors.clear();
        params.workers = 1;
        params.title = "diskpulse";
        params.error_sink = error_sink;
        io.file_name = file.c_str();
        io.range_limit = 1 << 20;
        io.file_count = 1;
        io.engine_count = 1;
        io.no_sync = 1;
        io.config.cache_mode = IO_CACHE_ALL;
    }
    void TearDown() override {
        sysinfo_free(&params.machine);
        std::filesystem::remove_all(dir);
    }
    int run(uint64_t block, IoKind kind = IO_KIND_SEQ_READ) {
        return io_test_body(&params, &io, block, kind, IO_SYNC_NONE, &bytes, &requests, &flushes);
    }
    std::string dir, file;
    TestParams params{};
    IoParams io{};
    uint64_t bytes = 0;
    int32_t requests = 0;
    int32_t flushes = 0;
};

TEST_F(IoBodyTest, RequestDelaysAreTakenOutOfTheMeasuredTime) {
    io.max_reqs = 10;
    io.req_delay_ms = 50;
    params.loops = 1;
    ASSERT_EQ(run(65536), 0) << errors;
    EXPECT_EQ(requests, 10);
    EXPECT_EQ(bytes, 10u * 65536u);
    // Ten sleeps of 50 ms: the wall time holds them, the measured time not.
    EXPECT_GE(params.wall_time_sec, 0.5f);
    EXPECT_LT(params.time_sec, params.wall_time_sec - 0.45f);
    EXPECT_GT(params.time_sec, 0.0f);
}

TEST_F(IoBodyTest, WarmupCountsAreSubtracted) {
    // One pass over the 16 blocks per phase: the warm-up runs by loops too.
    io.warmup_sec = 1;
    params.loops = 1;
    ASSERT_EQ(run(65536), 0) << errors;
    EXPECT_EQ(requests, 16);
    EXPECT_EQ(bytes, 1u << 20);
    EXPECT_EQ(flushes, 0);
    EXPECT_EQ(params.wall_time_sec, 0.0f);  // nobody slept
}

TEST_F(IoBodyTest, FailingRequestEndsItsWorkerAndFailsTheRun) {
    // Every write to /dev/full fails (no space left): each of the two workers
    // gets its own.
    io.file_name = "/dev/full,/dev/full";
    io.dull = 1;
    io.engine_count = 2;
    io.file_count = 2;
    params.workers = 2;
    params.duration_sec = 30;  // the failures end the workers long before
    EXPECT_EQ(run(65536, IO_KIND_SEQ_WRITE), IO_ERR_WRITE) << errors;
    EXPECT_EQ(requests, 0);  // no counts come back from a failed run
    EXPECT_LT(params.time_sec, 10.0f);
    EXPECT_NE(errors.find("[-4] file write error: file: /dev/full; write offt: 0x0"),
              std::string::npos)
        << errors;
    // One failure per worker: each stopped at its own, and not before it.
    size_t lines = 0;
    for (size_t at = errors.find("[-4] "); at != std::string::npos;
         at = errors.find("[-4] ", at + 1))
        lines++;
    EXPECT_EQ(lines, 2u) << errors;
}
