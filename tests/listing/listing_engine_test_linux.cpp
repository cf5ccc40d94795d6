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

// One row of kRuns, which hand_out copies into an IoEngineConfig. The rows use designated
// initializers, and those must follow the declaration order, so moving a field here means
// reordering the rows that set it. A new field with a default leaves the rows as they are. The
// four fields without one (name, kind, io_type, range) are set in each row.
struct EngineRun {
    const char *name;
    IoKind kind;
    IoType io_type;
    IoCacheMode cache_mode = IO_CACHE_ALL;  // 3: block sizes are taken as given
    uint64_t block = 4096;
    uint64_t extra = 0;
    int extra_every = 0;
    // Goes into both range_end and total_size. With the default block, 64 * K is 65536 / 4096 = 16
    // blocks, while 20 * K is 5, the odd number its row is named for.
    uint64_t range;
    uint64_t start = 0;  // start offset
    uint64_t step = 0;   // offset step between engines
    int engines = 1;
    int files = 1;
    IoSyncMode sync_mode = IO_SYNC_NONE;
    // Counted in bytes, not requests: 12 * K with 4096-byte blocks is 3 blocks, and 20 * K is 5,
    // as the row names say.
    uint64_t sync_every = 0;
    int always_seek = 0;
    int min_seek = 0;
    // hand_out seeds the generator from this for each row, so a row's draws don't depend on the
    // rows run before it.
    int64_t seed = 1;
    int data_pattern = 1;
    uint8_t dull = 1;
    int max_reqs = 0;
    // Counts rounds of the loop in hand_out. 40 default blocks are 160 KiB, two and a half times a
    // 64 KiB range, which leaves room for pass ends to show. A void slot that carries REQ_LAST
    // does use up a round.
    int hand_outs = 40;  // requests handed out per engine (void slots skipped)
};

const uint64_t K = 1024;

// Kinds outside the named set, as a record filled by a cast holds them: they
// read at random offsets.
const IoKind kKindZero = static_cast<IoKind>(0);
const IoKind kKindAbove14 = static_cast<IoKind>(15);

// Each row names what differs from the struct's defaults.
const EngineRun kRuns[] = {
    {.name = "forward, file position",
     .kind = IO_KIND_SEQ_READ,
     .io_type = IO_TYPE_RW,
     .range = 64 * K},
    {.name = "forward, positioned",
     .kind = IO_KIND_SEQ_READ,
     .io_type = IO_TYPE_PREAD,
     .range = 64 * K},
    {.name = "forward, three files",
     .kind = IO_KIND_SEQ_READ,
     .io_type = IO_TYPE_RW,
     .range = 96 * K,
     .files = 3,
     .hand_outs = 60},
    {.name = "forward, always seek",
     .kind = IO_KIND_SEQ_READ2,
     .io_type = IO_TYPE_RW,
     .range = 64 * K,
     .files = 2,
     .always_seek = 1},
    {.name = "forward with extras",
     .kind = IO_KIND_SEQ_READ,
     .io_type = IO_TYPE_RW,
     .extra = 8 * K,
     .range = 120 * K},
    {.name = "forward with extras every 3",
     .kind = IO_KIND_SEQ_WRITE,
     .io_type = IO_TYPE_RW,
     .block = 8 * K,
     .extra = 4 * K,
     .extra_every = 3,
     .range = 200 * K,
     .files = 2,
     .hand_outs = 80},
    {.name = "forward write, flush every 3 blocks",
     .kind = IO_KIND_SEQ_WRITE,
     .io_type = IO_TYPE_PREAD,
     .range = 64 * K,
     .sync_mode = IO_SYNC_FULL,
     .sync_every = 12 * K},
    {.name = "forward write, default flush",
     .kind = IO_KIND_SEQ_WRITE2,
     .io_type = IO_TYPE_RW,
     .range = 64 * K,
     .dull = 0},
    {.name = "kick write",
     .kind = IO_KIND_KICK_WRITE,
     .io_type = IO_TYPE_RW,
     .range = 64 * K,
     .sync_mode = IO_SYNC_DATA,
     .sync_every = 8 * K},
    {.name = "reverse read", .kind = IO_KIND_REV_READ, .io_type = IO_TYPE_RW, .range = 64 * K},
    {.name = "reverse write, two files",
     .kind = IO_KIND_REV_WRITE,
     .io_type = IO_TYPE_PREAD,
     .range = 64 * K,
     .files = 2,
     .sync_mode = IO_SYNC_ASYNC,
     .sync_every = 16 * K},
    {.name = "reverse with extras every 2",
     .kind = IO_KIND_REV_READ,
     .io_type = IO_TYPE_RW,
     .extra = 4 * K,
     .extra_every = 2,
     .range = 96 * K,
     .hand_outs = 60},
    {.name = "reverse with extras, odd pairs",
     .kind = IO_KIND_REV_WRITE,
     .io_type = IO_TYPE_RW,
     .block = 12 * K,
     .extra = 4 * K,
     .range = 80 * K,
     .hand_outs = 30},
    {.name = "interleave read", .kind = IO_KIND_ILV_READ, .io_type = IO_TYPE_RW, .range = 64 * K},
    {.name = "interleave with extras",
     .kind = IO_KIND_ILV_READ,
     .io_type = IO_TYPE_RW,
     .extra = 4 * K,
     .range = 128 * K,
     .hand_outs = 60},
    {.name = "interleave with extras every 2, odd pairs",
     .kind = IO_KIND_ILV_WRITE,
     .io_type = IO_TYPE_RW,
     .extra = 8 * K,
     .extra_every = 2,
     .range = 100 * K,
     .files = 2,
     .sync_mode = IO_SYNC_DATA,
     .sync_every = 8 * K,
     .hand_outs = 60},
    {.name = "interleave, odd number of blocks",
     .kind = IO_KIND_ILV_READ,
     .io_type = IO_TYPE_PREAD,
     .range = 20 * K,
     .hand_outs = 20},
    {.name = "random read",
     .kind = IO_KIND_RND_READ,
     .io_type = IO_TYPE_PREAD,
     .range = 4096 * K,
     .min_seek = 0x100000,
     .seed = 3,
     .hand_outs = 60},
    {.name = "random read, tiny range",
     .kind = IO_KIND_RND_READ,
     .io_type = IO_TYPE_RW,
     .range = 64 * K,
     .min_seek = 0x100000,
     .seed = 4},
    {.name = "random write with extras, two files",
     .kind = IO_KIND_RND_WRITE,
     .io_type = IO_TYPE_PREAD,
     .extra = 4 * K,
     .range = 2048 * K,
     .files = 2,
     .sync_mode = IO_SYNC_FULL,
     .sync_every = 8 * K,
     .min_seek = 4096,
     .seed = 5,
     .data_pattern = 0,
     .hand_outs = 60},
    {.name = "random, block not a power of two",
     .kind = kKindZero,
     .io_type = IO_TYPE_PREAD,
     .block = 12 * K,
     .range = 3000 * K,
     .seed = 6,
     .data_pattern = 4},
    {.name = "random, kind above 14",
     .kind = kKindAbove14,
     .io_type = IO_TYPE_RW,
     .extra = 4 * K,
     .extra_every = 3,
     .range = 1024 * K,
     .min_seek = 8192,
     .seed = 7},
    {.name = "shuffle read",
     .kind = IO_KIND_SHUF_READ,
     .io_type = IO_TYPE_PREAD,
     .range = 256 * K,
     .seed = 8,
     .data_pattern = 0,
     .hand_outs = 150},
    {.name = "shuffle read, file position",
     .kind = IO_KIND_SHUF_READ,
     .io_type = IO_TYPE_RW,
     .range = 128 * K,
     .files = 3,
     .seed = 9,
     .hand_outs = 80},
    {.name = "shuffle write, flush every 5 blocks",
     .kind = IO_KIND_SHUF_WRITE,
     .io_type = IO_TYPE_PREAD,
     .range = 128 * K,
     .sync_mode = IO_SYNC_FULL,
     .sync_every = 20 * K,
     .seed = 10,
     .data_pattern = 4,
     .hand_outs = 80},
    {.name = "shuffle with extras",
     .kind = IO_KIND_SHUF_READ,
     .io_type = IO_TYPE_PREAD,
     .extra = 4 * K,
     .range = 128 * K,
     .seed = 11,
     .hand_outs = 80},
    {.name = "shuffle with extras every 3",
     .kind = IO_KIND_SHUF_WRITE,
     .io_type = IO_TYPE_PREAD,
     .block = 8 * K,
     .extra = 4 * K,
     .extra_every = 3,
     .range = 300 * K,
     .files = 2,
     .seed = 12,
     .hand_outs = 80},
    {.name = "shuffle, odd block size",
     .kind = IO_KIND_SHUF_READ,
     .io_type = IO_TYPE_PREAD,
     .block = 3000,
     .range = 300000,
     .seed = 13,
     .hand_outs = 80},
    {.name = "shuffle, one block",
     .kind = IO_KIND_SHUF_READ,
     .io_type = IO_TYPE_PREAD,
     .range = 4 * K,
     .seed = 14,
     .hand_outs = 5},
    {.name = "shuffle, uncached masks the sizes",
     .kind = IO_KIND_SHUF_WRITE,
     .io_type = IO_TYPE_PREAD,
     .cache_mode = IO_CACHE_NONE,
     .block = 5000,
     .range = 70000,
     .seed = 15,
     .hand_outs = 30},
    {.name = "shuffle, start offset",
     .kind = IO_KIND_SHUF_READ,
     .io_type = IO_TYPE_PREAD,
     .range = 256 * K,
     .start = 64 * K,
     .seed = 16,
     .hand_outs = 60},
    {.name = "shuffle, two engines with an offset step",
     .kind = IO_KIND_SHUF_READ,
     .io_type = IO_TYPE_PREAD,
     .range = 256 * K,
     .step = 32 * K,
     .engines = 2,
     .files = 2,
     .seed = 17,
     .hand_outs = 60},
    {.name = "random, start offset and two engines",
     .kind = IO_KIND_RND_READ,
     .io_type = IO_TYPE_PREAD,
     .range = 2048 * K,
     .start = 8 * K,
     .step = 16 * K,
     .engines = 2,
     .files = 4,
     .seed = 18},
    {.name = "forward, start offset and two engines",
     .kind = IO_KIND_SEQ_READ,
     .io_type = IO_TYPE_RW,
     .range = 128 * K,
     .start = 16 * K,
     .step = 8 * K,
     .engines = 2,
     .files = 2},
    {.name = "request limit",
     .kind = IO_KIND_SHUF_READ,
     .io_type = IO_TYPE_PREAD,
     .range = 64 * K,
     .seed = 19,
     .max_reqs = 7,
     .hand_outs = 10},
    {.name = "request limit on two engines",
     .kind = IO_KIND_SEQ_READ,
     .io_type = IO_TYPE_PREAD,
     .range = 64 * K,
     .engines = 2,
     .files = 2,
     .max_reqs = 9,
     .hand_outs = 10},
};

// One handed-out request as a line: engine, action, size, offset, file,
// whether the offset is passed, flush tag, end-of-pass mark.
std::string request_text(int engine, const IoEngine *e, const io_req *r) {
    char line[256];
    // A void slot is printed without size, offset or file, so whatever those fields hold can't
    // make the comparison differ.
    if (!(r->flags & REQ_VALID)) {
        snprintf(line, sizeof line, "e%d void%s", engine, (r->flags & REQ_LAST) ? " last" : "");
        return line;
    }
    // The file is printed as its index in e->parts and so must point into that array; a raw
    // address could change from run to run. The label is joined to the size without a space, and
    // the offset is hex without a prefix: 4096 bytes at offset 8192 read "4096 @ 2000". A change
    // to this format makes the stored recording differ, so it has to be recorded again.
    snprintf(line, sizeof line, "e%d %s%llu @ %llx file %d%s%s sync %u%s", engine,
             io_action_label(r->action), (unsigned long long)r->size, (unsigned long long)r->offset,
             (int)(r->file - e->parts), (r->flags & REQ_AT_OFFSET) ? " at" : "",
             (r->flags & REQ_WRITE) ? " w" : "", (r->flags & REQ_SYNC_MASK) >> REQ_SYNC_SHIFT,
             (r->flags & REQ_LAST) ? " last" : "");
    return line;
}

// Sink for the engines' error and debug lines, which are not part of a listing.
void no_line(const char *) {}

// Creates one row's engines in dir and lists the create result, a slot count per engine, then a
// line per request. The requests are only described here, not carried out or reported back as
// done, so no completion times enter the listing. The caller makes dir and removes it.
ListingCase hand_out(const EngineRun &c, const std::string &dir) {
    IoEngineConfig cfg = {};
    // cfg.file_name points into this string, so it must stay alive and unchanged while the engines
    // may use it. As a local of the whole function it outlasts io_engines_destroy.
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
    cfg.create_mode = IO_CREATE_GROW;
    cfg.busy_every = 1;
    cfg.error_out = no_line;
    cfg.debug_out = no_line;
    // The hand-out order of a shuffled pattern hangs on the draws before it:
    // the data buffer's and the file growth's.
    io_rand_seed(c.seed);

    ListingCase out{c.name, {}};
    IoEngineArray a = {};
    int rc = io_engines_create(c.engines, c.files, &cfg, &a);
    // Recorded on failure too: a refused config leaves a case of this one line, which differs from
    // a recording that starts with "create 0".
    out.lines.push_back("create " + std::to_string(rc));
    if (rc != 0) return out;
    for (int i = 0; i < a.count; i++) {
        const IoEngine *e = &a.engines[i];
        // The total can show a change in the number of slots that the limited hand-outs below
        // would not reach.
        out.lines.push_back("e" + std::to_string(i) + " slots " + std::to_string(e->total));
    }
    // Round robin over the engines, as workers would take them.
    std::vector<int> given(a.count, 0);
    std::vector<bool> ended(a.count, false);
    // Each round takes one line from each engine still running, so two engines alternate e0, e1,
    // e0, e1. With hand_outs 60 they give at most 1 + 2 + 2 * 60 = 123 lines: the create line, two
    // slot counts and the rounds.
    for (int round = 0; round < c.hand_outs; round++) {
        for (int i = 0; i < a.count; i++) {
            if (ended[i]) continue;
            IoEngine *e = &a.engines[i];
            io_req *r = io_next_req(e);
            // A void slot that does not end a pass holds nothing.
            while (r && !(r->flags & (REQ_VALID | REQ_LAST))) r = io_next_req(e);
            // The end line fixes after how many requests an engine stopped. The request limit rows
            // set max_reqs to 7 and 9, below their 10 rounds, to leave room for it. An ended
            // engine is not asked again.
            if (!r) {
                out.lines.push_back("e" + std::to_string(i) + " end");
                ended[i] = true;
                continue;
            }
            out.lines.push_back(request_text(i, e, r));
        }
    }
    // Comes before name goes out of scope and before the caller deletes the directory.
    io_engines_destroy(&a);
    return out;
}

}  // namespace

// Collects the cases in table order, then records or compares them. Cases are matched by position,
// so a row inserted in the middle sets the later ones against the wrong recording until a new one
// is made.
TEST(Listing, EnginesHandOutTheRecordedRequests) {
    std::vector<ListingCase> got;
    for (const EngineRun &c : kRuns) {
        // mkdtemp writes the chosen name over the X's, so the template must be a writable array,
        // set up again for each row. With a directory of its own, no row finds files grown by
        // another.
        char tmpl[] = "/tmp/dp-listing-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        got.push_back(hand_out(c, tmpl));
        // With an error_code remove_all reports a failure there instead of throwing, so a failed
        // cleanup does not fail the test.
        std::error_code ec;
        std::filesystem::remove_all(tmpl, ec);
    }
    // Nothing is compared when recording. Later runs read only the copy under fixture/, so a new
    // recording has to be put there to count.
    if (!listing_record_dir().empty()) {
        ASSERT_TRUE(listing_write(listing_record_dir() + "/engine.txt.gz", got));
        return;
    }
    const std::string fixture = std::string(DP_TEST_SRC_DIR) + "/fixture/engine.txt.gz";
    std::vector<ListingCase> want;
    ASSERT_TRUE(listing_read(fixture, &want)) << fixture;
    // If creation failed both in the recording and now, the case would match on that one line
    // without testing a request, so each recorded case must begin with a successful create.
    for (const ListingCase &w : want)
        EXPECT_EQ(w.lines.empty() ? "" : w.lines[0], "create 0") << w.name;
    size_t lines = listing_compare(want, got);
    std::cout << sizeof kRuns / sizeof kRuns[0] << " engine runs, " << lines
              << " hand-out lines compared\n";
}
