// Each kernel queue of the platform's engine table on its own: slots,
// submission, completion, cancellation and the data that arrives on disk,
// with and without a registered buffer.
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "aio/aio_support.h"
#include "io/io_aio.h"

namespace {

class KernelQueue : public ::testing::TestWithParam<const AioEngineOps *> {};

std::vector<const AioEngineOps *> kernel_queues() {
    std::vector<const AioEngineOps *> all;
    for (int i = 0; i < aio_engine_count; i++)
        if (aio_engine_table[i]->caps & AIO_CAP_KERNEL_QUEUE) all.push_back(aio_engine_table[i]);
    return all;
}

INSTANTIATE_TEST_SUITE_P(Engines, KernelQueue, ::testing::ValuesIn(kernel_queues()),
                         [](const ::testing::TestParamInfo<const AioEngineOps *> &info) {
                             return std::string(info.param->name);
                         });

TEST_P(KernelQueue, QueueHoldsExactlyItsSlots) {
    AioContext ctx;
    memset(&ctx, 0xa5, sizeof(ctx));  // init must not trust what was there
    ASSERT_EQ(aio_init(&ctx, GetParam(), 32, 1), 0);
    EXPECT_EQ(ctx.queue_len, 32);
    EXPECT_EQ(ctx.concurrency, 1);
    EXPECT_FALSE(aio_busy(&ctx));

    std::vector<AioSlot *> taken;
    for (int i = 0; i < 32; i++) {
        AioSlot *s = aio_get_slot(&ctx);
        ASSERT_NE(s, nullptr) << i;
        taken.push_back(s);
    }
    EXPECT_EQ(aio_get_slot(&ctx), nullptr);
    EXPECT_TRUE(aio_busy(&ctx));
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(std::unique(taken.begin(), taken.end()), taken.end());

    // Returned in any order, every slot is free again.
    std::shuffle(taken.begin(), taken.end(), std::mt19937(7));
    for (AioSlot *s : taken) aio_put_slot(&ctx, s);
    EXPECT_FALSE(aio_busy(&ctx));
    for (int i = 0; i < 32; i++) ASSERT_NE(aio_get_slot(&ctx), nullptr);

    aio_destroy(&ctx);
    EXPECT_EQ(ctx.queue_len, 0);
    EXPECT_EQ(ctx.slots, nullptr);
    aio_destroy(&ctx);  // a second teardown does nothing
}

TEST_P(KernelQueue, RefusesBadQueueAndDescriptor) {
    AioContext ctx{};
    EXPECT_EQ(aio_init(&ctx, GetParam(), 0, 1), -1);
    EXPECT_EQ(ctx.queue_len, 0);
    aio_destroy(&ctx);

    ASSERT_EQ(aio_init(&ctx, GetParam(), 4, 1), 0);
    EXPECT_EQ(aio_attach(&ctx, -1), -1);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    int closed = fds[1];
    EXPECT_EQ(aio_attach(&ctx, closed), -1);
    EXPECT_EQ(aio_attach(&ctx, fds[0]), 0);
    close(fds[0]);
    aio_destroy(&ctx);
}

TEST_P(KernelQueue, ShuffledPassUncached) {
    context_shuffled_pass(GetParam(), 1, false, true);
}
TEST_P(KernelQueue, ShuffledPassRegisteredBuffer) {
    if (!(GetParam()->caps & AIO_CAP_REG_BUFFERS)) GTEST_SKIP() << "no buffer registration";
    context_shuffled_pass(GetParam(), 1, true, true);
}
TEST_P(KernelQueue, ShuffledPassCached) {
    context_shuffled_pass(GetParam(), 1, false, false);
}

TEST_P(KernelQueue, FailedTransferCarriesErrno) {
    ScratchDir dir;
    const std::string path = dir.file("ro");
    make_file(path, 8192, 1);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    void *buf = aligned_buffer(4096);
    io_req req{};
    req.size = 4096;

    AioContext ctx{};
    ASSERT_EQ(aio_init(&ctx, GetParam(), 2, 1), 0);
    ASSERT_EQ(aio_attach(&ctx, fd), 0);
    AioSlot *s = aio_get_slot(&ctx);
    s->req = &req;
    ASSERT_EQ(aio_submit(&ctx, s, 1, fd, buf, 4096, &req.offset), 0);
    AioSlot *got = nullptr;
    ASSERT_EQ(aio_wait(&ctx, &got, AIO_REAP_TIMEOUT_US), 1);
    EXPECT_EQ(got, s);
    EXPECT_EQ(got->status, EBADF);
    EXPECT_EQ(got->bytes, 0u);
    aio_put_slot(&ctx, got);
    EXPECT_FALSE(aio_busy(&ctx));
    aio_destroy(&ctx);
    close(fd);
    free(buf);
}

TEST_P(KernelQueue, WaitWithNothingInFlightTimesOut) {
    AioContext ctx{};
    ASSERT_EQ(aio_init(&ctx, GetParam(), 2, 1), 0);
    AioSlot *s = nullptr;
    EXPECT_EQ(aio_wait(&ctx, &s, 0), 0);
    EXPECT_EQ(aio_wait(&ctx, &s, 20000), 0);
    EXPECT_EQ(s, nullptr);
    aio_destroy(&ctx);
}

// A read from a FIFO that nobody writes, submitted on a fresh context: it
// stays in the kernel until it is cancelled.
struct StuckRead {
    ScratchDir dir;
    int fd = -1;
    void *buf = nullptr;
    io_req req{};
    AioContext ctx{};
    AioSlot *slot = nullptr;
    ~StuckRead() {
        if (fd >= 0) close(fd);
        free(buf);
    }
};

static void submit_stuck_read(const AioEngineOps *engine, StuckRead *r) {
    r->fd = open_silent_fifo(r->dir);
    ASSERT_GE(r->fd, 0);
    r->buf = aligned_buffer(4096);
    r->req.size = 4096;
    ASSERT_EQ(aio_init(&r->ctx, engine, 4, 1), 0);
    ASSERT_EQ(aio_attach(&r->ctx, r->fd), 0);
    r->slot = aio_get_slot(&r->ctx);
    r->slot->req = &r->req;
    ASSERT_EQ(aio_submit(&r->ctx, r->slot, 0, r->fd, r->buf, 4096, &r->req.offset), 0);
    AioSlot *got = nullptr;
    EXPECT_EQ(aio_wait(&r->ctx, &got, 50000), 0);
    EXPECT_EQ(got, nullptr);
}

// A read from a FIFO that nobody writes stays in the kernel; teardown
// cancels it instead of waiting for it.
TEST_P(KernelQueue, TeardownCancelsWhatNeverCompletes) {
    if (GetParam() == &aio_engine_libaio)
        GTEST_SKIP() << "libaio reads a FIFO inside io_submit: it never gets into flight";
    StuckRead r;
    ASSERT_NO_FATAL_FAILURE(submit_stuck_read(GetParam(), &r));
    AioContext &ctx = r.ctx;
    EXPECT_TRUE(aio_busy(&ctx));

    auto t0 = std::chrono::steady_clock::now();
    aio_destroy(&ctx);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(ctx.queue_len, 0);
}

// A request that would never complete ends, cancelled, soon after
// aio_cancel; the context is idle afterwards.
TEST_P(KernelQueue, CancelEndsWhatNeverCompletes) {
    if (GetParam() == &aio_engine_libaio)
        GTEST_SKIP() << "libaio reads a FIFO inside io_submit: it never gets into flight";
    StuckRead r;
    ASSERT_NO_FATAL_FAILURE(submit_stuck_read(GetParam(), &r));
    AioContext &ctx = r.ctx;
    aio_cancel(&ctx);
    AioSlot *got = nullptr;
    ASSERT_EQ(aio_wait(&ctx, &got, 2000000), 1);
    EXPECT_EQ(got, r.slot);
    EXPECT_NE(got->status, 0);
    aio_put_slot(&ctx, got);
    EXPECT_FALSE(aio_busy(&ctx));
    aio_destroy(&ctx);
}

}  // namespace
