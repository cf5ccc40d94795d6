// Generated access patterns and the hand-out of requests, on real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "io/io_pattern.h"
#include "io_support.h"

namespace {

// Expected state of one array slot. For a void slot (valid false) the other fields are
// placeholders: PatternTable compares just its validity, its link and its end mark. `file` is an
// index into the engine's parts, not a file number over all engines.
struct Slot {
    bool valid;
    int file;
    uint64_t offset;
    uint64_t size;
    bool at_offset;
};

const Slot VOID = {false, 0, 0, 0, false};

// One configuration and the complete slot array it must produce, void slots included. `range` is
// the total over all files, so 16384 over two files gives each of them 8192 bytes, or two blocks.
struct GenCase {
    const char *name;
    IoKind kind;
    IoType io_type;
    uint64_t range;
    int nfiles;
    uint64_t extra;
    int extra_every;
    bool write;
    std::vector<Slot> want;
};

}  // namespace

// Checks the slot array itself, before any request is handed out. Blocks come in pairs of slots, a
// main request and an extra one that stays void when there is no extra size: 16384 bytes in
// 4096-byte blocks make 4 pairs, so 8 slots.
TEST(IoGenerator, PatternTable) {
    const uint64_t K4 = 4096;
    // The interleave rows take two pairs at a time and put both main requests before both extras.
    // With a 4096-byte extra, the pairs (0, 4096) and (8192, 12288) come out as 0, 8192, 4096,
    // 12288. With 3 blocks the last pair has no neighbour and keeps its plain order. With
    // extra_every 2, every second pair gets no extra: 0, 4096, 8192, void, and then the next block
    // starts at 12288.
    std::vector<GenCase> cases = {
        {"forward, io_type 1: only the first request seeks",
         IO_KIND_SEQ_READ,
         IO_TYPE_RW,
         16384,
         1,
         0,
         0,
         false,
         {{true, 0, 0, K4, true},
          VOID,
          {true, 0, 4096, K4, false},
          VOID,
          {true, 0, 8192, K4, false},
          VOID,
          {true, 0, 12288, K4, false},
          VOID}},
        {"forward, io_type 0: every request carries its offset",
         IO_KIND_SEQ_READ,
         IO_TYPE_PREAD,
         16384,
         1,
         0,
         0,
         false,
         {{true, 0, 0, K4, true},
          VOID,
          {true, 0, 4096, K4, true},
          VOID,
          {true, 0, 8192, K4, true},
          VOID,
          {true, 0, 12288, K4, true},
          VOID}},
        {"two files: the first request on file 1 seeks",
         IO_KIND_SEQ_READ,
         IO_TYPE_RW,
         16384,
         2,
         0,
         0,
         false,
         {{true, 0, 0, K4, true},
          VOID,
          {true, 0, 4096, K4, false},
          VOID,
          {true, 1, 0, K4, true},
          VOID,
          {true, 1, 4096, K4, false},
          VOID}},
        {"reverse: slot 0 holds the top block",
         IO_KIND_REV_WRITE,
         IO_TYPE_RW,
         16384,
         1,
         0,
         0,
         true,
         {{true, 0, 12288, K4, true},
          VOID,
          {true, 0, 8192, K4, true},
          VOID,
          {true, 0, 4096, K4, true},
          VOID,
          {true, 0, 0, K4, true},
          VOID}},
        {"interleave with extras, io_type 1",
         IO_KIND_ILV_READ,
         IO_TYPE_RW,
         32768,
         1,
         K4,
         0,
         false,
         {{true, 0, 0, K4, true},
          {true, 0, 8192, K4, false},
          {true, 0, 4096, K4, false},
          {true, 0, 12288, K4, false},
          {true, 0, 16384, K4, false},
          {true, 0, 24576, K4, false},
          {true, 0, 20480, K4, false},
          {true, 0, 28672, K4, false}}},
        {"interleave without extras: the extra slots stay void",
         IO_KIND_ILV_READ,
         IO_TYPE_RW,
         16384,
         1,
         0,
         0,
         false,
         {{true, 0, 0, K4, true},
          {true, 0, 4096, K4, false},
          VOID,
          VOID,
          {true, 0, 8192, K4, false},
          {true, 0, 12288, K4, false},
          VOID,
          VOID}},
        {"interleave over an odd number of blocks stays inside the array",
         IO_KIND_ILV_READ,
         IO_TYPE_RW,
         12288,
         1,
         0,
         0,
         false,
         {{true, 0, 0, K4, true},
          {true, 0, 4096, K4, false},
          VOID,
          VOID,
          {true, 0, 8192, K4, false},
          VOID}},
        {"extra_every 2",
         IO_KIND_SEQ_READ,
         IO_TYPE_RW,
         24576,
         1,
         K4,
         2,
         false,
         {{true, 0, 0, K4, true},
          {true, 0, 4096, K4, false},
          {true, 0, 8192, K4, false},
          VOID,
          {true, 0, 12288, K4, false},
          {true, 0, 16384, K4, false},
          {true, 0, 20480, K4, false},
          VOID}},
        {"kick kind: every request seeks",
         IO_KIND_KICK_WRITE,
         IO_TYPE_RW,
         16384,
         1,
         0,
         0,
         true,
         {{true, 0, 0, K4, true},
          VOID,
          {true, 0, 4096, K4, true},
          VOID,
          {true, 0, 8192, K4, true},
          VOID,
          {true, 0, 12288, K4, true},
          VOID}},
    };

    for (const GenCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so that a file left by one case cannot count as an
        // existing file of another length in the next.
        ScratchDir dir;
        IoEngineConfig cfg = test_config(dir.file("f"), c.kind);
        cfg.io_type = c.io_type;
        cfg.range_end = cfg.total_size = c.range;
        cfg.extra_size = c.extra;
        cfg.extra_every = c.extra_every;
        IoEngineArray a = {};
        ASSERT_EQ(make_engine(&a, cfg, c.nfiles), 0)
            << (error_lines().empty() ? "" : error_lines()[0]);
        IoEngine *e = &a.engines[0];
        // The checks below index e->reqs directly, so the slots must be laid out in the array
        // first. Tests that only call io_next_req do without this step.
        ASSERT_EQ(io_walk_materialize(e), 0);
        // Has to stop the test on a mismatch, because the loop indexes both arrays up to
        // want.size().
        ASSERT_EQ(e->total, c.want.size());
        for (size_t i = 0; i < c.want.size(); i++) {
            const io_req &r = e->reqs[i];
            const Slot &w = c.want[i];
            SCOPED_TRACE("slot " + std::to_string(i));
            EXPECT_EQ((r.flags & REQ_VALID) != 0, w.valid);
            // The slots form a ring that also runs through the void ones: with 8 slots, slot 7
            // links back to slot 0.
            EXPECT_EQ(r.next, &e->reqs[(i + 1) % e->total]);
            // The end mark belongs to the last array slot whether that slot is valid or void; in
            // the interleave case with extras it is a valid request.
            EXPECT_EQ((r.flags & REQ_LAST) != 0, i == e->total - 1);
            if (!w.valid) continue;
            EXPECT_EQ(r.file, &e->parts[w.file]);
            EXPECT_EQ(r.offset, w.offset);
            EXPECT_EQ(r.size, w.size);
            EXPECT_EQ((r.flags & REQ_AT_OFFSET) != 0, w.at_offset);
            EXPECT_EQ((r.flags & REQ_WRITE) != 0, c.write);
            // Write patterns carry no flush tag at this stage either. FlushTags finds the tags on
            // the requests that io_next_req returns.
            EXPECT_EQ(r.flags & REQ_SYNC_MASK, 0u);
        }
        io_engines_destroy(&a);
    }
}

// Each engine gets files / engines consecutive files, rounded down, and the file numbers run on
// from one engine to the next. With 4 files and 2 engines, engine 0 has files 0 and 1, and engine
// 1 has files 2 and 3.
TEST(IoGenerator, FilesAreSharedOutOverEngines) {
    ScratchDir dir;
    IoEngineConfig cfg = test_config(dir.file("xxx"), IO_KIND_SEQ_READ);
    cfg.range_end = cfg.total_size = 4 * 8192;
    IoEngineArray a = {};
    clear_lines();
    ASSERT_EQ(io_engines_create(2, 4, &cfg, &a), 0);
    ASSERT_EQ(a.count, 2);
    EXPECT_EQ(std::string(a.engines[0].parts[0].path), dir.file("xxx"));
    EXPECT_EQ(std::string(a.engines[0].parts[1].path), dir.file("xxx1"));
    EXPECT_EQ(std::string(a.engines[1].parts[0].path), dir.file("xxx2"));
    EXPECT_EQ(std::string(a.engines[1].parts[1].path), dir.file("xxx3"));
    EXPECT_EQ(a.engines[1].first_file, 2);
    // The range is split over all files of the set, not per engine: 32768 / 4 = 8192.
    EXPECT_EQ(a.engines[0].file_size, 8192u);
    io_engines_destroy(&a);

    // Three files for two engines: the third name is never used.
    ScratchDir dir2;
    cfg = test_config(dir2.file("y"), IO_KIND_SEQ_READ);
    cfg.range_end = cfg.total_size = 2 * 8192;
    ASSERT_EQ(io_engines_create(2, 3, &cfg, &a), 0);
    // 3 / 2 rounds down to one part per engine, and the remainder is dropped rather than given to
    // one of them.
    EXPECT_EQ(a.engines[0].nparts, 1);
    EXPECT_EQ(a.engines[1].nparts, 1);
    io_engines_destroy(&a);
    // Looked at after the destroy, so this also relies on the configuration leaving created files
    // in place.
    EXPECT_TRUE(exists(dir2.file("y")));
    EXPECT_TRUE(exists(dir2.file("y1")));
    EXPECT_FALSE(exists(dir2.file("y2")));
}

// Follows the shuffled ring by its links first, then reads the same slots by array index, so that
// both views must agree. 64 blocks give 128 slots, each valid one followed by its void partner.
TEST(IoGenerator, ShuffleVisitsEveryBlockOnce) {
    ScratchDir dir;
    IoEngineConfig cfg = test_config(dir.file("f"), IO_KIND_SHUF_READ);
    const uint64_t blocks = 64;
    cfg.range_end = cfg.total_size = blocks * 4096;
    // A fixed seed makes the order repeatable, so the "not sorted" check below cannot fail by
    // chance on some runs.
    io_rand_seed(12345);
    IoEngineArray a = {};
    ASSERT_EQ(make_engine(&a, cfg), 0);
    IoEngine *e = &a.engines[0];
    ASSERT_EQ(e->total, 2 * blocks);
    ASSERT_EQ(io_walk_materialize(e), 0);
    ASSERT_EQ(e->cur, &e->reqs[0]);

    std::vector<uint64_t> order;
    io_req *r = e->cur;
    for (uint64_t i = 0; i < e->total; i++) {
        EXPECT_EQ(r->next->prev, r);
        if (r->flags & REQ_VALID) {
            order.push_back(r->offset);
            EXPECT_TRUE(r->flags & REQ_AT_OFFSET);
            // The pair moves as one: the block's void partner follows it.
            EXPECT_EQ(r->next, r + 1);
        }
        r = r->next;
    }
    EXPECT_EQ(r, e->cur) << "the cycle closes after total slots";
    // The slots were laid out in walk order. The forward fill gave the
    // array's last pair the last block; the end mark sits on that pair's void
    // partner wherever the shuffle put it.
    int marks = 0;
    for (uint64_t i = 0; i < e->total; i++) {
        EXPECT_EQ(e->reqs[i].next, &e->reqs[(i + 1) % e->total]);
        if (e->reqs[i].flags & REQ_LAST) {
            marks++;
            // Guards the i - 1 below: a mark on slot 0 would have no block slot in front of it.
            ASSERT_GT(i, 0u);
            EXPECT_FALSE(e->reqs[i].flags & REQ_VALID);
            // The mark stays with the pair that held the highest block before the shuffle, here
            // offset 63 * 4096 = 258048, so it may turn up in the middle of the array.
            EXPECT_EQ(e->reqs[i - 1].offset, (blocks - 1) * 4096);
        }
    }
    EXPECT_EQ(marks, 1);
    ASSERT_EQ(order.size(), blocks);
    EXPECT_FALSE(std::is_sorted(order.begin(), order.end())) << "shuffled";
    // Sorting turns "every block once" into a plain comparison: 64 offsets that equal 0, 4096,
    // 8192 and so on leave no room for a gap or a duplicate.
    std::sort(order.begin(), order.end());
    for (uint64_t i = 0; i < blocks; i++) EXPECT_EQ(order[i], i * 4096);
    io_engines_destroy(&a);

    // Every pair takes one draw, also the only pair of a one-block range: a
    // seeded run leaves the generator where the forward pattern plus one
    // draw leaves it.
    write_file(dir.file("one"), std::vector<unsigned char>(4096, 7));
    // The file already has its full 4096 bytes, so neither of the two runs has to create or grow
    // it, and they differ only in the access kind.
    cfg = test_config(dir.file("one"), IO_KIND_SEQ_READ);
    cfg.range_end = cfg.total_size = 4096;
    io_rand_seed(777);
    ASSERT_EQ(make_engine(&a, cfg), 0);
    io_engines_destroy(&a);
    // Takes the place of the one draw a single-pair shuffle makes. The result is dropped; what
    // counts is the step it makes io_rand_state take.
    io_rand_range(0, 0);
    const uint64_t want = io_rand_state;
    cfg.kind = IO_KIND_SHUF_READ;
    io_rand_seed(777);
    ASSERT_EQ(make_engine(&a, cfg), 0);
    ASSERT_EQ(a.engines[0].total, 2u);
    // Compared right after set-up, with no request handed out: the shuffle's draw has to be taken
    // by then, even though a lone pair has nothing to swap with.
    EXPECT_EQ(io_rand_state, want);
    io_engines_destroy(&a);
}

TEST(IoGenerator, RandomOffsetsFollowTheDistanceRule) {
    ScratchDir dir;
    IoEngineConfig cfg = test_config(dir.file("f"), IO_KIND_RND_READ);
    cfg.range_end = cfg.total_size = 1 << 20;  // below min_seek: only backward jumps pass
    io_rand_seed(99);
    IoEngineArray a = {};
    ASSERT_EQ(make_engine(&a, cfg), 0);
    IoEngine *e = &a.engines[0];
    // 1 MiB in 4096-byte blocks is 256 requests, each with a void partner.
    ASSERT_EQ(e->total, 2u * 256);
    ASSERT_EQ(io_walk_materialize(e), 0);
    // Steps by pairs: even slots hold the requests, and the odd slot after each must be void.
    for (uint64_t i = 0; i < e->total; i += 2) {
        const io_req &r = e->reqs[i];
        ASSERT_TRUE(r.flags & REQ_VALID);
        EXPECT_TRUE(r.flags & REQ_AT_OFFSET);
        EXPECT_EQ(r.offset % 4096, 0u);
        EXPECT_LT(r.offset, e->part_size);
        EXPECT_FALSE(e->reqs[i + 1].flags & REQ_VALID);
        if (i > 0) {
            // The bound is the end of the previous request: after one at 40960 the next may start
            // at 45056 at most, which carries straight on, or anywhere before it.
            EXPECT_LE(r.offset, e->reqs[i - 2].offset + 4096) << "slot " << i;
        }
    }
    io_engines_destroy(&a);

    // A distance no candidate can satisfy: generation still ends.
    cfg.min_seek = -1;
    ASSERT_EQ(make_engine(&a, cfg), 0);
    ASSERT_EQ(io_walk_materialize(&a.engines[0]), 0);
    // Running out of acceptable candidates must not leave holes: each even slot still gets a valid
    // request.
    for (uint64_t i = 0; i < a.engines[0].total; i += 2)
        EXPECT_TRUE(a.engines[0].reqs[i].flags & REQ_VALID);
    io_engines_destroy(&a);
}

TEST(IoNextReq, RequestLimitCountsValidSlotsOnly) {
    ScratchDir dir;
    IoEngineConfig cfg = test_config(dir.file("f"), IO_KIND_SEQ_READ);
    // One block: its void partner ends every pass, so it is handed out.
    cfg.range_end = cfg.total_size = 4096;
    cfg.max_reqs = 3;
    IoEngineArray a = {};
    ASSERT_EQ(make_engine(&a, cfg), 0);
    IoEngine *e = &a.engines[0];
    // Three valid requests with the void end-of-pass slot between them make five hand-outs. The
    // void ones do not use up the limit, and the sixth call returns null.
    const bool want[] = {true, false, true, false, true};
    for (bool v : want) {
        io_req *r = io_next_req(e);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ((r->flags & REQ_VALID) != 0, v);
    }
    EXPECT_EQ(io_next_req(e), nullptr);
    EXPECT_EQ(e->reqs_issued, 3);
    EXPECT_EQ(e->bytes, 3u * 4096);
    // Reaching the limit is a normal end, so the null comes without an error line, unlike the null
    // for an empty pattern.
    EXPECT_TRUE(error_lines().empty());
    io_engines_destroy(&a);

    // max_reqs 1 over two engines: the first takes the one request, the
    // second hands out none (never "no limit").
    ScratchDir dir2;
    cfg = test_config(dir2.file("g"), IO_KIND_SEQ_READ);
    cfg.max_reqs = 1;
    ASSERT_EQ(io_engines_create(2, 2, &cfg, &a), 0);
    EXPECT_EQ(a.engines[0].max_reqs, 1);
    // The share of the second engine is zero, which is stored as IO_REQS_NONE so that it cannot be
    // taken for an unlimited run.
    EXPECT_EQ(a.engines[1].max_reqs, IO_REQS_NONE);
    EXPECT_EQ(io_next_req(&a.engines[1]), nullptr);
    int valid = 0;
    // The bound of 10 ends the loop if the limit does not take effect, so the test then fails on
    // the count instead of running forever.
    for (io_req *r; (r = io_next_req(&a.engines[0])) != nullptr && valid < 10;)
        valid += (r->flags & REQ_VALID) ? 1 : 0;
    EXPECT_EQ(valid, 1);
    io_engines_destroy(&a);
}

// Flushes are due by bytes written, seen here in 4096-byte writes: 8192 tags every second write,
// 16384 every fourth, and 1 is reached by each write. With no sync mode and dull 0 the interval is
// one file's share: 32768 over two files is 16384, so writes 4 and 8 are tagged.
TEST(IoNextReq, FlushTags) {
    struct Row {
        const char *name;
        IoSyncMode sync_mode;
        uint64_t every;
        uint8_t dull;
        int nfiles;
        uint64_t range;
        std::vector<int> tagged;  // 1-based numbers of the tagged writes
    } rows[] = {
        {"every second write", IO_SYNC_FULL, 8192, 1, 1, 32768, {2, 4, 6, 8}},
        {"every write", IO_SYNC_FULL, 1, 1, 1, 16384, {1, 2, 3, 4}},
        {"queue 0 means every write", IO_SYNC_ASYNC, 0, 1, 1, 16384, {1, 2, 3, 4}},
        {"data flush every fourth write", IO_SYNC_DATA, 16384, 1, 1, 65536, {4, 8, 12, 16}},
        {"plain write test: once per file's worth", IO_SYNC_NONE, 0, 0, 2, 32768, {4, 8}},
        {"plain write test, dull: never", IO_SYNC_NONE, 0, 1, 1, 16384, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        IoEngineConfig cfg = test_config(dir.file("w"), IO_KIND_SEQ_WRITE);
        cfg.sync_mode = row.sync_mode;
        cfg.sync_every_bytes = row.every;
        cfg.dull = row.dull;
        cfg.range_end = cfg.total_size = row.range;
        IoEngineArray a = {};
        ASSERT_EQ(make_engine(&a, cfg, row.nfiles), 0);
        IoEngine *e = &a.engines[0];
        std::vector<int> tagged;
        int writes = 0;
        // One pass: up to the slot that carries the pass mark.
        for (io_req *r = nullptr; !r || !(r->flags & REQ_LAST);) {
            r = io_next_req(e);
            ASSERT_NE(r, nullptr);
            // The pass mark of this pattern sits on a void slot. `continue` still runs the loop
            // condition, so the mark is seen although the slot is not counted.
            if (!(r->flags & REQ_VALID)) continue;
            writes++;
            // The flags hold the sync mode itself as a small number; 0 means no flush after this
            // write.
            int mode = (int)((r->flags & REQ_SYNC_MASK) >> REQ_SYNC_SHIFT);
            if (mode) {
                tagged.push_back(writes);
                // A plain write test has no mode of its own to put in the tag, so its flush is a
                // data flush.
                EXPECT_EQ(mode, row.sync_mode != IO_SYNC_NONE ? row.sync_mode : IO_SYNC_DATA);
            }
        }
        EXPECT_EQ(tagged, row.tagged);
        // No request is executed in this test, so the counter has to go up when io_next_req tags a
        // request, not when the flush is done.
        EXPECT_EQ(e->syncs, (int)row.tagged.size());
        io_engines_destroy(&a);
    }
}

// 8 blocks with busy_every 3 give a busy loop at requests 3 and 6; the next would be request 9,
// past the end of the pass.
TEST(IoNextReq, BusyLoopEveryThirdRequest) {
    ScratchDir dir;
    IoEngineConfig cfg = test_config(dir.file("f"), IO_KIND_SEQ_READ);
    cfg.range_end = cfg.total_size = 8 * 4096;
    cfg.busy_loops = 5;
    cfg.busy_every = 3;
    IoEngineArray a = {};
    ASSERT_EQ(make_engine(&a, cfg), 0);
    IoEngine *e = &a.engines[0];
    // The test recognises a busy loop by its debug line, so debug output is turned on for this
    // engine.
    e->verbosity = 1;
    std::vector<int> at;
    int valid = 0;
    for (io_req *r = nullptr; !r || !(r->flags & REQ_LAST);) {
        // Emptied before every call, so that a line found afterwards belongs to the request just
        // handed out.
        clear_lines();
        r = io_next_req(e);
        ASSERT_NE(r, nullptr);
        if (r->flags & REQ_VALID) valid++;
        for (const std::string &l : debug_lines())
            if (l == "busyloop 5") at.push_back(valid);
    }
    EXPECT_EQ(at, (std::vector<int>{3, 6}));
    io_engines_destroy(&a);
}

TEST(IoNextReq, EmptyPatternFails) {
    // A zeroed engine that never went through set-up: total is 0, and error_out has to be filled
    // in by hand for the error line to be caught.
    IoEngine e = {};
    e.error_out = keep_error;
    clear_lines();
    EXPECT_EQ(io_next_req(&e), nullptr);
    ASSERT_EQ(error_lines().size(), 1u);
    EXPECT_EQ(error_lines()[0], "[-12] internal error: io_next_req: desc->total == 0");
}

namespace {

// Slots linked in the given order (a list of array indices, each slot's
// offset its own index); `order` may leave slots out, as a merge does.
std::vector<io_req> linked(size_t total, const std::vector<size_t> &order) {
    std::vector<io_req> slots(total);
    for (size_t i = 0; i < total; i++) {
        slots[i] = io_req{};
        // The offset serves as the slot's identity, so a request can still be recognised after it
        // has been moved.
        slots[i].offset = i;
        slots[i].flags = (i % 2 == 0) ? (uint32_t)REQ_VALID : 0u;
    }
    for (size_t k = 0; k < order.size(); k++) {
        io_req *a = &slots[order[k]];
        // The modulo closes the ring: for the order 0, 3, 2, 5, 4, 1 the last step links slot 1
        // back to slot 0. Slots missing from `order` keep null links.
        io_req *b = &slots[order[(k + 1) % order.size()]];
        a->next = b;
        b->prev = a;
    }
    // The links point into the vector's own storage. Returning the local by value hands that
    // storage over, so they stay valid; links in a real copy would still point into the source
    // vector.
    return slots;
}

}  // namespace

// Relayout puts the slots into the order of the walk and returns 1, or returns 0 and changes
// nothing. It returns 0 when the array is already in order, and when the ring does not hold all
// slots: in the merge case the walk closes after 7 slots while total is 8.
TEST(IoPatternRelayout, SlotsMoveToTheirWalkPositions) {
    struct Case {
        const char *name;
        size_t total;
        std::vector<size_t> order;
        int moved;
    };
    const Case cases[] = {
        {"shuffled pairs", 8, {0, 1, 6, 7, 2, 3, 4, 5}, 1},
        {"reversed pairs", 6, {0, 1, 4, 5, 2, 3}, 1},
        {"pairs split, slots move one by one", 6, {0, 3, 2, 5, 4, 1}, 1},
        {"odd count", 5, {0, 4, 1, 3, 2}, 1},
        {"already in order", 4, {0, 1, 2, 3}, 0},
        {"a slot unlinked by a merge", 8, {0, 1, 6, 7, 4, 5, 3}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<io_req> slots = linked(c.total, c.order);
        // The mark has to travel with its request. In the first case slot 7 is fourth in the walk,
        // so after the move the mark is expected in slot 3.
        slots[c.total - 1].flags |= REQ_LAST;  // the end mark of the array's last slot
        IoEngine e = {};
        // The vector owns the slots and the engine only borrows them, so this engine must not be
        // passed to io_engines_destroy.
        e.reqs = slots.data();
        e.total = c.total;
        e.cur = &slots[0];

        // What a worker walking the list meets, before the move.
        std::vector<std::pair<uint64_t, uint32_t>> walk;
        io_req *r = e.cur;
        for (size_t k = 0; k < c.order.size(); k++, r = r->next)
            walk.push_back({r->offset, r->flags});
        // The copied links still point into `slots`, not into `before`, which is what lets the
        // unmoved case compare them directly.
        const std::vector<io_req> before = slots;

        ASSERT_EQ(io_pattern_relayout(&e), c.moved);
        ASSERT_EQ(e.cur, &slots[0]);
        if (!c.moved) {
            for (size_t i = 0; i < c.total; i++) {
                EXPECT_EQ(slots[i].next, before[i].next);
                EXPECT_EQ(slots[i].prev, before[i].prev);
                EXPECT_EQ(slots[i].offset, before[i].offset);
            }
            continue;
        }
        // The same requests in the same order, now front to back in the array.
        r = e.cur;
        // walk[i] is in range here because the cases that move have all their slots in `order`. In
        // the first case slots[2] must now hold offset 6, the third request of the old walk.
        for (size_t i = 0; i < c.total; i++, r = r->next) {
            EXPECT_EQ(r, &slots[i]);
            EXPECT_EQ(r->next->prev, r);
            EXPECT_EQ(r->offset, walk[i].first);
            EXPECT_EQ(r->flags, walk[i].second);
        }
        EXPECT_EQ(r, e.cur);
    }
}
