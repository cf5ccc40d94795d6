// The worker-thread context: the same shuffled pass as the io_uring one,
// with one and with four workers, and its teardown.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include "aio/aio_support.h"
#include "io/io_aio.h"

namespace {

TEST(AioThreads, ShuffledPassOneWorker) { context_shuffled_pass(1, 1, false, true); }
TEST(AioThreads, ShuffledPassFourWorkers) { context_shuffled_pass(1, 4, false, true); }
TEST(AioThreads, ShuffledPassFourWorkersCached) { context_shuffled_pass(1, 4, false, false); }

TEST(AioThreads, RefusesNoWorkers)
{
    AioContext ctx{};
    ctx.multi = 1;
    EXPECT_EQ(aio_init(&ctx, 32, 0), -1);
    EXPECT_EQ(ctx.queue_len, 0);
    ctx.multi = 1;
    EXPECT_EQ(aio_init(&ctx, 32, -4), -1);
    aio_destroy(&ctx);
}

// A read that meets the end of the file reports the bytes that arrived,
// as the kernel queue does; a failing one reports its errno.
TEST(AioThreads, ShortAndFailedTransfers)
{
    ScratchDir dir;
    const std::string path = dir.file("short");
    make_file(path, 6144, 3);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    void* buf = aligned_buffer(8192);

    AioContext ctx{};
    ctx.multi = 1;
    ASSERT_EQ(aio_init(&ctx, 4, 2), 0);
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

    AioSlot* a = aio_get_slot(&ctx);
    a->req = &rd;
    ASSERT_EQ(aio_submit(&ctx, a, 0, fd, buf, 4096, &rd.offset), 0);
    AioSlot* b = aio_get_slot(&ctx);
    b->req = &wr;
    ASSERT_EQ(aio_submit(&ctx, b, 1, fd, (char*)buf + 4096, 4096, &wr.offset), 0);
    for (int i = 0; i < 2; i++) {
        AioSlot* got = nullptr;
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
    EXPECT_EQ(rd.offset, 4096u); // the request itself is left as it was
    aio_destroy(&ctx);
    close(fd);
    free(buf);
}

// A worker stuck in a read that never returns does not hang teardown.
TEST(AioThreads, TeardownWithAStuckWorkerEnds)
{
    ScratchDir dir;
    const std::string path = dir.file("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    static char buf[4096];
    static const char data[4096] = {1};
    io_req req{};
    req.size = sizeof(buf);
    req.action = os_file_read_at;
    req.flags = REQ_VALID;

    AioContext ctx{};
    ctx.multi = 1;
    ASSERT_EQ(aio_init(&ctx, 2, 1), 0);
    AioSlot* s = aio_get_slot(&ctx);
    s->req = &req;
    ASSERT_EQ(aio_submit(&ctx, s, 0, fd, buf, sizeof(buf), nullptr), 0);
    AioSlot* got = nullptr;
    EXPECT_EQ(aio_wait(&ctx, &got, 100000), 0);
    EXPECT_TRUE(aio_busy(&ctx));
    auto t0 = std::chrono::steady_clock::now();
    aio_destroy(&ctx);
    auto s_taken = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::steady_clock::now() - t0).count();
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

} // namespace
