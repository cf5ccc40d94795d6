// The contract of every engine that carries requests in a context (the
// kernel queues of the platform and the worker-thread pool), run against
// each such record of this platform's engine table on real files: slots
// and refusals, each completion with its own slot, every block exactly
// once, offsets past 4 GiB, a refused write, waits that end without a
// completion, and a request that never completes cancelled or torn down. The pool runs
// several workers here, so the suite is also run under the thread
// sanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "aio/aio_silent.h"
#include "io/io.h"
#include "io/io_aio.h"
#include "os/os.h"
#include "support/scratch.h"

namespace {

std::vector<const AioEngineOps *> engines_with_context() {
    std::vector<const AioEngineOps *> all;
    for (int i = 0; i < aio_engine_count; i++)
        if (aio_engine_table[i]->init) all.push_back(aio_engine_table[i]);
    return all;
}

class AioContract : public ::testing::TestWithParam<const AioEngineOps *> {
   protected:
    // Workers of the pool; the kernel queues take one thread.
    int concurrency() const { return GetParam()->caps & AIO_CAP_KERNEL_QUEUE ? 1 : 4; }
    bool kernel_queue() const { return GetParam()->caps & AIO_CAP_KERNEL_QUEUE; }
};

INSTANTIATE_TEST_SUITE_P(Engines, AioContract, ::testing::ValuesIn(engines_with_context()),
                         [](const ::testing::TestParamInfo<const AioEngineOps *> &info) {
                             return std::string(info.param->name);
                         });

os_file_t open_file(const std::string &name, uint32_t flags) {
    os_file_t h = OS_FILE_INVALID;
    int rc = os_file_open(name.c_str(), &h, flags);
    EXPECT_EQ(rc, 0) << name << " status " << rc;
    return h;
}

long long ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t0)
        .count();
}

void fill_block(unsigned char *p, uint32_t size, uint64_t offset) {
    for (uint32_t i = 0; i < size; i++)
        p[i] = (unsigned char)((offset >> 12) * 31 + i * 7 + (offset >> 32));
}

// Submits one request per block in the given order, reaping whenever no
// slot is free and at the end; each completion must carry its own slot
// and request, and every block completes exactly once.
void pass(AioContext *ctx, os_file_t h, int write, const std::vector<uint64_t> &offsets,
          unsigned char *bufs, uint32_t bs) {
    std::vector<io_req> reqs(offsets.size());
    std::vector<AioSlot *> slot_of(offsets.size(), nullptr);
    std::vector<int> done(offsets.size(), 0);
    auto reap = [&]() {
        AioSlot *got = nullptr;
        ASSERT_EQ(aio_wait(ctx, &got, AIO_REAP_TIMEOUT_US), 1);
        ASSERT_NE(got, nullptr);
        size_t i = (size_t)(got->req - reqs.data());
        ASSERT_LT(i, reqs.size());
        EXPECT_EQ(got, slot_of[i]) << "block " << i << " came back in another slot";
        EXPECT_EQ(got->status, 0) << i;
        EXPECT_EQ(got->bytes, bs) << i;
        EXPECT_EQ(got->offset, offsets[i]);
        done[i]++;
        aio_put_slot(ctx, got);
    };
    for (size_t i = 0; i < offsets.size(); i++) {
        AioSlot *s;
        while (!(s = aio_get_slot(ctx))) reap();
        reqs[i].offset = offsets[i];
        reqs[i].size = bs;
        reqs[i].flags = REQ_VALID | REQ_AT_OFFSET | (write ? (uint32_t)REQ_WRITE : 0u);
        reqs[i].action = write ? os_file_write_at : os_file_read_at;
        s->req = &reqs[i];
        slot_of[i] = s;
        ASSERT_EQ(aio_submit(ctx, s, write, h, bufs + i * bs, bs, &reqs[i].offset), 0)
            << i << " status " << ctx->status;
    }
    while (aio_busy(ctx)) reap();
    for (size_t i = 0; i < done.size(); i++) EXPECT_EQ(done[i], 1) << "block " << i;
}

TEST_P(AioContract, QueueHoldsExactlyItsSlots) {
    AioContext ctx;
    memset(&ctx, 0xa5, sizeof ctx);  // init must not trust what was there
    ASSERT_EQ(aio_init(&ctx, GetParam(), 32, 1), 0);
    EXPECT_EQ(ctx.queue_len, 32);
    EXPECT_EQ(ctx.concurrency, 1);
    EXPECT_EQ(ctx.ops, GetParam());
    EXPECT_FALSE(aio_busy(&ctx));

    std::vector<AioSlot *> taken;
    for (int i = 0; i < 32; i++) {
        AioSlot *s = aio_get_slot(&ctx);
        ASSERT_NE(s, nullptr) << i;
        taken.push_back(s);
    }
    EXPECT_EQ(aio_get_slot(&ctx), nullptr);
    // A kernel queue counts a taken slot as busy; the pool only what was
    // submitted.
    EXPECT_EQ(aio_busy(&ctx) != 0, kernel_queue());
    std::vector<AioSlot *> sorted = taken;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());

    // Returned in any order, every slot is free again.
    std::shuffle(taken.begin(), taken.end(), std::mt19937(7));
    for (AioSlot *s : taken) aio_put_slot(&ctx, s);
    EXPECT_FALSE(aio_busy(&ctx));
    for (int i = 0; i < 32; i++) ASSERT_NE(aio_get_slot(&ctx), nullptr) << i;

    aio_destroy(&ctx);
    EXPECT_EQ(ctx.queue_len, 0);
    EXPECT_EQ(ctx.slots, nullptr);
    aio_destroy(&ctx);  // a second teardown does nothing
}

// An empty queue and an invalid handle are refused, each with the
// context's status set to a system error.
TEST_P(AioContract, RefusesEmptyQueueAndInvalidHandle) {
    AioContext bad{};
    EXPECT_EQ(aio_init(&bad, GetParam(), 0, 1), -1);
    EXPECT_EQ(bad.queue_len, 0);
    EXPECT_LT(bad.status, 0);
    aio_destroy(&bad);

    AioContext ctx{};
    ASSERT_EQ(aio_init(&ctx, GetParam(), 4, 1), 0);
    EXPECT_EQ(ctx.status, 0);
    EXPECT_EQ(aio_attach(&ctx, OS_FILE_INVALID), -1);
    EXPECT_LT(ctx.status, 0);
    aio_destroy(&ctx);
}

// Blocks from the start of a sparse file and beyond 4 GiB (the offset's
// high half must reach the system), written in one shuffled order and
// read back in another, each from and into its own buffer region.
TEST_P(AioContract, ShuffledBlocksCompleteOnceAtTheirOffsets) {
    ScratchDir dir;
    const std::string name = dir.file("blocks.dat");
    const uint32_t bs = 4096;
    std::vector<uint64_t> offsets;
    for (uint64_t i = 0; i < 64; i++) offsets.push_back(i * bs);
    for (uint64_t i = 0; i < 8; i++) offsets.push_back(0x140000000ull + i * bs);
    std::shuffle(offsets.begin(), offsets.end(), std::mt19937(11));
    const size_t n = offsets.size();
    std::vector<unsigned char> out(n * bs), in(n * bs, 0xEE);
    for (size_t i = 0; i < n; i++) fill_block(&out[i * bs], bs, offsets[i]);

    os_file_t h = open_file(name, OS_FILE_CREATE | OS_FILE_READ | OS_FILE_WRITE | OS_FILE_ASYNC);
    ASSERT_NE(h, OS_FILE_INVALID);
    AioContext ctx{};
    ASSERT_EQ(aio_init(&ctx, GetParam(), 8, concurrency()), 0);
    ASSERT_EQ(aio_attach(&ctx, h), 0);
    ASSERT_NO_FATAL_FAILURE(pass(&ctx, h, 1, offsets, out.data(), bs));

    // What arrived in the file, read through another, plain handle.
    os_file_t r = open_file(name, OS_FILE_READ);
    ASSERT_NE(r, OS_FILE_INVALID);
    std::vector<unsigned char> block(bs);
    for (size_t i = 0; i < n; i++) {
        int64_t off = (int64_t)offsets[i];
        ASSERT_EQ(os_file_pread_at(r, block.data(), bs, &off), 0) << i;
        ASSERT_EQ(memcmp(block.data(), &out[i * bs], bs), 0)
            << "block at 0x" << std::hex << offsets[i];
    }
    os_file_close(r);

    std::vector<uint64_t> reread = offsets;
    std::shuffle(reread.begin(), reread.end(), std::mt19937(5));
    ASSERT_NO_FATAL_FAILURE(pass(&ctx, h, 0, reread, in.data(), bs));
    for (size_t i = 0; i < n; i++) {
        std::vector<unsigned char> want(bs);
        fill_block(want.data(), bs, reread[i]);
        ASSERT_EQ(memcmp(&in[i * bs], want.data(), bs), 0)
            << "block at 0x" << std::hex << reread[i];
    }
    aio_destroy(&ctx);
    EXPECT_EQ(ctx.queue_len, 0);
    os_file_close(h);
}

// A write through a handle opened for reading only is refused: at
// submission (the context's status set, the slot still the caller's) or
// in its completion (the slot's status set, nothing transferred). Either
// way the slot comes back and nothing stays in flight.
TEST_P(AioContract, RefusedWriteGivesItsSlotBack) {
    ScratchDir dir;
    const std::string name = dir.file("ro.dat");
    os_file_t w = open_file(name, OS_FILE_CREATE | OS_FILE_WRITE);
    ASSERT_NE(w, OS_FILE_INVALID);
    ASSERT_EQ(os_file_set_size(w, 8192), 0);
    os_file_close(w);
    os_file_t h = open_file(name, OS_FILE_READ | OS_FILE_ASYNC);
    ASSERT_NE(h, OS_FILE_INVALID);

    std::vector<unsigned char> buf(4096, 0x5a);
    io_req req{};
    req.size = 4096;
    req.flags = REQ_VALID | REQ_AT_OFFSET | REQ_WRITE;
    req.action = os_file_write_at;
    AioContext ctx{};
    ASSERT_EQ(aio_init(&ctx, GetParam(), 2, concurrency()), 0);
    ASSERT_EQ(aio_attach(&ctx, h), 0);
    AioSlot *s = aio_get_slot(&ctx);
    ASSERT_NE(s, nullptr);
    s->req = &req;
    if (aio_submit(&ctx, s, 1, h, buf.data(), 4096, &req.offset) != 0) {
        EXPECT_LT(ctx.status, 0);
        aio_put_slot(&ctx, s);
    } else {
        AioSlot *got = nullptr;
        ASSERT_EQ(aio_wait(&ctx, &got, AIO_REAP_TIMEOUT_US), 1);
        EXPECT_EQ(got, s);
        EXPECT_NE(got->status, 0);
        EXPECT_EQ(got->bytes, 0u);
        aio_put_slot(&ctx, got);
    }
    EXPECT_FALSE(aio_busy(&ctx));
    aio_destroy(&ctx);
    os_file_close(h);

    std::vector<unsigned char> back(4096, 0xEE);
    os_file_t r = open_file(name, OS_FILE_READ);
    int64_t off = 0;
    ASSERT_EQ(os_file_pread_at(r, back.data(), 4096, &off), 0);
    EXPECT_EQ(back, std::vector<unsigned char>(4096, 0)) << "the refused write reached the file";
    os_file_close(r);
}

// With nothing in flight a wait never blocks for good and never hands out
// a slot: a kernel queue finds no completion (0), the pool (which has
// nothing to wait for) refuses with the context's status set. A wait on a
// request in flight waits out its limit (submit_stuck_read below).
TEST_P(AioContract, WaitWithNothingInFlightEnds) {
    AioContext ctx{};
    ASSERT_EQ(aio_init(&ctx, GetParam(), 2, concurrency()), 0);
    AioSlot *s = nullptr;
    auto t0 = std::chrono::steady_clock::now();
    if (kernel_queue()) {
        EXPECT_EQ(aio_wait(&ctx, &s, 0), 0);
        EXPECT_EQ(aio_wait(&ctx, &s, 50000), 0);
    } else {
        EXPECT_EQ(aio_wait(&ctx, &s, 50000), -1);
        EXPECT_LT(ctx.status, 0);
    }
    EXPECT_LT(ms_since(t0), 2000);
    EXPECT_EQ(s, nullptr);
    aio_destroy(&ctx);
}

// A read from a source nobody writes to, submitted on a fresh context.
// In a kernel queue it is under way (a wait times out on it first); in
// the pool no worker has taken it yet, since a worker's read would never
// return.
struct StuckRead {
    ScratchDir dir;
    SilentSource src;
    std::vector<unsigned char> buf = std::vector<unsigned char>(4096);
    io_req req{};
    AioContext ctx{};
    AioSlot *slot = nullptr;
    ~StuckRead() { silent_source_close(&src); }
};

void submit_stuck_read(const AioEngineOps *ops, StuckRead *r) {
    ASSERT_EQ(silent_source_open(r->dir, &r->src), 0);
    r->req.size = 4096;
    r->req.flags = REQ_VALID | REQ_AT_OFFSET;
    r->req.action = os_file_read_at;
    ASSERT_EQ(aio_init(&r->ctx, ops, 4, 1), 0);
    ASSERT_EQ(aio_attach(&r->ctx, r->src.read), 0);
    r->slot = aio_get_slot(&r->ctx);
    ASSERT_NE(r->slot, nullptr);
    r->slot->req = &r->req;
    ASSERT_EQ(aio_submit(&r->ctx, r->slot, 0, r->src.read, r->buf.data(), 4096, &r->req.offset), 0)
        << "status " << r->ctx.status;
    EXPECT_TRUE(aio_busy(&r->ctx));
    if (ops->caps & AIO_CAP_KERNEL_QUEUE) {
        AioSlot *got = nullptr;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(aio_wait(&r->ctx, &got, 50000), 0);
        EXPECT_GE(ms_since(t0), 40) << "the wait did not wait out its limit";
        EXPECT_EQ(got, nullptr);
    }
}

// The request ends, cancelled, soon after aio_cancel, in its own slot;
// the context is idle afterwards.
TEST_P(AioContract, CancelEndsWhatNeverCompletes) {
    if (const char *why = silent_source_refused(GetParam())) GTEST_SKIP() << why;
    StuckRead r;
    ASSERT_NO_FATAL_FAILURE(submit_stuck_read(GetParam(), &r));
    aio_cancel(&r.ctx);
    AioSlot *got = nullptr;
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(aio_wait(&r.ctx, &got, 2000000), 1);
    EXPECT_LT(ms_since(t0), 2000);
    EXPECT_EQ(got, r.slot);
    EXPECT_NE(got->status, 0);
    EXPECT_EQ(got->bytes, 0u);
    aio_put_slot(&r.ctx, got);
    EXPECT_FALSE(aio_busy(&r.ctx));
    aio_destroy(&r.ctx);
}

// Teardown cancels the request instead of waiting for it.
TEST_P(AioContract, TeardownCancelsWhatNeverCompletes) {
    if (const char *why = silent_source_refused(GetParam())) GTEST_SKIP() << why;
    StuckRead r;
    ASSERT_NO_FATAL_FAILURE(submit_stuck_read(GetParam(), &r));
    auto t0 = std::chrono::steady_clock::now();
    aio_destroy(&r.ctx);
    EXPECT_LT(ms_since(t0), 2000);
    EXPECT_EQ(r.ctx.queue_len, 0);
}

}  // namespace
