// Each kernel queue of the platform's engine table on its own, beyond the
// contract every engine keeps (aio_contract_mt_test.cpp): descriptors,
// uncached and registered-buffer passes, the error a failed transfer
// carries.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "aio/aio_support.h"
#include "io/io_aio.h"

namespace {

// Holds no state of its own: the parameter is the engine record, and a test that needs a context
// sets up and tears down its own.
class KernelQueue : public ::testing::TestWithParam<const AioEngineOps *> {};

// Picks by capability bit, not by name, so a kernel queue added to the table is tested without a
// change here; the worker-thread pool lacks the bit and stays out.
std::vector<const AioEngineOps *> kernel_queues() {
    std::vector<const AioEngineOps *> all;
    for (int i = 0; i < aio_engine_count; i++)
        if (aio_engine_table[i]->caps & AIO_CAP_KERNEL_QUEUE) all.push_back(aio_engine_table[i]);
    return all;
}

INSTANTIATE_TEST_SUITE_P(Engines, KernelQueue, ::testing::ValuesIn(kernel_queues()),
                         [](const ::testing::TestParamInfo<const AioEngineOps *> &info) {
                             // The engine name becomes part of the test name, so it must be unique
                             // and hold only characters googletest accepts.
                             return std::string(info.param->name);
                         });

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
    // Nothing is opened after the close, so this number still refers to no open descriptor.
    int closed = fds[1];
    EXPECT_EQ(aio_attach(&ctx, closed), -1);
    // The same context takes a good descriptor after two refusals, so a failed attach must not
    // spoil it.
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
    // The write must be accepted although fd is read-only: the refusal is expected in the
    // completion, as a positive errno in the slot.
    ASSERT_EQ(aio_submit(&ctx, s, 1, fd, buf, 4096, &req.offset), 0);
    AioSlot *got = nullptr;
    ASSERT_EQ(aio_wait(&ctx, &got, AIO_REAP_TIMEOUT_US), 1);
    EXPECT_EQ(got, s);
    EXPECT_EQ(got->status, EBADF);
    EXPECT_EQ(got->bytes, 0u);
    // A kernel queue counts a taken slot as busy, so it goes back before the idle check.
    aio_put_slot(&ctx, got);
    EXPECT_FALSE(aio_busy(&ctx));
    aio_destroy(&ctx);
    close(fd);
    free(buf);
}

}  // namespace
