// Threads: the background flush thread, and several engines run at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "io_support.h"

TEST(IoFsyncThread, FlushesDirtyFilesAndStopsBeforeClose) {
    ScratchDir dir;
    IoEngineConfig cfg = test_config(dir.file("bg"), IO_KIND_SEQ_WRITE);
    cfg.fsync_thread_ms = 5;
    cfg.verbosity = 1;
    cfg.range_end = cfg.total_size = 65536;
    IoEngineArray a = {};
    testing::internal::CaptureStdout();
    int rc = make_engine(&a, cfg);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    // The period goes where the debug lines go, beside the fsync lines.
    EXPECT_EQ(out, "");
    std::vector<std::string> lines = debug_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("async: 5")), 1);
    IoEngine *e = &a.engines[0];
    ASSERT_TRUE(e->fsync_running);
    const std::string fsync_line = "fsync fd " + std::to_string(io_fd(e->parts[0].handle));

    auto flushed = [&] {
        std::vector<std::string> l = debug_lines();
        return std::count(l.begin(), l.end(), fsync_line);
    };
    // Each write marks the file dirty; the thread flushes and clears it.
    for (int i = 0; i < 3; i++) {
        long before = flushed();
        io_req *r = io_next_req(e);
        ASSERT_EQ(io_do_req(e, r), 0);
        io_next_req(e);  // void partner
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (flushed() == before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GT(flushed(), before)
            << "write " << i << ": " << ::testing::PrintToString(debug_lines());
    }
    std::vector<std::string> l = debug_lines();
    EXPECT_NE(std::find(l.begin(), l.end(), "async_fsync_thread started\n"), l.end());

    io_engines_destroy(&a);
    EXPECT_EQ(a.count, 0);
}

// Runs `workers` threads, each taking its engine from the array and walking it
// until it has done `per_worker` valid requests; returns each worker's result.
static std::vector<int> walk_in_threads(IoEngineArray *a, int workers, int per_worker,
                                        bool finish) {
    std::vector<int> results((size_t)workers, -1);
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; w++) {
        threads.emplace_back([&, w] {
            IoEngine *e = io_engine_for_worker(a, workers, w, nullptr);
            int done = 0, rc = 0;
            while (done < per_worker && rc == 0) {
                io_req *r = io_next_req(e);
                if (!r) {
                    rc = -100;
                    break;
                }
                rc = io_do_req(e, r);
                if (r->flags & REQ_VALID) done++;
            }
            if (rc == 0 && finish) rc = io_engine_finish(e);
            results[(size_t)w] = rc;
        });
    }
    for (std::thread &t : threads) t.join();
    return results;
}

TEST(IoEngines, SeveralEnginesAtOnce) {
    ScratchDir dir;
    IoEngineConfig cfg = test_config(dir.file("mt"), IO_KIND_SEQ_WRITE);
    cfg.shared = 1;
    cfg.range_end = cfg.total_size = 4 * 65536;
    cfg.sync_mode = IO_SYNC_FULL;
    cfg.sync_every_bytes = 8192;
    IoEngineArray a = {};
    clear_lines();
    ASSERT_EQ(io_engines_create(4, 4, &cfg, &a), 0);
    ASSERT_EQ(a.count, 4);

    const int per_worker = 200;
    EXPECT_EQ(walk_in_threads(&a, 4, per_worker, true), std::vector<int>(4, 0));
    EXPECT_TRUE(error_lines().empty());

    uint64_t bytes = 0;
    int32_t reqs = 0, syncs = 0;
    io_engines_totals(&a, &bytes, &reqs, &syncs);
    EXPECT_EQ(reqs, 4 * per_worker);
    EXPECT_EQ(bytes, 4ull * per_worker * 4096);
    EXPECT_EQ(syncs, 4 * per_worker / 2);
    for (int w = 0; w < 4; w++) EXPECT_EQ(&a.engines[w], io_engine_for_worker(&a, 4, w, nullptr));
    EXPECT_EQ(io_engine_for_worker(&a, 4, 4, nullptr), nullptr);
    EXPECT_EQ(io_engine_for_worker(&a, 4, -1, nullptr), nullptr);

    for (int w = 0; w < 4; w++) EXPECT_EQ(a.engines[w].walk_lock, 0) << "one walker each: no lock";

    // Fewer workers than engines share them out through the counter.
    int32_t counter = 0;
    EXPECT_EQ(io_engine_for_worker(&a, 2, 0, &counter), &a.engines[0]);
    EXPECT_EQ(io_engine_for_worker(&a, 2, 1, &counter), &a.engines[1]);
    EXPECT_EQ(io_engine_for_worker(&a, 2, 0, &counter), &a.engines[2]);
    EXPECT_EQ(counter, 3);
    io_engines_destroy(&a);
    EXPECT_EQ(size_of(dir.file("mt3")), 65536);
}

// More workers than engines: two workers walk one shared engine, which must
// then take the lock, and every request is counted exactly once.
TEST(IoEngines, TwoWorkersWalkOneEngine) {
    ScratchDir dir;
    IoEngineConfig cfg =
        test_config(dir.file("two"), IO_KIND_SEQ_WRITE);  // writes: the shared buffer is only read
    cfg.shared = 1;
    cfg.range_end = cfg.total_size = 4 * 65536;
    IoEngineArray a = {};
    clear_lines();
    ASSERT_EQ(io_engines_create(1, 1, &cfg, &a), 0);
    const int per_worker = 5000;
    EXPECT_EQ(walk_in_threads(&a, 2, per_worker, false), std::vector<int>(2, 0));
    EXPECT_EQ(a.engines[0].walk_lock, 1);
    uint64_t bytes = 0;
    int32_t reqs = 0, syncs = 0;
    io_engines_totals(&a, &bytes, &reqs, &syncs);
    EXPECT_EQ(reqs, 2 * per_worker);
    EXPECT_EQ(bytes, 2ull * per_worker * 4096);
    io_engines_destroy(&a);
}
