// Compact patterns: the shuffle of large ranges, the hand-out to several
// workers, and what a pattern costs per block.
#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "io/io_pattern.h"
#include "io/io_walk_take.h"
#include "io_support.h"

namespace {

// The shuffle as a plain doubly linked list of blocks: each block in turn,
// with one draw, moves right before the drawn block; the walk starts at
// block 0.
std::vector<uint64_t> list_shuffle(uint64_t blocks) {
    std::vector<uint64_t> next(blocks), prev(blocks);
    for (uint64_t i = 0; i < blocks; i++) {
        next[i] = (i + 1) % blocks;
        prev[i] = (i + blocks - 1) % blocks;
    }
    for (uint64_t p = 0; p < blocks; p++) {
        uint64_t k = io_rand_range(0, blocks - 1);
        if (k == p) continue;
        next[prev[p]] = next[p];
        prev[next[p]] = prev[p];
        uint64_t before = prev[k];
        next[before] = p;
        prev[p] = before;
        next[p] = k;
        prev[k] = p;
    }
    std::vector<uint64_t> order;
    for (uint64_t b = 0, n = 0; n < blocks; n++, b = next[b]) order.push_back(b);
    return order;
}

// A file of `size` bytes that the engine need not grow (growth would draw).
void sparse_file(const std::string &name, uint64_t size) {
    write_file(name, {});
    ASSERT_EQ(truncate(name.c_str(), (off_t)size), 0);
}

}  // namespace

// Ranges of many walk segments (a segment is 1024 blocks) and of a few:
// the order handed out is the order of the plain list.
TEST(IoWalk, ShuffleOfLargeRangesFollowsTheListOrder) {
    for (uint64_t blocks : {1000ull, 5000ull, 70001ull}) {
        SCOPED_TRACE(blocks);
        ScratchDir dir;
        sparse_file(dir.file("f"), blocks * 4096);
        IoEngineConfig cfg = test_config(dir.file("f"), IO_KIND_SHUF_READ);
        cfg.range_end = cfg.total_size = blocks * 4096;
        cfg.io_type = IO_TYPE_PREAD;
        cfg.data_pattern = 1;  // no draws for the buffer
        io_rand_seed(4242);
        IoEngineArray a = {};
        ASSERT_EQ(make_engine(&a, cfg), 0);
        IoEngine *e = &a.engines[0];
        io_rand_seed(4242);
        const std::vector<uint64_t> want = list_shuffle(blocks);
        EXPECT_EQ(e->walk.wide, 0);
        size_t marks = 0;
        for (uint64_t i = 0; i < blocks; i++) {
            io_req *r = io_next_req(e);
            ASSERT_NE(r, nullptr);
            if (!(r->flags & REQ_VALID)) {
                // The pass mark follows the last block.
                EXPECT_TRUE(r->flags & REQ_LAST);
                ASSERT_GT(i, 0u);
                EXPECT_EQ(want[i - 1], blocks - 1);
                marks++;
                r = io_next_req(e);
            }
            ASSERT_EQ(r->offset, want[i] * 4096) << "walk position " << i;
        }
        EXPECT_EQ(marks + (want.back() == blocks - 1 ? 1 : 0), 1u);
        io_engines_destroy(&a);
    }
}

// Several workers on one engine take their requests under the lock, each
// into a record of its own: the requests are those one walker gets, and a
// record keeps its request while others are handed out.
TEST(IoWalk, LockedHandOutGivesTheSameRequests) {
    struct Row {
        const char *name;
        IoKind kind;
        int files;
        uint64_t extra;
    };
    const Row rows[] = {
        {"shuffle over three files", IO_KIND_SHUF_READ, 3, 0},
        {"sequential with extras", IO_KIND_SEQ_READ, 1, 4096},
        {"random", IO_KIND_RND_READ, 2, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::vector<uint64_t>> walks;
        for (int locked = 0; locked < 2; locked++) {
            ScratchDir dir;
            IoEngineConfig cfg = test_config(dir.file("f"), row.kind);
            cfg.io_type = IO_TYPE_PREAD;
            cfg.range_end = cfg.total_size = 96 * 4096;
            cfg.extra_size = row.extra;
            cfg.shared = (uint8_t)locked;
            io_rand_seed(77);
            IoEngineArray a = {};
            ASSERT_EQ(make_engine(&a, cfg, row.files), 0);
            IoEngine *e = &a.engines[0];
            std::vector<uint64_t> walk;
            for (int i = 0; i < 300; i++) {
                io_req *r = io_next_req(e);
                ASSERT_NE(r, nullptr);
                if (!(r->flags & REQ_VALID)) continue;
                ASSERT_NE(r->file, nullptr);
                ASSERT_NE(r->buf, nullptr);
                EXPECT_EQ(r->action, e->action);
                walk.push_back((uint64_t)(r->file - e->parts) << 48 | r->offset << 8 |
                               r->size >> 12);
            }
            if (locked) {
                // The engine's own record was never handed out.
                EXPECT_EQ(e->handed.offset, 0u);
            }
            walks.push_back(walk);
            io_engines_destroy(&a);
        }
        EXPECT_EQ(walks[0], walks[1]);
    }
}

// What a pattern takes per block of 4 KiB, buffers aside: nothing for the
// orders it derives, one 32-bit number for random offsets, two while a
// shuffle is drawn, the full slots (two of 64 bytes) where merging or the
// analyzer needs them; offsets beyond 32 bits of units take 64 bits.
TEST(IoWalk, PatternCostPerBlock) {
    struct Row {
        const char *name;
        IoKind kind;
        uint64_t range;
        uint8_t merge;
        uint64_t per_block;
    };
    const uint64_t G = 1ull << 30;
    const Row rows[] = {
        {"sequential", IO_KIND_SEQ_READ, 64 * G, 0, 0},
        {"reverse", IO_KIND_REV_READ, 64 * G, 0, 0},
        {"interleaved", IO_KIND_ILV_READ, 64 * G, 0, 0},
        {"shuffled", IO_KIND_SHUF_READ, 64 * G, 0, 8},
        {"shuffled writes", IO_KIND_SHUF_WRITE, 1024 * G, 0, 8},
        {"random", IO_KIND_RND_READ, 64 * G, 0, 4},
        {"random beyond 16 TiB", IO_KIND_RND_READ, 32768 * G, 0, 8},
        {"shuffled, merged", IO_KIND_SHUF_READ, 64 * G, 1, 8 + 128},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        IoEngineConfig cfg = test_config("unused", row.kind);
        cfg.range_end = cfg.total_size = row.range;
        cfg.merge = row.merge;
        const uint64_t blocks = row.range / 4096;
        const uint64_t need = io_pattern_need(&cfg);
        ASSERT_GE(need, blocks * row.per_block);
        // The rest is the data buffer, a block and its alignment.
        EXPECT_LE(need - blocks * row.per_block, 2 * 4096u);
    }
}
