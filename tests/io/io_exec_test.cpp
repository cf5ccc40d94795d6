// Request execution on real files: debug lines, failing actions, cache
// modes, the kick and the tagged flush.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "io_support.h"
#include "platform_text.h"

namespace {

// The descriptor is read from the live handle, so call this before io_engines_destroy; tests that
// compare lines after the destroy must have built their text earlier.
std::string fd_text(const IoEngine *e, int part) {
    return std::to_string(io_fd(e->parts[part].handle));
}

// Runs n valid requests; returns the first non-zero result.
int run(IoEngine *e, int n) {
    // Void slots go through io_do_req too but do not count towards n, so run(e, 2) can walk more
    // than two slots. The walk keeps its position between calls: run(e, 2) followed by run(e, 1)
    // executes the third request, not the first again.
    for (int done = 0; done < n;) {
        io_req *r = io_next_req(e);
        // An exhausted walk gives -100, a value of this helper, so a test can tell it from a
        // result of io_do_req.
        if (!r) return -100;
        int rc = io_do_req(e, r);
        if (rc) return rc;
        if (r->flags & REQ_VALID) done++;
    }
    return 0;
}

}  // namespace

TEST(IoExec, DebugLinesOfSynchronousRequests) {
    ScratchDir dir;
    IoEngineConfig cfg = test_config(dir.file("f"), IO_KIND_SEQ_WRITE);
    cfg.verbosity = 1;
    IoEngineArray a = {};
    ASSERT_EQ(make_engine(&a, cfg), 0);
    IoEngine *e = &a.engines[0];
    // A copy is taken here because the set-up lines are cleared before the requests run.
    std::vector<std::string> setup = debug_lines();
    ASSERT_GE(setup.size(), 3u);
    EXPECT_EQ(setup[0], "preparing file " + dir.file("f") + " for size 16384 bytes");
    EXPECT_EQ(setup[1], "I/O engine access pattern preparation...");
    EXPECT_EQ(setup.back(), "I/O engine started");

    clear_lines();
    ASSERT_EQ(run(e, 2), 0);
    std::vector<std::string> lines = debug_lines();
    ASSERT_EQ(lines.size(), 2u);
    // Length and offset are printed in hexadecimal: 1000 is 4096 bytes, so the second write, one
    // block on, shows offset 1000.
    EXPECT_EQ(lines[0], "write:           4 KB      1000 @         0 fd " + fd_text(e, 0) + " OK");
    EXPECT_EQ(lines[1], "write:           4 KB      1000 @      1000 fd " + fd_text(e, 0) + " OK");

    // Timed form: start relative to the time base, then the duration.
    e->verbosity = 2;
    clear_lines();
    ASSERT_EQ(run(e, 1), 0);
    ASSERT_EQ(debug_lines().size(), 1u);
    std::string timed = debug_lines()[0];
    // The walk continues where run(e, 2) stopped, so the third block starts at 2 * 4096 = 8192,
    // printed as 2000.
    std::string head = "write:           4 KB      1000 @      2000 fd " + fd_text(e, 0) + " OK ";
    // Searching with rfind from position 0 can match only there, which makes it a prefix test; the
    // rest of the line holds times that differ between runs.
    EXPECT_EQ(timed.rfind(head, 0), 0u) << timed;
    long long start = -1, dur = -1;
    EXPECT_EQ(sscanf(timed.c_str() + head.size(), "%12lld + %6lld us", &start, &dur), 2) << timed;
    EXPECT_GE(start, 0);
    EXPECT_GE(dur, 0);
    // The tail is 12 columns of start, 3 for " + ", 6 of duration and 3 for " us", 24 in all.
    // sscanf returns 2 even when the final text differs, so the length is checked as well.
    EXPECT_EQ(timed.size(), head.size() + 12 + 3 + 6 + 3) << "fixed-width columns";

    clear_lines();
    io_engines_destroy(&a);
    ASSERT_FALSE(debug_lines().empty());
    EXPECT_EQ(debug_lines()[0], "I/O engine finishing...");
}

// A void slot is a normal part of the walk and must succeed silently, while a slot without a
// buffer must be refused with one internal error line.
TEST(IoExec, VoidAndMalformedSlots) {
    ScratchDir dir;
    IoEngineConfig cfg = test_config(dir.file("f"), IO_KIND_SEQ_READ);
    cfg.verbosity = 1;
    IoEngineArray a = {};
    ASSERT_EQ(make_engine(&a, cfg), 0);
    IoEngine *e = &a.engines[0];
    // The test indexes e->reqs directly instead of calling io_next_req, so the slots are
    // materialized first.
    ASSERT_EQ(io_walk_materialize(e), 0);
    clear_lines();
    EXPECT_EQ(io_do_req(e, &e->reqs[1]), 0);
    EXPECT_TRUE(debug_lines().empty());
    EXPECT_TRUE(error_lines().empty());

    // Only a copy is damaged; the engine's own slot keeps its buffer until the destroy.
    io_req bad = e->reqs[0];
    bad.buf = nullptr;
    EXPECT_EQ(io_do_req(e, &bad), IO_ERR_INTERNAL);
    ASSERT_EQ(error_lines().size(), 1u);
    EXPECT_EQ(
        error_lines()[0],
        "[-12] internal error: io_do_req: wrong io_req: !io->buf || !io->action || !io->file");
    io_engines_destroy(&a);
}

// Bytes of a file that a test wrote before the run: every byte differs from
// its neighbours' blocks, so a chunk read from or written to the wrong place
// shows.
static std::vector<unsigned char> numbered_bytes(size_t n, unsigned char salt) {
    std::vector<unsigned char> v(n);
    // Since 131 is odd, 256 consecutive bytes are all different. That term repeats in each
    // 4096-byte block, so the block number times 7 shifts it: with salt 3, blocks 0 to 3 begin
    // with 3, 10, 17 and 24. Blocks 256 apart would be equal again, far beyond the sizes used
    // here.
    for (size_t i = 0; i < n; i++) v[i] = (unsigned char)((i * 131 + i / 4096 * 7 + salt) & 0xff);
    return v;
}

// Each type must deliver the same bytes and the same label, whichever way it fetches the chunk,
// and must leave the file as it was.
TEST(IoExec, MappedReadsCopyTheFilesChunks) {
    // Types 4-7 and 9 map each chunk; 8, 10 and 11 read it with pread and
    // drop its cached pages. All are labelled as mapped reads.
    for (IoType type :
         {IO_TYPE_MMAP, IO_TYPE_MMAP_SEQ, IO_TYPE_MMAP_RANDOM, IO_TYPE_MMAP_SEQ_DROP,
          IO_TYPE_MMAP_DONTNEED, IO_TYPE_MMAP2, IO_TYPE_MMAP_DONTNEED2, IO_TYPE_MMAP_DONTNEED3}) {
        SCOPED_TRACE(type);
        ScratchDir dir;
        std::vector<unsigned char> bytes = numbered_bytes(16384, 3);
        write_file(dir.file("m"), bytes);
        IoEngineConfig cfg = test_config(dir.file("m"), IO_KIND_SEQ_READ);
        cfg.io_type = type;
        cfg.verbosity = 1;
        IoEngineArray a = {};
        ASSERT_EQ(make_engine(&a, cfg), 0);
        IoEngine *e = &a.engines[0];
        clear_lines();
        for (int i = 0; i < 4; i++) {
            // Requests run one at a time because the next read overwrites the shared buffer; after
            // run(e, 4) only the last chunk could be compared.
            ASSERT_EQ(run(e, 1), 0) << i;
            // One buffer serves every slot: it holds the chunk just read.
            ASSERT_EQ(memcmp(e->walk.buf, bytes.data() + 4096 * i, 4096), 0) << "chunk " << i;
        }
        std::vector<std::string> lines = debug_lines();
        // Four lines for four reads also shows that the void slots between them log nothing.
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[3],
                  "read mmap:       4 KB      1000 @      3000 fd " + fd_text(e, 0) + " OK");
        EXPECT_TRUE(error_lines().empty());
        io_engines_destroy(&a);
        EXPECT_EQ(read_file(dir.file("m")), bytes);
    }
}

// Each row fills the file with one pattern and the engine's buffer with another, writes all four
// blocks, and then checks the log, the flush count and the final file.
TEST(IoExec, MappedWritesLandInTheFile) {
    struct Row {
        IoType io_type;
        IoSyncMode sync_mode;  // 0: no flush; else a flush after every write
        const char *label;
        const char *flush_line;
    } rows[] = {
        {IO_TYPE_MMAP, IO_SYNC_NONE, "write mmap: ", nullptr},
        {IO_TYPE_MMAP_SEQ, IO_SYNC_NONE, "write mmap: ", nullptr},
        {IO_TYPE_MMAP_RANDOM, IO_SYNC_NONE, "write mmap: ", nullptr},
        {IO_TYPE_MMAP_SEQ_DROP, IO_SYNC_NONE, "write mmap: ", nullptr},
        {IO_TYPE_MMAP2, IO_SYNC_NONE, "write mmap: ", nullptr},
        {IO_TYPE_MMAP, IO_SYNC_FULL, "write mmap: ", "fsync fd "},
        {IO_TYPE_MMAP_SEQ_DROP, IO_SYNC_DATA, "write mmap: ", "fdatasync fd "},
        {IO_TYPE_MMAP_SEQ, IO_SYNC_ASYNC, "write mmap: ", "fdatasync async (F_FLUSH_DATA) fd "},
        {IO_TYPE_MMAP_DONTNEED, IO_SYNC_NONE, "write:      ", nullptr},  // type 8 writes positioned
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.io_type) + " sync " + std::to_string(r.sync_mode));
        ScratchDir dir;
        // The file already has the full 16384 bytes, so set-up has nothing to grow, and a block
        // that was never written would still show the salt 9 pattern.
        write_file(dir.file("w"), numbered_bytes(16384, 9));
        IoEngineConfig cfg = test_config(dir.file("w"), IO_KIND_SEQ_WRITE);
        cfg.io_type = r.io_type;
        cfg.verbosity = 1;
        cfg.sync_mode = r.sync_mode;
        // An interval of one block tags every write, so four writes give four flushes; rows
        // without a sync mode get the interval 0.
        cfg.sync_every_bytes = r.sync_mode ? 4096 : 0;
        IoEngineArray a = {};
        ASSERT_EQ(make_engine(&a, cfg), 0);
        IoEngine *e = &a.engines[0];
        // The buffer's bytes, different from the file's.
        std::vector<unsigned char> block = numbered_bytes(4096, 77);
        // The buffer is replaced after set-up and before the first request; all slots write from
        // this one buffer.
        memcpy(e->walk.buf, block.data(), block.size());
        clear_lines();
        ASSERT_EQ(run(e, 4), 0) << (error_lines().empty() ? "" : error_lines()[0]);
        int writes = 0, flushes = 0;
        for (const std::string &line : debug_lines()) {
            // Both labels are 12 characters with their padding, so a positioned write cannot be
            // counted as a mapped one, nor the reverse. A write counts only if its line also
            // reports OK.
            if (line.rfind(r.label, 0) == 0 && line.find(" OK") != std::string::npos) writes++;
            if (r.flush_line && line.rfind(r.flush_line, 0) == 0) flushes++;
        }
        EXPECT_EQ(writes, 4);
        EXPECT_EQ(flushes, r.sync_mode ? 4 : 0);
        EXPECT_EQ(e->syncs, r.sync_mode ? 4 : 0);
        io_engines_destroy(&a);
        std::vector<unsigned char> want;
        // Every slot wrote the same buffer, so the file must be the block four times over.
        for (int i = 0; i < 4; i++) want.insert(want.end(), block.begin(), block.end());
        EXPECT_TRUE(read_file(dir.file("w")) == want);
    }
}

TEST(IoExec, MappedRequestBeyondTheEndFailsInsteadOfFaulting) {
    // A file shorter than the range, taken as it is: the last chunks lie
    // past its end, where a mapping would raise SIGBUS when touched.
    for (IoKind kind : {IO_KIND_SEQ_READ, IO_KIND_SEQ_WRITE}) {
        SCOPED_TRACE(kind);
        ScratchDir dir;
        write_file(dir.file("s"), numbered_bytes(6000, 1));
        IoEngineConfig cfg = test_config(dir.file("s"), kind);
        cfg.io_type = IO_TYPE_MMAP;
        // With this mode the 6000-byte file is accepted although the range needs 16384 bytes;
        // growing it would remove the case under test.
        cfg.create_mode = IO_CREATE_AS_IS;
        IoEngineArray a = {};
        ASSERT_EQ(make_engine(&a, cfg), 0);
        IoEngine *e = &a.engines[0];
        clear_lines();
        EXPECT_EQ(run(e, 1), 0);
        // The first chunk ends at 4096 and fits. The second covers 4096 to 8191 while the file
        // ends at 6000, so a chunk that lies only partly inside the file is refused too.
        EXPECT_EQ(run(e, 1), kind == 1 ? IO_ERR_READ : IO_ERR_WRITE);
        ASSERT_EQ(error_lines().size(), 1u);
        // The system's code for an invalid argument (EINVAL here, 87 on Windows).
        const std::string code = std::to_string(os_error_code(OS_ERROR_INVALID));
        EXPECT_NE(error_lines()[0].find("offt: 0x1000, size 0x1000  (errno=" + code + ": "),
                  std::string::npos)
            << error_lines()[0];
        io_engines_destroy(&a);
        EXPECT_EQ(size_of(dir.file("s")), 6000);  // never grown by a mapping
    }
}

TEST(IoExec, CacheModeSwitchesTheHandle) {
#ifdef _WIN32
    GTEST_SKIP() << "a Windows handle keeps the cache mode it was opened with";
#endif
    ScratchDir dir;
    // Uncached open, cached reads: the first read switches the handle.
    IoEngineConfig cfg = test_config(dir.file("c"), IO_KIND_SEQ_READ);
    cfg.cache_mode = IO_CACHE_READS;
    IoEngineArray a = {};
    // The streamed message is evaluated only when the assertion fails, so error_lines()[0] is not
    // touched on success, when the list may be empty.
    ASSERT_EQ(make_engine(&a, cfg), 0) << error_lines()[0];
    IoEngine *e = &a.engines[0];
    // The handle starts uncached and the mark changes only once requests have run, so the switch
    // belongs to request execution and not to set-up.
    EXPECT_EQ(e->parts[0].cached, 0);
    EXPECT_EQ(run(e, 4), 0) << error_lines()[0];
    EXPECT_EQ(e->parts[0].cached, 1);
    io_engines_destroy(&a);

    // Uncached writes in the same mode need no switch.
    cfg = test_config(dir.file("d"), IO_KIND_SEQ_WRITE);
    // The array is used again after io_engines_destroy; the destroy has to come first, since
    // make_engine fills the same variable.
    cfg.cache_mode = IO_CACHE_READS;
    ASSERT_EQ(make_engine(&a, cfg), 0);
    EXPECT_EQ(run(&a.engines[0], 4), 0);
    EXPECT_EQ(a.engines[0].parts[0].cached, 0);
    io_engines_destroy(&a);
}

// Kicks are extra writes placed between the normal ones. They appear in the log but must not
// change the counts of requests or bytes.
TEST(IoExec, KickByBytes) {
    ScratchDir dir;
    IoEngineConfig cfg = test_config(dir.file("k"), IO_KIND_KICK_WRITE);
    cfg.kick_bytes = 10000;
    cfg.range_end = cfg.total_size = 32768;
    IoEngineArray a = {};
    ASSERT_EQ(make_engine(&a, cfg), 0);
    IoEngine *e = &a.engines[0];
    e->verbosity = 1;
    clear_lines();
    ASSERT_EQ(run(e, 7), 0);
    std::vector<std::string> kinds;
    for (const std::string &l : debug_lines()) kinds.push_back(l.substr(0, 5));
    // The kicks follow 2 and 5 writes, that is 8192 and 20480 bytes: the block boundaries nearest
    // to 10000 and 20000. The run stops at the seventh valid request, after 28672 bytes.
    EXPECT_EQ(kinds, (std::vector<std::string>{"write", "write", "kick:", "write", "write", "write",
                                               "kick:", "write", "write"}));
    // The kick goes to the last 4 KiB of the range: 32768 - 4096 = 28672, printed as 7000. Its
    // line has no OK at the end, unlike a write's.
    EXPECT_EQ(debug_lines()[2], "kick:            4 KB      1000 @      7000 fd " + fd_text(e, 0));
    EXPECT_EQ(e->reqs_issued, 7) << "kicks are not counted";
    EXPECT_EQ(e->bytes, 7u * 4096);
    io_engines_destroy(&a);

    // Blocks smaller than the kick: the kick still writes 4 KiB from a
    // buffer that holds them, at the top of the range.
    cfg = test_config(dir.file("small"), IO_KIND_KICK_WRITE);
    cfg.block_size = 512;
    cfg.range_end = cfg.total_size = 8192;
    ASSERT_EQ(make_engine(&a, cfg), 0);
    ASSERT_EQ(run(&a.engines[0], 3), 0);
    io_engines_destroy(&a);
    std::vector<unsigned char> data = read_file(dir.file("small"));
    // The 4 KiB kick has to start at 4096 to end with the range. Started at the last 512-byte
    // block, 7680, it would reach 11776 and lengthen the file.
    ASSERT_EQ(data.size(), 8192u);
}

// The tag sits on a write to file 1, but file 0 still has unflushed data, so the flush has to go
// through all parts and not just the one written last.
TEST(IoExec, TaggedFlushCoversEveryDirtyFile) {
    ScratchDir dir;
    IoEngineConfig cfg = test_config(dir.file("s"), IO_KIND_SEQ_WRITE);
    cfg.sync_mode = IO_SYNC_FULL;
    cfg.sync_every_bytes = 4096 * 3;  // the third write is tagged
    // Two files share the 16384 bytes, two blocks each, so writes 1 and 2 go to file 0 and write
    // 3, the tagged one, to file 1.
    cfg.range_end = cfg.total_size = 16384;
    IoEngineArray a = {};
    ASSERT_EQ(make_engine(&a, cfg, 2), 0);
    IoEngine *e = &a.engines[0];
    e->verbosity = 1;
    clear_lines();
    ASSERT_EQ(run(e, 2), 0);  // both on file 0
    EXPECT_EQ(e->parts[0].dirty, 1);
    ASSERT_EQ(run(e, 1), 0);  // file 1, tagged
    std::vector<std::string> lines = debug_lines();
    // Three write lines come first and then one flush line for each dirty file, in part order.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "fsync fd " + fd_text(e, 0));
    EXPECT_EQ(lines[4], "fsync fd " + fd_text(e, 1));
    EXPECT_EQ(e->parts[0].dirty, 0);
    EXPECT_EQ(e->parts[1].dirty, 0);
    // One tagged flush counts once, however many files it covers.
    EXPECT_EQ(e->syncs, 1);
    io_engines_destroy(&a);
}

TEST(IoSync, ModesAndTheirLines) {
    ScratchDir dir;
    IoEngineConfig cfg = test_config(dir.file("s"), IO_KIND_SEQ_WRITE);
    IoEngineArray a = {};
    ASSERT_EQ(make_engine(&a, cfg, 1), 0);
    IoEngine *e = &a.engines[0];
    e->verbosity = 1;
    const std::string fd = fd_text(e, 0);
    struct Row {
        int mode;
        int result;
        std::vector<std::string> lines;
    } rows[] = {
        {0, 0, {}},
        {1, 0, {"fsync fd " + fd}},
        {2, 0, {"fdatasync fd " + fd}},
        {3, 0, {"fdatasync async (F_FLUSH_DATA) fd " + fd}},
        {4, OS_STATUS_FAILED, {}},  // no such flush: a failure without a system code
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode);
        clear_lines();
        // The mark is set by hand, so each mode can be tried without a write and its log line.
        e->parts[0].dirty = 1;
        EXPECT_EQ(io_sync_parts(e, r.mode), r.result);
        EXPECT_EQ(debug_lines(), r.lines);
        // The mark is cleared in every row, including mode 0, which flushes nothing, and mode 4,
        // which reports a failure.
        EXPECT_EQ(e->parts[0].dirty, 0);
        clear_lines();
        // With no dirty file even mode 4 returns 0, so the mode matters only when there is
        // something to flush.
        EXPECT_EQ(io_sync_parts(e, r.mode), 0) << "a clean file is not flushed";
        EXPECT_TRUE(debug_lines().empty());
    }
    io_engines_destroy(&a);
}

TEST(IoExec, WrittenDataReadsBack) {
    ScratchDir dir;
    IoEngineConfig cfg = test_config(dir.file("rw"), IO_KIND_SEQ_WRITE);
    cfg.cache_mode = IO_CACHE_NONE;  // uncached, positioned with one call per request
    cfg.io_type = IO_TYPE_PREAD;
    cfg.data_pattern = 3;
    IoEngineArray a = {};
    ASSERT_EQ(make_engine(&a, cfg), 0) << error_lines()[0];
    IoEngine *e = &a.engines[0];
    // The block is copied out because the buffer belongs to the engine and the comparison happens
    // after the destroy.
    std::vector<unsigned char> block((unsigned char *)e->walk.buf,
                                     (unsigned char *)e->walk.buf + 4096);
    ASSERT_EQ(run(e, 4), 0);
    io_engines_destroy(&a);
    std::vector<unsigned char> data = read_file(dir.file("rw"));
    ASSERT_EQ(data.size(), 16384u);
    for (int i = 0; i < 4; i++)
        EXPECT_TRUE(std::equal(block.begin(), block.end(), data.begin() + i * 4096)) << i;
}

TEST(IoExec, EtraceOnStandardOutput) {
    ScratchDir dir;
    IoEngineConfig cfg = test_config(dir.file("t"), IO_KIND_SEQ_READ);
    cfg.etrace = 1;
    IoEngineArray a = {};
    testing::internal::CaptureStdout();
    ASSERT_EQ(make_engine(&a, cfg), 0);
    // The result is kept and checked only after the capture has ended, so a failing request does
    // not leave standard output captured.
    int rc = run(&a.engines[0], 5);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    io_engines_destroy(&a);

    std::vector<std::string> lines;
    // Only text that ends in a newline becomes a line, and the newline itself is dropped.
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(out.substr(at, nl - at));
    // One header line and a start and end line for each of the five requests: 1 + 2 * 5 = 11.
    ASSERT_EQ(lines.size(), 11u) << out;
    EXPECT_EQ(lines[0], "=========== eTrace dump =============");
    const char *tails[] = {"(SEQ #1)", "(SEQ #2)", "(SEQ #3)", "(SEQ #4)", "(RND)"};
    for (int i = 0; i < 5; i++) {
        const std::string &req = lines[1 + 2 * i];
        const std::string &end = lines[2 + 2 * i];
        char want[128];
        // The range has four blocks, so the fifth request wraps to offset 0. It does not continue
        // from 0x4000, where the fourth ended, and is therefore marked as random and not as the
        // next in sequence.
        snprintf(want, sizeof want,
                 " - app                          Read  [0] @ 0x%x 0x1000 bytes %s", (i % 4) * 4096,
                 tails[i]);
        EXPECT_NE(req.find(want), std::string::npos) << req;
        EXPECT_NE(end.find(" - app                          ReadEnd"), std::string::npos) << end;
    }
    // Trace times count from the first request, so its line starts at exactly zero.
    EXPECT_EQ(lines[1].rfind("0.000000 +       0 - app", 0), 0u) << lines[1];
}
