// Request merging and the analyzer on engines built from scenarios.
#include "io/io_merge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/io.h"
#include "io/io_analyzer.h"
#include "scenario_support.h"

namespace {

std::string lines_of(const std::string &first, const std::string &line, int n) {
    std::string s = first;
    for (int i = 0; i < n; i++) s += line;
    return s;
}

// The lines the debug sink took, each ended by a newline.
std::string debug_text() {
    std::string s;
    for (const std::string &l : debug_lines()) s += l + "\n";
    return s;
}

// One engine on a 1 MiB file of random bytes, replaying `text` with merging.
struct MergeRig {
    ScratchDir dir;
    std::string target = dir.file("target.dat");
    std::string scenario = dir.file("scenario.trace");
    std::vector<unsigned char> before = random_bytes(1 << 20, 3);
    IoEngineArray arr{};
    int rc = 0;
    std::string out;      // the lines of the set-up: the debug sink takes them
    std::string printed;  // standard output of the set-up

    explicit MergeRig(const std::string &text, uint64_t block = 65536) {
        write_bytes(target, before);
        write_text(scenario, text);
        IoEngineConfig c = scenario_config(target.c_str(), before.size(), scenario.c_str());
        c.block_size = block;
        c.merge = 1;
        clear_lines();
        testing::internal::CaptureStdout();
        rc = io_engines_create(1, 1, &c, &arr);
        printed = testing::internal::GetCapturedStdout();
        out = debug_text();
    }
    ~MergeRig() { io_engines_destroy(&arr); }
    IoEngine *e() { return &arr.engines[0]; }
};

// The slots of the list that carry REQ_LAST, as list positions.
std::vector<int> last_marks(const IoEngine *e) {
    std::vector<int> v;
    const io_req *r = e->cur;
    for (uint64_t k = 0; k < e->total; k++, r = r->next)
        if (r->flags & REQ_LAST) v.push_back(static_cast<int>(k));
    return v;
}

TEST(Merge, SixteenContiguousReadsBecomeOne) {
    MergeRig m(lines_of("lseek(3, 0, SEEK_SET) = 0\n", "read(3, \"\"..., 4096) = 4096\n", 17));
    ASSERT_EQ(m.rc, 0);
    std::string want;
    for (int size = 8192; size <= 65536; size += 4096)
        want += "merge: " + std::to_string(size) + "\n";
    want += "can't merge\n";
    EXPECT_EQ(m.out, want);
    // Standard output may carry a document: the lines go where debug lines go.
    EXPECT_EQ(m.printed, "");
    ASSERT_EQ(m.e()->total, 2u);
    EXPECT_EQ(list_of(m.e()), (std::vector<ReqView>{{0, 65536, false}, {65536, 4096, false}}));
    // One buffer for all, as large as the largest request.
    const io_req *a = m.e()->cur, *b = a->next;
    EXPECT_EQ(b->next, a);
    ASSERT_NE(a->buf, nullptr);
    EXPECT_EQ(a->buf, b->buf);
    EXPECT_EQ(last_marks(m.e()), std::vector<int>{1});

    int marks = 0;
    ASSERT_EQ(replay(m.e(), 2, &marks), 0);
    EXPECT_EQ(marks, 2);
    EXPECT_EQ(m.e()->bytes, 2u * (65536 + 4096));
    // The buffer received the file's bytes: it is really 64 KiB long.
    EXPECT_EQ(0, memcmp(b->buf, m.before.data() + 65536, 4096));
}

TEST(Merge, DifferentActionsStayApartAndProtectedWritesKeepTheirBytes) {
    MergeRig m(
        "lseek(3, 4096, SEEK_SET) = 4096\n"
        "read(3, \"\"..., 4096) = 4096\n"
        "write(3, \"\"..., 4096) = 4096\n"
        "write(3, \"\"..., 4096) = 4096\n"
        "write(3, \"\"..., 512) = 512\n");
    ASSERT_EQ(m.rc, 0);
    EXPECT_EQ(m.out, "can't merge\nmerge: 8192\nmerge: 8704\n");
    EXPECT_EQ(list_of(m.e()), (std::vector<ReqView>{{4096, 4096, false}, {8192, 8704, true}}));
    const io_req *w = m.e()->cur->next;
    EXPECT_NE(w->buf, m.e()->cur->buf);
    EXPECT_EQ(0, memcmp(w->buf, m.before.data() + 8192, 8704));
    ASSERT_EQ(replay(m.e(), 3), 0);
    EXPECT_TRUE(read_bytes(m.target) == m.before);
}

TEST(Merge, PassMarkMovesToTheRequestThatEndsTheList) {
    // After the second read joins the first, array slot total-1 (the third
    // request) is in the middle of the list; the mark belongs to the fourth.
    MergeRig m(
        "lseek(3, 0, SEEK_SET) = 0\n"
        "read(3, \"\"..., 4096) = 4096\n"
        "read(3, \"\"..., 4096) = 4096\n"
        "pread64(3, \"\"..., 4096, 65536) = 4096\n"
        "pread64(3, \"\"..., 4096, 131072) = 4096\n");
    ASSERT_EQ(m.rc, 0);
    ASSERT_EQ(m.e()->total, 3u);
    EXPECT_EQ(last_marks(m.e()), std::vector<int>{2});
    int marks = 0;
    ASSERT_EQ(replay(m.e(), 3, &marks), 0);
    EXPECT_EQ(marks, 3);
}

TEST(Merge, BlockSizeBoundsTheJoinedRequest) {
    MergeRig m(lines_of("lseek(3, 0, SEEK_SET) = 0\n", "read(3, \"\"..., 4096) = 4096\n", 5), 8192);
    ASSERT_EQ(m.rc, 0);
    EXPECT_EQ(m.out, "merge: 8192\ncan't merge\nmerge: 8192\ncan't merge\n");
    EXPECT_EQ(list_of(m.e()),
              (std::vector<ReqView>{{0, 8192, false}, {8192, 8192, false}, {16384, 4096, false}}));
}

TEST(Merge, RequestsOnDifferentFilesAreNotJoined) {
    // Two 64 KiB files; the second request's offset in file 1 directly
    // follows the first request's end in file 0.
    ScratchDir dir;
    std::string pattern = dir.file("part");
    write_bytes(pattern, random_bytes(65536, 1));
    write_bytes(pattern + "1", random_bytes(65536, 2));
    std::string scn = dir.file("two.trace");
    write_text(scn,
               "pread64(3, \"\"..., 4096, 0) = 4096\npread64(3, \"\"..., 4096, 69632) = 4096\n");
    IoEngineConfig c = scenario_config(pattern.c_str(), 2 * 65536, scn.c_str());
    c.nfiles = 2;
    c.block_size = 65536;
    c.merge = 1;
    IoEngineArray arr{};
    clear_lines();
    ASSERT_EQ(io_engines_create(1, 2, &c, &arr), 0);
    EXPECT_EQ(debug_text(), "can't merge\n");
    IoEngine *e = &arr.engines[0];
    ASSERT_EQ(e->total, 2u);
    EXPECT_EQ(e->cur->file, &e->parts[0]);
    EXPECT_EQ(e->cur->next->file, &e->parts[1]);
    io_engines_destroy(&arr);
}

TEST(AnalyzerEngine, PureAnalysisOfARecording) {
    clear_lines();
    std::string scn = fixture("pio.trace");
    IoEngineConfig c = scenario_config(nullptr, 1 << 20, scn.c_str());
    c.analyze = 1;
    IoEngineArray arr{};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(io_engines_create(1, 1, &c, &arr), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Initialize analyzer ... done\n");
    IoEngine *e = &arr.engines[0];
    ASSERT_NE(e->analyzer, nullptr);
    const IoAnalyzerStats &r = e->analyzer->stats[0], &w = e->analyzer->stats[1];

    // Reads: 4096 at 64 KiB, 4096 at 16 KiB, 2048 at 20992.
    EXPECT_EQ(r.requests, 3u);
    EXPECT_EQ(r.total_bytes, 10240u);
    EXPECT_EQ(r.total_sectors, 20u);
    EXPECT_EQ(r.unaligned, 1u);
    EXPECT_EQ(r.seeks, 3u);
    EXPECT_EQ(r.short_seeks, 1u);
    EXPECT_EQ(r.seek_classes[0], 1u);
    EXPECT_EQ(r.seek_classes[1], 2u);
    EXPECT_EQ(r.new_extents, 3u);
    EXPECT_EQ(r.fresh_extents, 3u);
    EXPECT_EQ(r.touch_classes[0], 20u);
    EXPECT_EQ(r.size_classes[0], 1u);
    EXPECT_EQ(r.size_classes[1], 2u);

    // Writes: the 100-byte write has no whole sector; 512 at 8704 rewrites a
    // sector of the first write; 1536 at 36864 continues the write before it.
    EXPECT_EQ(w.requests, 6u);
    EXPECT_EQ(w.total_bytes, 11776u);
    EXPECT_EQ(w.unaligned, 4u);
    EXPECT_EQ(w.seeks, 5u);
    EXPECT_EQ(w.short_seeks, 2u);
    EXPECT_EQ(w.seek_bytes, 41472u);
    EXPECT_EQ(w.new_extents, 4u);
    EXPECT_EQ(w.fresh_starts, 5u);
    EXPECT_EQ(w.fresh_extents, 4u);
    EXPECT_EQ(w.fresh_continuations, 1u);
    EXPECT_EQ(w.touch_classes[0], 22u);
    EXPECT_EQ(w.touch_classes[1], 1u);
    EXPECT_EQ(w.max_touches, 2u);
    EXPECT_EQ(w.size_classes[0], 4u);
    EXPECT_EQ(w.size_classes[1], 2u);

    // A pure analysis prints its statistics at teardown.
    io_engines_destroy(&arr);
    auto has = [](const std::string &s) {
        for (const auto &l : debug_lines())
            if (l == s) return true;
        return false;
    };
    EXPECT_TRUE(has("analyzer write: requests 6, bytes 11776, sectors 23, unaligned 4"));
    EXPECT_TRUE(has("analyzer read: sizes <4K 1, 4K-8K 2, 8K-32K 0, 32K-256K 0, 256K-1M 0, >1M 0"));
    EXPECT_TRUE(
        has("analyzer write: new extents 4, fresh starts 5, fresh continuations 1, "
            "fresh extents 4"));
    EXPECT_TRUE(
        has("analyzer write: touched before 0:22 1:1 2:0 3:0 4:0 5:0 6:0 7:0 8:0 9:0 "
            "10:0 11:0 12:0 13:0 14:0 15:0 16+:0, max touches 2"));
}

TEST(AnalyzerEngine, HooksClassEveryCompletedRequest) {
    ScratchDir dir;
    std::string target = dir.file("target.dat");
    write_bytes(target, random_bytes(1 << 20, 9));
    std::string scn = fixture("dd_read.trace");
    IoEngineConfig c = scenario_config(target.c_str(), 1 << 20, scn.c_str());
    c.analyze = 1;
    c.verbosity = 1;
    clear_lines();
    IoEngineArray arr{};
    testing::internal::CaptureStdout();
    ASSERT_EQ(io_engines_create(1, 1, &c, &arr), 0);
    testing::internal::GetCapturedStdout();
    IoEngine *e = &arr.engines[0];
    ASSERT_EQ(replay(e, 3), 0);
    const IoAnalyzerStats &r = e->analyzer->stats[0], &w = e->analyzer->stats[1];
    uint32_t classed = 0, classed_w = 0;
    for (int i = 0; i < IO_AN_TPUT_CLASSES; i++) {
        classed += r.tput_classes[i];
        classed_w += w.tput_classes[i];
    }
    EXPECT_EQ(classed, 12u);
    EXPECT_EQ(classed_w, 0u);
    EXPECT_GE(r.busy_us, 12u);
    EXPECT_EQ(r.requests, 4u);

    // With verbosity the statistics come out at teardown.
    clear_lines();
    io_engines_destroy(&arr);
    bool found = false;
    for (const auto &l : debug_lines())
        found |= l.find("analyzer read: requests 4, bytes 32768, sectors 64, unaligned 0") !=
                 std::string::npos;
    EXPECT_TRUE(found);
}

}  // namespace
