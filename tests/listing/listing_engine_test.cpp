// The requests engines hand out, against a recording from an earlier build,
// for the access kinds the command line does not reach (reverse,
// interleaved with extra requests, random offsets) and for everything a
// request carries beyond the `-v` line: its file, whether it passes its
// offset, its flush tag and the end-of-pass mark.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "io/io.h"
#include "io/io_pattern.h"
#include "listing_support.h"

namespace {

// One table row: the engine configuration and how long to draw from it. Rows are filled by
// position, so a new field has to go into the column list and every row at the same place.
struct EngineRun {
    const char *name;
    int kind;
    int io_type;
    int cache_mode;     // 3: block sizes are taken as given
    uint64_t block;
    uint64_t extra;
    int extra_every;
    uint64_t range;
    uint64_t start;     // start offset
    uint64_t step;      // offset step between engines
    int engines;
    int files;
    int sync_mode;
    // In bytes, not requests: 12 * K with 4 KiB blocks is a flush every 3 blocks.
    uint64_t sync_every;
    int always_seek;
    int min_seek;
    // Seeds the generator anew for the row, so its order does not depend on the rows run before
    // it.
    int64_t seed;
    int data_pattern;
    uint8_t dull;
    int max_reqs;
    // Counts rounds of the hand-out loop. An end-of-pass mark in a void slot uses up a round too,
    // as it gets a line of its own.
    int hand_outs;      // requests handed out per engine (void slots skipped)
};

// Being 64 bits wide, it makes the size products in the table 64-bit as well.
const uint64_t K = 1024;

// kind io_type cache block extra every range start step engines files sync
// sync_every always_seek min_seek seed data_pattern dull max_reqs hand_outs
const EngineRun kRuns[] = {
    {"forward, file position", 1, 1, 3, 4 * K, 0, 0, 64 * K, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 40},
    {"forward, positioned", 1, 0, 3, 4 * K, 0, 0, 64 * K, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 40},
    {"forward, three files", 1, 1, 3, 4 * K, 0, 0, 96 * K, 0, 0, 1, 3, 0, 0, 0, 0, 1, 1, 1, 0, 60},
    {"forward, always seek", 11, 1, 3, 4 * K, 0, 0, 64 * K, 0, 0, 1, 2, 0, 0, 1, 0, 1, 1, 1, 0, 40},
    {"forward with extras", 1, 1, 3, 4 * K, 8 * K, 0, 120 * K, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 40},
    {"forward with extras every 3", 3, 1, 3, 8 * K, 4 * K, 3, 200 * K, 0, 0, 1, 2, 0, 0, 0, 0, 1, 1, 1, 0, 80},
    {"forward write, flush every 3 blocks", 3, 0, 3, 4 * K, 0, 0, 64 * K, 0, 0, 1, 1, 1, 12 * K, 0, 0, 1, 1, 1, 0, 40},
    {"forward write, default flush", 12, 1, 3, 4 * K, 0, 0, 64 * K, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 40},
    {"kick write", 14, 1, 3, 4 * K, 0, 0, 64 * K, 0, 0, 1, 1, 2, 8 * K, 0, 0, 1, 1, 1, 0, 40},
    {"reverse read", 7, 1, 3, 4 * K, 0, 0, 64 * K, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 40},
    {"reverse write, two files", 8, 0, 3, 4 * K, 0, 0, 64 * K, 0, 0, 1, 2, 3, 16 * K, 0, 0, 1, 1, 1, 0, 40},
    {"reverse with extras every 2", 7, 1, 3, 4 * K, 4 * K, 2, 96 * K, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 60},
    {"reverse with extras, odd pairs", 8, 1, 3, 12 * K, 4 * K, 0, 80 * K, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 30},
    {"interleave read", 9, 1, 3, 4 * K, 0, 0, 64 * K, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 40},
    {"interleave with extras", 9, 1, 3, 4 * K, 4 * K, 0, 128 * K, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 60},
    {"interleave with extras every 2, odd pairs", 10, 1, 3, 4 * K, 8 * K, 2, 100 * K, 0, 0, 1, 2, 2, 8 * K, 0, 0, 1, 1, 1, 0, 60},
    {"interleave, odd number of blocks", 9, 0, 3, 4 * K, 0, 0, 20 * K, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 20},
    {"random read", 2, 0, 3, 4 * K, 0, 0, 4096 * K, 0, 0, 1, 1, 0, 0, 0, 0x100000, 3, 1, 1, 0, 60},
    {"random read, tiny range", 2, 1, 3, 4 * K, 0, 0, 64 * K, 0, 0, 1, 1, 0, 0, 0, 0x100000, 4, 1, 1, 0, 40},
    {"random write with extras, two files", 4, 0, 3, 4 * K, 4 * K, 0, 2048 * K, 0, 0, 1, 2, 1, 8 * K, 0, 4096, 5, 0, 1, 0, 60},
    {"random, block not a power of two", 0, 0, 3, 12 * K, 0, 0, 3000 * K, 0, 0, 1, 1, 0, 0, 0, 0, 6, 4, 1, 0, 40},
    {"random, kind above 14", 15, 1, 3, 4 * K, 4 * K, 3, 1024 * K, 0, 0, 1, 1, 0, 0, 0, 8192, 7, 1, 1, 0, 40},
    {"shuffle read", 5, 0, 3, 4 * K, 0, 0, 256 * K, 0, 0, 1, 1, 0, 0, 0, 0, 8, 0, 1, 0, 150},
    {"shuffle read, file position", 5, 1, 3, 4 * K, 0, 0, 128 * K, 0, 0, 1, 3, 0, 0, 0, 0, 9, 1, 1, 0, 80},
    {"shuffle write, flush every 5 blocks", 6, 0, 3, 4 * K, 0, 0, 128 * K, 0, 0, 1, 1, 1, 20 * K, 0, 0, 10, 4, 1, 0, 80},
    {"shuffle with extras", 5, 0, 3, 4 * K, 4 * K, 0, 128 * K, 0, 0, 1, 1, 0, 0, 0, 0, 11, 1, 1, 0, 80},
    {"shuffle with extras every 3", 6, 0, 3, 8 * K, 4 * K, 3, 300 * K, 0, 0, 1, 2, 0, 0, 0, 0, 12, 1, 1, 0, 80},
    {"shuffle, odd block size", 5, 0, 3, 3000, 0, 0, 300000, 0, 0, 1, 1, 0, 0, 0, 0, 13, 1, 1, 0, 80},
    {"shuffle, one block", 5, 0, 3, 4 * K, 0, 0, 4 * K, 0, 0, 1, 1, 0, 0, 0, 0, 14, 1, 1, 0, 5},
    {"shuffle, uncached masks the sizes", 6, 0, 0, 5000, 0, 0, 70000, 0, 0, 1, 1, 0, 0, 0, 0, 15, 1, 1, 0, 30},
    {"shuffle, start offset", 5, 0, 3, 4 * K, 0, 0, 256 * K, 64 * K, 0, 1, 1, 0, 0, 0, 0, 16, 1, 1, 0, 60},
    {"shuffle, two engines with an offset step", 5, 0, 3, 4 * K, 0, 0, 256 * K, 0, 32 * K, 2, 2, 0, 0, 0, 0, 17, 1, 1, 0, 60},
    {"random, start offset and two engines", 2, 0, 3, 4 * K, 0, 0, 2048 * K, 8 * K, 16 * K, 2, 4, 0, 0, 0, 0, 18, 1, 1, 0, 40},
    {"forward, start offset and two engines", 1, 1, 3, 4 * K, 0, 0, 128 * K, 16 * K, 8 * K, 2, 2, 0, 0, 0, 0, 1, 1, 1, 0, 40},
    {"request limit", 5, 0, 3, 4 * K, 0, 0, 64 * K, 0, 0, 1, 1, 0, 0, 0, 0, 19, 1, 1, 7, 10},
    {"request limit on two engines", 1, 0, 3, 4 * K, 0, 0, 64 * K, 0, 0, 2, 2, 0, 0, 0, 0, 1, 1, 1, 9, 10},
};

// One handed-out request as a line: engine, action, size, offset, file,
// whether the offset is passed, flush tag, end-of-pass mark.
std::string request_text(int engine, const IoEngine *e, const io_req *r) {
    char line[256];
    // A void slot carries no request, so only its pass mark is printed and its file, size and
    // offset are left unread.
    if (!(r->flags & REQ_VALID)) {
        snprintf(line, sizeof line, "e%d void%s", engine, (r->flags & REQ_LAST) ? " last" : "");
        return line;
    }
    // The size is decimal and the offset is hexadecimal without a prefix: offset 12288 prints as
    // "@ 3000". The file is its index in the engine's parts rather than a path, which keeps the
    // scratch directory's random name out of the recording. The flush tag is shifted down from its
    // flag bits to a small number. Any change to this format makes the recorded lines differ.
    snprintf(line, sizeof line, "e%d %s%llu @ %llx file %d%s%s sync %u%s", engine,
             io_action_label(r->action), (unsigned long long)r->size,
             (unsigned long long)r->offset,
             (int)(r->file - e->parts), (r->flags & REQ_AT_OFFSET) ? " at" : "",
             (r->flags & REQ_WRITE) ? " w" : "", (r->flags & REQ_SYNC_MASK) >> REQ_SYNC_SHIFT,
             (r->flags & REQ_LAST) ? " last" : "");
    return line;
}

// Drops the engine's own messages; the listing consists only of the lines built in hand_out.
void no_line(const char *) {}

// Runs one row in the given directory and returns its listing: the creation result, the slot count
// of each engine, then the requests in the order they were taken.
ListingCase hand_out(const EngineRun &c, const std::string &dir) {
    IoEngineConfig cfg = {};
    // The config holds a pointer into this string, so it has to stay alive and unchanged while the
    // config is in use.
    std::string name = dir + "/f";
    cfg.file_name = name.c_str();
    cfg.kind = c.kind;
    cfg.io_type = c.io_type;
    cfg.cache_mode = c.cache_mode;
    cfg.block_size = c.block;
    cfg.extra_size = c.extra;
    cfg.extra_every = c.extra_every;
    cfg.range_end = cfg.total_size = c.range;
    cfg.start_offset = c.start;
    cfg.offset_step = c.step;
    cfg.sync_mode = c.sync_mode;
    cfg.sync_every_bytes = c.sync_every;
    cfg.always_seek = c.always_seek;
    cfg.min_seek = c.min_seek;
    cfg.data_pattern = c.data_pattern;
    cfg.dull = c.dull;
    cfg.max_reqs = c.max_reqs;
    cfg.create_mode = 1;
    cfg.busy_every = 1;
    cfg.error_out = no_line;
    cfg.debug_out = no_line;
    // The hand-out order of a shuffled pattern hangs on the draws before it:
    // the data buffer's and the file growth's.
    io_rand_seed(c.seed);

    ListingCase out{c.name, {}};
    IoEngineArray a = {};
    // Has to come after the seeding, since creation itself takes random draws.
    int rc = io_engines_create(c.engines, c.files, &cfg, &a);
    out.lines.push_back("create " + std::to_string(rc));
    // A failed creation leaves a listing of one line, which then differs from a recording that
    // starts with "create 0" and goes on.
    if (rc != 0) return out;
    for (int i = 0; i < a.count; i++) {
        const IoEngine *e = &a.engines[i];
        // Records the slot count as well, so a change in the pattern's length shows even where the
        // hand-outs stop before reaching it.
        out.lines.push_back("e" + std::to_string(i) + " slots " + std::to_string(e->total));
    }
    // Round robin over the engines, as workers would take them.
    std::vector<int> given(a.count, 0);
    // Engines can run out at different times; one that has ended is passed over while the others
    // go on.
    std::vector<bool> ended(a.count, false);
    // Each round takes one line from each engine still running, so two engines give e0, e1, e0,
    // e1. The order matters for kinds that draw while walking, as the engines share one random
    // generator.
    for (int round = 0; round < c.hand_outs; round++) {
        for (int i = 0; i < a.count; i++) {
            if (ended[i]) continue;
            IoEngine *e = &a.engines[i];
            io_req *r = io_next_req(e);
            // A void slot that does not end a pass holds nothing.
            while (r && !(r->flags & (REQ_VALID | REQ_LAST))) r = io_next_req(e);
            // A null request means the engine has no more to give. It is noted once: if an engine
            // stops after 7 requests in a row of 10 rounds, the eighth round writes "end" and the
            // last two add nothing.
            if (!r) {
                out.lines.push_back("e" + std::to_string(i) + " end");
                ended[i] = true;
                continue;
            }
            out.lines.push_back(request_text(i, e, r));
        }
    }
    // Comes before the caller removes the directory that holds the engine's files.
    io_engines_destroy(&a);
    return out;
}

}  // namespace

// Runs each row on its own, then either stores the listings as a new recording or compares them
// with the stored one.
TEST(Listing, EnginesHandOutTheRecordedRequests) {
    std::vector<ListingCase> got;
    for (const EngineRun &c : kRuns) {
        // A new directory for each row means no file is left from the row before. An existing file
        // of full size would need no growth, so it would take fewer draws and shift the shuffle
        // that follows. The array is writable because mkdtemp puts the final name into it.
        char tmpl[] = "/tmp/dp-listing-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        got.push_back(hand_out(c, tmpl));
        // With an error code the removal does not throw, so a failed clean-up does not end the
        // test.
        std::error_code ec;
        std::filesystem::remove_all(tmpl, ec);
    }
    // With a record directory set, the listings are written there and nothing is compared, so such
    // a run says nothing about whether the requests still match.
    if (!listing_record_dir().empty()) {
        ASSERT_TRUE(listing_write(listing_record_dir() + "/engine.txt.gz", got));
        return;
    }
    const std::string fixture = std::string(DP_TEST_SRC_DIR) + "/fixture/engine.txt.gz";
    std::vector<ListingCase> want;
    ASSERT_TRUE(listing_read(fixture, &want)) << fixture;
    // Checks the recording, not the new listings: a row recorded with a failed creation could
    // otherwise match another failure and compare no requests at all. An empty case yields "" here
    // and fails instead of being indexed.
    for (const ListingCase &w : want)
        EXPECT_EQ(w.lines.empty() ? "" : w.lines[0], "create 0") << w.name;
    // The lines go in as they are; unlike the command line listings they hold no descriptor
    // numbers to renumber first.
    size_t lines = listing_compare(want, got);
    std::cout << sizeof kRuns / sizeof kRuns[0] << " engine runs, " << lines
              << " hand-out lines compared\n";
}
