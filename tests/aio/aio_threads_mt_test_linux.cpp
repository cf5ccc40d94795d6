// The worker-thread context: the same shuffled pass as the io_uring one,
// with one and with four workers, and its teardown.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "aio/aio_support.h"
#include "io/io_aio.h"
#include "lib_undo/lib_undo.h"

// All requests of an engine share its one data buffer, so workers reading at
// the same time write the same memory; what lands there is not looked at
// (every block of these files holds the same data). ThreadSanitizer sees
// those writes through the read call and is told they are expected.
extern "C" const char *__tsan_default_suppressions() {
    return "race:os_file_pread_at\n";
}

namespace {

TEST(AioThreads, ShuffledPassOneWorker) {
    context_shuffled_pass(&aio_engine_threads, 1, false, true);
}
TEST(AioThreads, ShuffledPassFourWorkers) {
    context_shuffled_pass(&aio_engine_threads, 4, false, true);
}
TEST(AioThreads, ShuffledPassFourWorkersCached) {
    context_shuffled_pass(&aio_engine_threads, 4, false, false);
}

TEST(AioThreads, RefusesNoWorkers) {
    AioContext ctx{};
    EXPECT_EQ(aio_init(&ctx, &aio_engine_threads, 32, 0), -1);
    EXPECT_EQ(ctx.queue_len, 0);
    EXPECT_EQ(aio_init(&ctx, &aio_engine_threads, 32, -4), -1);
    aio_destroy(&ctx);
}

// A read that meets the end of the file reports the bytes that arrived,
// as the kernel queue does; a failing one reports its errno.
TEST(AioThreads, ShortAndFailedTransfers) {
    ScratchDir dir;
    const std::string path = dir.file("short");
    make_file(path, 6144, 3);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    void *buf = aligned_buffer(8192);

    AioContext ctx{};
    ASSERT_EQ(aio_init(&ctx, &aio_engine_threads, 4, 2), 0);
    ASSERT_EQ(aio_attach(&ctx, fd), 0);
    io_req rd{};
    rd.offset = 4096;
    rd.size = 4096;
    rd.action = os_file_read_at;
    rd.flags = REQ_VALID | REQ_AT_OFFSET;
    io_req wr = rd;
    wr.offset = 0;
    wr.action = os_file_write_at;
    wr.flags |= REQ_WRITE;

    AioSlot *a = aio_get_slot(&ctx);
    a->req = &rd;
    ASSERT_EQ(aio_submit(&ctx, a, 0, fd, buf, 4096, &rd.offset), 0);
    AioSlot *b = aio_get_slot(&ctx);
    b->req = &wr;
    ASSERT_EQ(aio_submit(&ctx, b, 1, fd, (char *)buf + 4096, 4096, &wr.offset), 0);
    for (int i = 0; i < 2; i++) {
        AioSlot *got = nullptr;
        ASSERT_EQ(aio_wait(&ctx, &got, AIO_REAP_TIMEOUT_US), 1);
        if (got->req == &rd) {
            EXPECT_EQ(got->status, 0);
            EXPECT_EQ(got->bytes, 2048u);
        } else {
            EXPECT_EQ(got->status, EBADF);
            EXPECT_EQ(got->bytes, 0u);
        }
        aio_put_slot(&ctx, got);
    }
    EXPECT_FALSE(aio_busy(&ctx));
    EXPECT_EQ(rd.offset, 4096u);  // the request itself is left as it was
    aio_destroy(&ctx);
    close(fd);
    free(buf);
}

// A worker stuck in a read that never returns does not hang teardown.
TEST(AioThreads, TeardownWithAStuckWorkerEnds) {
    ScratchDir dir;
    int fd = open_silent_fifo(dir);
    ASSERT_GE(fd, 0);
    static char buf[4096];
    static const char data[4096] = {1};
    io_req req{};
    req.size = sizeof(buf);
    req.action = os_file_read_at;
    req.flags = REQ_VALID;

    AioContext ctx{};
    ASSERT_EQ(aio_init(&ctx, &aio_engine_threads, 2, 1), 0);
    AioSlot *s = aio_get_slot(&ctx);
    s->req = &req;
    ASSERT_EQ(aio_submit(&ctx, s, 0, fd, buf, sizeof(buf), nullptr), 0);
    AioSlot *got = nullptr;
    EXPECT_EQ(aio_wait(&ctx, &got, 100000), 0);
    EXPECT_TRUE(aio_busy(&ctx));
    auto t0 = std::chrono::steady_clock::now();
    aio_destroy(&ctx);
    auto s_taken =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_LE(s_taken, 11);
    EXPECT_EQ(ctx.queue_len, 0);
    // The worker wakes when data arrives and leaves; then its pool is
    // released.
    EXPECT_EQ(aio_threads_sweep(), 1);
    ASSERT_EQ(write(fd, data, sizeof(data)), (ssize_t)sizeof(data));
    int left = 1;
    for (int i = 0; i < 500 && left; i++) {
        usleep(10000);
        left = aio_threads_sweep();
    }
    EXPECT_EQ(left, 0);
    close(fd);
}

// The pool's stop: with its one worker blocked in a read that never
// completes, the requests queued behind it come back at once, failed, and
// the one in the worker's hands stays in flight until its data arrives.
TEST(AioThreads, CancelReturnsWhatNoWorkerTook) {
    ScratchDir dir;
    int fd = open_silent_fifo(dir);
    ASSERT_GE(fd, 0);
    static char buf[3][4096];
    static const char data[4096] = {1};
    io_req req[3]{};
    for (io_req &r : req) {
        r.size = sizeof(buf[0]);
        r.action = os_file_read_at;
        r.flags = REQ_VALID;
    }

    AioContext ctx{};
    ASSERT_EQ(aio_init(&ctx, &aio_engine_threads, 4, 1), 0);
    AioSlot *slots[3];
    for (int i = 0; i < 3; i++) {
        slots[i] = aio_get_slot(&ctx);
        slots[i]->req = &req[i];
        ASSERT_EQ(aio_submit(&ctx, slots[i], 0, fd, buf[i], sizeof(buf[i]), nullptr), 0);
    }
    AioSlot *got = nullptr;
    EXPECT_EQ(aio_wait(&ctx, &got, 100000), 0);  // the worker holds one, blocked

    aio_cancel(&ctx);
    std::set<AioSlot *> back;
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(aio_wait(&ctx, &got, 1000000), 1) << i;
        EXPECT_NE(got->status, 0);
        EXPECT_EQ(got->bytes, 0u);
        back.insert(got);
        aio_put_slot(&ctx, got);
    }
    EXPECT_EQ(back.size(), 2u);
    EXPECT_TRUE(aio_busy(&ctx));
    EXPECT_EQ(aio_wait(&ctx, &got, 50000), 0);

    ASSERT_EQ(write(fd, data, sizeof(data)), (ssize_t)sizeof(data));
    ASSERT_EQ(aio_wait(&ctx, &got, AIO_REAP_TIMEOUT_US), 1);
    EXPECT_EQ(got->status, 0);
    EXPECT_EQ(got->bytes, sizeof(data));
    EXPECT_EQ(back.count(got), 0u);
    aio_put_slot(&ctx, got);
    EXPECT_FALSE(aio_busy(&ctx));
    aio_destroy(&ctx);
    close(fd);
}

// Thread ids of this process.
std::set<int> process_threads() {
    std::set<int> ids;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') ids.insert(atoi(e->d_name));
        closedir(d);
    }
    return ids;
}

// Threads of this process that `before` did not have.
std::set<int> new_threads(const std::set<int> &before) {
    std::set<int> now = process_threads(), fresh;
    for (int t : now)
        if (!before.count(t)) fresh.insert(t);
    return fresh;
}

// True once every thread of `ids` sleeps on a futex (a worker idle on its
// condition variable, not inside a read); false after 5 seconds.
bool all_on_futex(const std::set<int> &ids) {
    for (int i = 0; i < 500; i++) {
        bool all = true;
        for (int t : ids) {
            std::ifstream f("/proc/self/task/" + std::to_string(t) + "/syscall");
            long nr = -1;
            f >> nr;
            all = all && nr == SYS_futex;
        }
        if (all) return true;
        usleep(10000);
    }
    return false;
}

// The pool grows by one worker per kick, and only while no worker is idle:
// four requests queued at once start one worker, which serves them all;
// new work while it is idle wakes it and starts no other.
TEST(AioThreads, KickStartsOneWorkerOnlyWhenNoneIsIdle) {
    ScratchDir dir;
    int fd = open_silent_fifo(dir);
    ASSERT_GE(fd, 0);
    static char bufs[6];
    io_req reqs[6]{};
    for (io_req &r : reqs) {
        r.size = 1;
        r.action = os_file_read_at;
        r.flags = REQ_VALID;  // plain reads: a FIFO has no offsets
    }
    // A sanitizer may start a helper thread of its own with the process's
    // first thread: start and join one first so it is in the baseline.
    std::thread([] {}).join();
    const std::set<int> before = process_threads();

    AioContext ctx{};
    ASSERT_EQ(aio_init(&ctx, &aio_engine_threads, 6, 4), 0);
    ASSERT_EQ(aio_attach(&ctx, fd), 0);
    auto submit = [&](int i) {
        AioSlot *s = aio_get_slot(&ctx);
        ASSERT_NE(s, nullptr);
        s->req = &reqs[i];
        ASSERT_EQ(aio_submit(&ctx, s, 0, fd, &bufs[i], 1, nullptr), 0);
    };
    auto reap = [&](int n) {
        for (int i = 0; i < n; i++) {
            AioSlot *got = nullptr;
            ASSERT_EQ(aio_wait(&ctx, &got, AIO_REAP_TIMEOUT_US), 1);
            EXPECT_EQ(got->status, 0);
            EXPECT_EQ(got->bytes, 1u);
            aio_put_slot(&ctx, got);
        }
    };

    for (int i = 0; i < 4; i++) submit(i);
    AioSlot *got = nullptr;
    EXPECT_EQ(aio_wait(&ctx, &got, 0), 0);  // the kick; the FIFO is still empty
    EXPECT_EQ(new_threads(before).size(), 1u);
    ASSERT_EQ(write(fd, "abcd", 4), 4);
    reap(4);
    EXPECT_EQ(new_threads(before).size(), 1u);

    // Once the worker waits for work, two more requests go to it alone.
    ASSERT_TRUE(all_on_futex(new_threads(before)));
    ASSERT_EQ(write(fd, "ef", 2), 2);
    submit(4);
    submit(5);
    reap(2);
    EXPECT_EQ(new_threads(before).size(), 1u);
    std::string seen(bufs, 6);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, "abcdef");
    EXPECT_FALSE(aio_busy(&ctx));
    aio_destroy(&ctx);
    close(fd);
}

}  // namespace

namespace {

// The worker-thread engine, with one and with four workers, hands the same
// requests to the disk and leaves the same data as the io_uring engine.
TEST(AioThreads, SameRequestsAndDataAsIoUring) {
    ScratchDir dir;
    struct Variant {
        const char *name;
        IoType io_type;
        int threads;
    };
    const Variant variants[] = {
        {"uring", IO_TYPE_AIO, 0},
        {"threads1", IO_TYPE_AIO, 1},
        {"threads4", IO_TYPE_PREAD, 4},
    };
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> wsets, rsets;
    std::vector<std::vector<unsigned char>> disks, wbufs, rbufs;
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        EngineSetup s;
        s.path = dir.file(v.name);
        s.io_type = v.io_type;
        s.threads = v.threads;
        s.kind = IO_KIND_SHUF_WRITE;
        s.seed = 99;
        std::string why;
        EnginePass w = engine_pass(s);
        ASSERT_TRUE(clean_pass(w, &why)) << why;
        s.kind = IO_KIND_SHUF_READ;
        s.seed = 100;
        EnginePass r = engine_pass(s);
        ASSERT_TRUE(clean_pass(r, &why)) << why;
        EXPECT_EQ(w.completed.size(), s.size / s.block);
        EXPECT_EQ(r.completed.size(), s.size / s.block);
        std::sort(w.completed.begin(), w.completed.end());
        std::sort(r.completed.begin(), r.completed.end());
        wsets.push_back(w.completed);
        rsets.push_back(r.completed);
        disks.push_back(read_file(s.path));
        wbufs.push_back(w.buffer);
        rbufs.push_back(r.buffer);
    }
    for (size_t i = 1; i < wsets.size(); i++) {
        SCOPED_TRACE(variants[i].name);
        EXPECT_EQ(wsets[i], wsets[0]);
        EXPECT_EQ(rsets[i], rsets[0]);
        EXPECT_TRUE(disks[i] == disks[0]);
        EXPECT_EQ(rbufs[i], wbufs[0]);  // the read brought back what was written
    }
    EXPECT_EQ(rbufs[0], wbufs[0]);
    // Each block of each file holds the written buffer.
    for (uint64_t off = 0; off < disks[0].size(); off += 4096)
        ASSERT_EQ(memcmp(disks[0].data() + off, wbufs[0].data(), 4096), 0) << off;
}

// An interrupt while a worker waits for a completion: the pool thread parks
// before its transfer, so the completion never comes; the waiting worker
// parks too, and the interrupt closes up and ends the process at once, not
// after the reap limit with a timeout line.
TEST(AioReapDeathTest, InterruptWhileWaitingEndsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDir dir;
    const std::string path = dir.file("data");
    make_file(path, 65536, 7);
    auto interrupted_wait = [&path] {
        int fd = open(path.c_str(), O_RDWR);
        HandEngine h(path, fd);
        h.eng.aio_threads = 1;
        static char buf[4096];
        io_req req{};
        req.size = sizeof(buf);
        req.buf = buf;
        req.action = os_file_read_at;
        req.flags = REQ_VALID | REQ_AT_OFFSET;
        req.file = &h.part;
        if (fd < 0 || undo_init() != 0 || aio_engine_start(&h.eng) != 0) _exit(2);
        undo_hold();  // as a worker holds around its requests
        kill(getpid(), SIGINT);
        while (!undo_stopping()) usleep(1000);
        if (aio_do_req(&h.eng, &req) != 0) _exit(3);
        aio_reap_one(&h.eng);  // parks; returns only when the limit is waited out
        _exit(4);
    };
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EXIT(interrupted_wait(), ::testing::ExitedWithCode(255), "");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
}

// A read that the kernel keeps pending (a FIFO nobody writes): the reap
// gives up after 10 seconds with its line, and drain and teardown end.
TEST(AioReap, TimeoutOnARequestThatNeverCompletes) {
    ScratchDir dir;
    const std::string path = dir.file("fifo");
    int fd = open_silent_fifo(dir);
    ASSERT_GE(fd, 0);
    void *buf = aligned_buffer(4096);
    io_req req{};
    req.size = 4096;
    req.buf = buf;
    req.action = os_file_read_at;
    req.flags = REQ_VALID | REQ_AT_OFFSET;

    HandEngine h(path, fd);
    req.file = &h.part;
    clear_lines();
    ASSERT_EQ(aio_engine_start(&h.eng), 0);
    ASSERT_EQ(aio_do_req(&h.eng, &req), 0);

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(aio_reap_one(&h.eng), IO_ERR_ASYNC);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(waited, 9.9);
    EXPECT_LT(waited, 13.0);
    std::vector<std::string> e = error_lines();
    ASSERT_EQ(e.size(), 1u);
    char os_text[OS_STRERROR_SIZE];
    EXPECT_EQ(e[0], std::string("[-17] async i/o error: timeout while waiting for asio "
                                "completion (errno=62: ") +
                        os_strerror(ETIME, os_text) + ")");

    t0 = std::chrono::steady_clock::now();
    aio_engine_drain(&h.eng);
    aio_engine_stop(&h.eng);
    double ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ended, 2.0);
    EXPECT_EQ(h.eng.aio.queue_len, 0);
    EXPECT_EQ(error_lines().size(), 1u);  // the drain reaped nothing more
    close(fd);
    free(buf);
}

}  // namespace
