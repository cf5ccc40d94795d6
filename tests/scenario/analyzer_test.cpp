// The analyzer's sector tree and its per-request counters, on hand-made streams.
#include "io/io_analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace {

struct AnalyzerDeleter {
    void operator()(IoAnalyzer *an) const { io_analyzer_delete(an); }
};
using AnalyzerPtr = std::unique_ptr<IoAnalyzer, AnalyzerDeleter>;

IoSectorNode *parent(const IoSectorNode *n) {
    return reinterpret_cast<IoSectorNode *>(n->parent_color & ~uintptr_t(1));
}
bool black(const IoSectorNode *n) {
    return !n || (n->parent_color & 1);
}

// Checks order, parent links and the red-black rules; returns the black height.
int check_subtree(const IoSectorNode *n, const IoSectorNode *p, int64_t lo, int64_t hi) {
    if (!n) return 1;
    EXPECT_EQ(parent(n), p);
    EXPECT_GT(int64_t(n->sector), lo);
    EXPECT_LT(int64_t(n->sector), hi);
    if (!black(n)) {
        EXPECT_TRUE(black(n->left));
        EXPECT_TRUE(black(n->right));
    }
    int l = check_subtree(n->left, n, lo, n->sector);
    int r = check_subtree(n->right, n, n->sector, hi);
    EXPECT_EQ(l, r);
    return l + (black(n) ? 1 : 0);
}

TEST(SectorTree, StaysBalancedAndOrderedUnderRandomInserts) {
    AnalyzerPtr an(io_analyzer_new());
    ASSERT_TRUE(an);
    IoAnalyzerStats *rec = &an->stats[0];
    std::mt19937 rng(7);
    std::set<uint32_t> want;
    for (int i = 0; i < 20000; i++) {
        uint32_t s = rng() % 50000;
        IoSectorNode *n = io_sector_get(an.get(), rec, s);
        ASSERT_TRUE(n);
        ASSERT_EQ(n->sector, s);
        n->touches++;
        want.insert(s);
    }
    // Ascending and descending runs are the worst case of an unbalanced tree.
    for (uint32_t s = 100000; s < 110000; s++) io_sector_get(an.get(), rec, s);
    for (uint32_t s = 130000; s > 120000; s--) io_sector_get(an.get(), rec, s);
    for (uint32_t s = 100000; s < 110000; s++) want.insert(s);
    for (uint32_t s = 130000; s > 120000; s--) want.insert(s);

    ASSERT_TRUE(black(rec->root));
    int bh = check_subtree(rec->root, nullptr, -1, int64_t(1) << 33);
    // A red-black tree of n nodes is at most 2 log2(n + 1) high.
    EXPECT_LE(bh, 18);

    // In-order walk forwards and backwards gives exactly the inserted set.
    std::vector<uint32_t> fwd;
    IoSectorNode *n = rec->root;
    while (n->left) n = n->left;
    for (; n; n = io_sector_next(n)) fwd.push_back(n->sector);
    EXPECT_EQ(fwd, std::vector<uint32_t>(want.begin(), want.end()));
    std::vector<uint32_t> back;
    n = io_sector_find(rec, *want.rbegin());
    ASSERT_TRUE(n);
    for (; n; n = io_sector_prev(n)) back.push_back(n->sector);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, fwd);
    EXPECT_EQ(io_sector_find(rec, 115000), nullptr);
}

TEST(Analyzer, TouchClassesAndMaximumTouches) {
    AnalyzerPtr an(io_analyzer_new());
    // The same 4096-byte range read twice, then a write of its first half.
    ASSERT_EQ(io_analyzer_add(an.get(), 8192, 4096, 0), 0);
    ASSERT_EQ(io_analyzer_add(an.get(), 8192, 4096, 0), 0);
    ASSERT_EQ(io_analyzer_add(an.get(), 8192, 2048, 1), 0);
    io_analyzer_finish(an.get());
    const IoAnalyzerStats &r = an->stats[0], &w = an->stats[1];
    EXPECT_EQ(r.touch_classes[0], 8u);
    EXPECT_EQ(r.touch_classes[1], 8u);
    EXPECT_EQ(r.max_touches, 2u);
    EXPECT_EQ(r.requests, 2u);
    EXPECT_EQ(r.total_bytes, 8192u);
    EXPECT_EQ(r.total_sectors, 16u);
    // Writes keep their own tree: the read sectors do not count as touched.
    EXPECT_EQ(w.touch_classes[0], 4u);
    EXPECT_EQ(w.touch_classes[1], 0u);
    EXPECT_EQ(w.max_touches, 1u);
    EXPECT_EQ(w.unaligned, 1u);
    EXPECT_EQ(r.unaligned, 0u);
}

TEST(Analyzer, SeventeenOrMoreEarlierTouchesShareTheLastClass) {
    AnalyzerPtr an(io_analyzer_new());
    for (int i = 0; i < 20; i++) ASSERT_EQ(io_analyzer_add(an.get(), 0, 512, 0), 0);
    const IoAnalyzerStats &r = an->stats[0];
    for (int c = 0; c < 16; c++) EXPECT_EQ(r.touch_classes[c], 1u) << c;
    EXPECT_EQ(r.touch_classes[16], 4u);
    EXPECT_EQ(r.max_touches, 20u);
}

TEST(Analyzer, RequestsWithoutWholeSectorAreIgnored) {
    AnalyzerPtr an(io_analyzer_new());
    ASSERT_EQ(io_analyzer_add(an.get(), 1000, 100, 0), 0);
    ASSERT_EQ(io_analyzer_add(an.get(), 4096, 511, 1), 0);
    for (const auto &rec : an->stats) {
        EXPECT_EQ(rec.requests, 0u);
        EXPECT_EQ(rec.total_bytes, 0u);
        EXPECT_EQ(rec.root, nullptr);
        EXPECT_EQ(rec.size_classes[0], 0u);
    }
}

TEST(Analyzer, ExtentsFreshStartsAndSeeks) {
    AnalyzerPtr an(io_analyzer_new());
    IoAnalyzer *a = an.get();
    // 1: 0..4095, at the start: no seek, a fresh extent.
    ASSERT_EQ(io_analyzer_add(a, 0, 4096, 0), 0);
    // 2: directly after it: no seek, a fresh continuation.
    ASSERT_EQ(io_analyzer_add(a, 4096, 4096, 0), 0);
    // 3: far away at 1 MiB: a seek, a fresh extent.
    ASSERT_EQ(io_analyzer_add(a, 1 << 20, 8192, 0), 0);
    // 4: back over request 1: a seek, a new extent that is not fresh.
    ASSERT_EQ(io_analyzer_add(a, 0, 4096, 0), 0);
    // 5: 512 bytes after request 2's end, 1024 bytes long: a short seek
    //    (next sector 8, last sector 18: 10 sectors), fresh but not adjacent.
    ASSERT_EQ(io_analyzer_add(a, 8704, 1024, 0), 0);
    // 6: 5 GiB away, 2 MiB: the distance must not wrap at 4 GiB.
    ASSERT_EQ(io_analyzer_add(a, 5ull << 30, 2 << 20, 0), 0);
    const IoAnalyzerStats &r = an->stats[0];
    EXPECT_EQ(r.requests, 6u);
    EXPECT_EQ(r.fresh_starts, 5u);
    EXPECT_EQ(r.fresh_continuations, 1u);
    EXPECT_EQ(r.fresh_extents, 4u);
    EXPECT_EQ(r.new_extents, 5u);
    EXPECT_EQ(r.seeks, 4u);
    EXPECT_EQ(r.unaligned, 1u);
    // Seek distances: |16 - 2063| sectors, |2064 - 7|, |8 - 18|, |19 - (10485760 + 4095)|.
    uint64_t d3 = 512ull * (2063 - 16), d4 = 512ull * (2064 - 7), d5 = 512ull * 10;
    uint64_t d6 = 512ull * (10485760 + 4095 - 19);
    EXPECT_EQ(r.seek_bytes, d3 + d4 + d5 + d6);
    EXPECT_EQ(r.short_seeks, 0u);      // 5120 bytes is not below 4096
    EXPECT_EQ(r.seek_classes[0], 1u);  // d5
    EXPECT_EQ(r.seek_classes[2], 2u);  // d3, d4 (about 1 MiB)
    EXPECT_EQ(r.seek_classes[5], 1u);  // d6 (5 GiB)
    // Size classes: 512..4095, 4096..8192 (1, 2, 3, 4), 2 MiB.
    EXPECT_EQ(r.size_classes[0], 1u);
    EXPECT_EQ(r.size_classes[1], 4u);
    EXPECT_EQ(r.size_classes[5], 1u);
    EXPECT_EQ(r.next_sector, uint32_t((5ull << 30) / 512 + 4096));
}

TEST(Analyzer, ShortSeekAndClassBoundaries) {
    AnalyzerPtr an(io_analyzer_new());
    // Previous request ends at sector 8; the next one starts at 8 + 1 and is one
    // sector long: distance 512 * |8 - 9|.
    ASSERT_EQ(io_analyzer_add(an.get(), 0, 4096, 1), 0);
    ASSERT_EQ(io_analyzer_add(an.get(), 9 * 512, 512, 1), 0);
    EXPECT_EQ(an->stats[1].seeks, 1u);
    EXPECT_EQ(an->stats[1].short_seeks, 1u);
    EXPECT_EQ(an->stats[1].seek_bytes, 512u);

    struct {
        uint64_t v;
        int size, seek;
    } rows[] = {
        {4095, 0, 0},       {4096, 1, 0},       {8192, 1, 0},       {8193, 2, 0},
        {32767, 2, 0},      {32768, 2, 1},      {131072, 3, 1},     {131073, 3, 2},
        {262144, 3, 2},     {262145, 4, 2},     {1048576, 4, 2},    {1048577, 5, 2},
        {4194304, 5, 2},    {4194305, 5, 3},    {67108864, 5, 3},   {67108865, 5, 4},
        {1073741824, 5, 4}, {1073741825, 5, 5}, {1ull << 33, 5, 5},
    };
    for (auto &row : rows) {
        EXPECT_EQ(io_an_size_class(row.v), row.size) << row.v;
        EXPECT_EQ(io_an_seek_class(row.v), row.seek) << row.v;
    }
}

TEST(Analyzer, ThroughputClassesAndBusyTime) {
    IoAnalyzerStats rec{};
    struct {
        uint64_t size, us;
        int cls;
    } rows[] = {
        {4096, 4096, 0},  {4096, 0, 6},  // 0 us counts as 1 us
        {5999, 1000, 1},  {6000, 1000, 2},   {10999, 1000, 2},  {25000, 1000, 3},
        {50000, 1000, 4}, {100999, 1000, 5}, {101000, 1000, 6},
    };
    uint64_t busy = 0;
    uint32_t want[IO_AN_TPUT_CLASSES] = {};
    for (auto &row : rows) {
        io_analyzer_complete(&rec, row.size, row.us);
        busy += row.us ? row.us : 1;
        want[row.cls]++;
    }
    EXPECT_EQ(rec.busy_us, busy);
    for (int c = 0; c < IO_AN_TPUT_CLASSES; c++) EXPECT_EQ(rec.tput_classes[c], want[c]) << c;
}

}  // namespace
