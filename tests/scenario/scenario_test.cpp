// Scenario replay: the line parser, loading recorded traces, the request
// bound, the capture of original bytes and the replay itself on real files.
#include "io/io_scenario.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "io/io.h"
#include "scenario_support.h"

namespace {

// The offset before any line has told one. It has to differ from 0, which is a real position at
// the start of a file.
const uint64_t UNKNOWN = ~0ull;

// Parses the lines one by one into a fresh engine without files, as the
// loader does; returns the requests and the standard-error text.
std::vector<ReqView> parse_lines(const std::vector<std::string> &lines, std::string *err) {
    // One engine takes all the lines, because the offset set by an lseek or moved by a read has to
    // reach the lines after it.
    IoEngine e{};
    // Zero-initialising would leave offset 0, and a read ahead of the first lseek would then pass
    // as a request at the start of the file.
    e.scenario_offset = UNKNOWN;
    std::vector<ReqView> got;
    testing::internal::CaptureStderr();
    for (const std::string &l : lines) {
        // A new slot for each line, so that flags or sizes from an earlier request cannot satisfy
        // the checks below.
        io_req slot{};
        // A size of 0 means that the line gave no request, whether it was skipped with a message
        // or ignored silently.
        uint64_t size = io_scenario_parse(&e, &slot, l.c_str());
        if (size) {
            EXPECT_EQ(slot.size, size);
            EXPECT_TRUE(slot.flags & REQ_VALID);
            EXPECT_TRUE(slot.flags & REQ_AT_OFFSET);
            EXPECT_EQ(slot.file, nullptr);
            got.push_back({slot.offset, slot.size, (slot.flags & REQ_WRITE) != 0});
        }
    }
    *err = testing::internal::GetCapturedStderr();
    return got;
}

// One row of the parser table. Its lines run in order through the same engine, so a row can test
// what one line leaves behind for the next.
struct ParseCase {
    const char *name;
    std::vector<std::string> lines;
    std::vector<ReqView> want;
    int skips;  // "skip str: " lines expected on standard error
};

TEST(ScenarioParse, Table) {
    // In the first row lseek sets 8192, the read takes 4096 bytes there and moves the offset to
    // 12288, where the write lands. In the second row the positioned read returned only 100, yet
    // it counts as 4096 bytes, so the plain read after it starts at 65536 + 4096 = 69632. Vector
    // calls show no byte count among their arguments, so their result is the size: 100 + 2048 puts
    // the writev at 2148.
    const ParseCase cases[] = {
        {"lseek then read then write",
         {"lseek(3, 8192, SEEK_SET) = 8192\n", "read(3, \"\"..., 4096) = 4096\n",
          "write(3, \"\"..., 512) = 512\n"},
         {{8192, 4096, false}, {12288, 512, true}},
         0},
        {"positioned read: the count is the size, then plain calls continue after it",
         {"pread64(3, \"\"..., 4096, 65536) = 100\n", "read(3, \"\"..., 10) = 10\n",
          "pwrite64(3, \"\"..., 512, 0) = 512\n", "write(3, \"\"..., 8) = 8\n"},
         {{65536, 4096, false}, {69632, 10, false}, {0, 512, true}, {512, 8, true}},
         0},
        {"vector calls take their result",
         {"lseek(3, 100, SEEK_SET) = 100\n", "readv(3, [...], 2) = 2048\n",
          "writev(3, [...], 3) = 1024\n"},
         {{100, 2048, false}, {2148, 1024, true}},
         0},
        {"reads and writes before any offset are skipped",
         {"read(3, \"\"..., 4096) = 4096\n", "write(3, \"\"..., 4096) = 4096\n",
          "lseek(3, 0, SEEK_CUR) = 0\n", "read(3, \"\"..., 4096) = 4096\n"},
         {{0, 4096, false}},
         2},
        {"a zero-byte read before any offset is skipped like any other",
         {"read(3, \"\"..., 512) = 0\n", "lseek(3, 0, SEEK_SET) = 0\n",
          "read(3, \"\"..., 512) = 0\n"},
         {},
         1},
        {"a failed lseek makes the offset unknown again",
         {"lseek(3, 4096, SEEK_SET) = 4096\n",
          "lseek(3, -1, SEEK_SET) = -1 EINVAL (Invalid argument)\n",
          "read(3, \"\"..., 512) = 512\n", "pread64(3, \"\"..., 512, 1024) = 512\n",
          "read(3, \"\"..., 512) = 512\n"},
         {{1024, 512, false}, {1536, 512, false}},
         1},
        {"failed calls and empty results give no request",
         {"lseek(3, 0, SEEK_SET) = 0\n",
          "write(3, \"\"..., 512) = -1 ENOSPC (No space left on device)\n",
          "read(3, \"\"..., 512) = 0\n", "pwrite64(3, 0x1, 4096, 8192) = -1 EFAULT (Bad address)\n",
          "read(3, \"\"..., 512) = 512\n"},
         {{0, 512, false}},
         0},
        {"process-id prefixes are not recognised",
         {"lseek(3, 0, SEEK_SET) = 0\n", "[pid  4242] read(3, \"\"..., 4096) = 4096\n",
          "4242  write(3, \"\"..., 4096) = 4096\n", "[pid  4242] lseek(3, 8192, SEEK_SET) = 8192\n",
          "read(3, \"\"..., 16) = 16\n"},
         {{0, 16, false}},
         0},
        {"a quoted comma does not shift the arguments",
         {"pwrite64(3, \"a, b, c\", 7, 300) = 7\n", "pread64(3, \"x\\\",\", 3, 900) = 3\n"},
         {{300, 7, true}, {900, 3, false}},
         0},
        {"unrelated calls are ignored silently",
         {"openat(AT_FDCWD, \"target.dat\", O_RDWR) = 3\n", "close(3) = 0\n",
          "fstat(3, {st_mode=S_IFREG|0644, st_size=4096, ...}) = 0\n", "+++ exited with 0 +++\n"},
         {},
         0},
    };
    for (const ParseCase &c : cases) {
        std::string err;
        std::vector<ReqView> got = parse_lines(c.lines, &err);
        EXPECT_EQ(got, c.want) << c.name;
        int skips = 0;
        // The search resumes one character after each hit, so each message is counted once.
        for (size_t at = err.find("skip str: "); at != std::string::npos;
             at = err.find("skip str: ", at + 1))
            skips++;
        // Skipped and ignored lines both give no request; only the messages on standard error tell
        // them apart.
        EXPECT_EQ(skips, c.skips) << c.name << "\n" << err;
    }
}

TEST(ScenarioParse, SkipLineQuotesTheLineAsRead) {
    std::string err;
    parse_lines({"read(3, \"\"..., 4096) = 4096\n"}, &err);
    // Two line feeds: the first belongs to the quoted line, the second ends the message.
    EXPECT_EQ(err, "skip str: read(3, \"\"..., 4096) = 4096\n\n");
}

// The ten requests prog_pio makes (see fixtures/README.md), in order.
const std::vector<ReqView> pio_requests = {
    {65536, 4096, false}, {8192, 4096, true},   {8704, 512, true},   {16384, 4096, false},
    {20480, 512, true},   {20992, 2048, false}, {23040, 1024, true}, {1000, 100, true},
    {32768, 4096, true},  {36864, 1536, true},
};

// Loads a scenario without files (pure analysis): only parsing.
struct PureEngine {
    IoEngine e{};
    explicit PureEngine(const std::string &scenario) {
        e.block_size = 4096;
        // An empty circular list is a head linked to itself. Zeroed links would be null pointers
        // to whatever walks or extends the list.
        e.buffers.prev = e.buffers.next = &e.buffers;
        rc = io_scenario_load(&e, nullptr, scenario.c_str(), 0);
    }
    // This engine did not come from io_engines_create, so its slot array is freed by hand and not
    // through io_engines_destroy.
    ~PureEngine() { free(e.reqs); }
    int rc;
};

// Loads the stored recording and checks the requests, the one message about a skipped line and the
// links of the list. The error text is captured around the load because the message is written
// while parsing.
TEST(ScenarioLoad, RecordedProgramGivesItsRequestsInOrder) {
    testing::internal::CaptureStderr();
    PureEngine p(fixture("pio.trace"));
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(list_of(&p.e), pio_requests);
    // The skipped read after the failed lseek, quoted as read (with its line feed).
    EXPECT_EQ(err.rfind("skip str: read(3, \"\"..., 512)", 0), 0u) << err;
    // The last seven characters are "= 512" and two line feeds, one from the recording and one
    // from the message.
    EXPECT_EQ(err.substr(err.size() - 7), "= 512\n\n") << err;
    // The list is circular in file order and starts at the first slot.
    ASSERT_EQ(p.e.cur, &p.e.reqs[0]);
    // Ten requests fill slots 0 to 9, so the slot before the first is number 9.
    EXPECT_EQ(p.e.cur->prev, &p.e.reqs[9]);
    EXPECT_EQ(p.e.reqs[9].next, &p.e.reqs[0]);
}

// Plain sequential calls carry no offset of their own, so the wanted offsets grow by the block
// size: the writes run from 262144 to 290816 and the reads from 40960 to 65536.
TEST(ScenarioLoad, DdRecordings) {
    PureEngine w(fixture("dd_write.trace"));
    ASSERT_EQ(w.rc, 0);
    std::vector<ReqView> want;
    for (uint64_t i = 0; i < 8; i++) want.push_back({262144 + i * 4096, 4096, true});
    EXPECT_EQ(list_of(&w.e), want);

    PureEngine r(fixture("dd_read.trace"));
    ASSERT_EQ(r.rc, 0);
    want.clear();
    for (uint64_t i = 0; i < 4; i++) want.push_back({40960 + i * 8192, 8192, false});
    EXPECT_EQ(list_of(&r.e), want);
}

TEST(ScenarioLoad, MissingScenarioIsAnOpenError) {
    clear_lines();
    IoEngine e{};
    // The engine is built by hand, so it has to be given the error sink before the load for the
    // message to be caught.
    e.error_out = keep_error;
    EXPECT_EQ(io_scenario_load(&e, nullptr, "/nonexistent/scenario.trace", 0), IO_ERR_OPEN);
    ASSERT_EQ(error_lines().size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // message is left open.
    EXPECT_EQ(error_lines()[0].rfind("[-1] file open/create error: /nonexistent/scenario.trace", 0),
              0u)
        << error_lines()[0];
}

// Tests both sides of the limit: a recording with exactly the allowed number of requests loads
// whole, and one more makes the load fail instead of shortening the list.
TEST(ScenarioLoad, HoldsUpToTheRequestBoundAndRefusesMore) {
    ScratchDir dir;
    std::string text = "lseek(3, 0, SEEK_SET) = 0\n";
    // Each read line is 26 bytes long, so 1048576 of them need 26 MiB. Reserving 40 MiB keeps the
    // string from being reallocated while it grows.
    text.reserve(40u << 20);
    for (uint64_t i = 0; i < IO_SCENARIO_MAX_REQS; i++) text += "read(3, \"\"..., 512) = 512\n";
    // Lines that give no request do not count against the bound.
    text += "close(3) = 0\n";
    std::string full = dir.file("full.trace");
    write_text(full, text);
    {
        // The inner block frees the million slots of this engine before the second load makes its
        // own.
        PureEngine p(full);
        ASSERT_EQ(p.rc, 0);
        EXPECT_EQ(p.e.total, IO_SCENARIO_MAX_REQS);
        const io_req *last = p.e.cur->prev;
        EXPECT_EQ(last, &p.e.reqs[IO_SCENARIO_MAX_REQS - 1]);
        // The reads follow each other from offset 0, so request number n, counted from 0, starts
        // at n * 512. The last one starts at 1048575 * 512 = 536870400, which shows that no
        // request in between was lost.
        EXPECT_EQ(last->offset, (IO_SCENARIO_MAX_REQS - 1) * 512);
    }
    // One request more would be cut from the replay: the recording is refused.
    std::string over = dir.file("over.trace");
    write_text(over, text + "pread64(3, \"\"..., 512, 0) = 512\n");
    clear_lines();
    // PureEngine loads in its constructor, which leaves no moment to set error_out first, so this
    // test fills a plain engine itself.
    IoEngine e{};
    e.error_out = keep_error;
    EXPECT_EQ(io_scenario_load(&e, nullptr, over.c_str(), 0), IO_ERR_PARSE);
    // free accepts null, so this holds whether or not the refused load left a slot array behind.
    free(e.reqs);
    ASSERT_EQ(error_lines().size(), 1u);
    EXPECT_EQ(error_lines()[0], "[-11] can't parse io requests from scenario file: " + over +
                                    " holds more than 1048576 requests, the most a replay keeps");
}

// The refusal depends on the platform: the error code and the message differ, but in both cases
// exactly one error line is reported.
TEST(ScenarioLoad, ADirectoryIsNoRecording) {
    ScratchDir dir;
    clear_lines();
    IoEngine e{};
    e.error_out = keep_error;
#ifdef _WIN32
    // Windows refuses to open a directory as a file at all.
    EXPECT_EQ(io_scenario_load(&e, nullptr, dir.path.c_str(), 0), IO_ERR_OPEN);
    free(e.reqs);
    ASSERT_EQ(error_lines().size(), 1u);
    EXPECT_EQ(error_lines()[0].rfind("[-1] file open/create error: " + dir.path, 0), 0u)
        << error_lines()[0];
#else
    // Here the load gets past opening the directory and turns it down as something that is not a
    // regular file, hence the parse error.
    EXPECT_EQ(io_scenario_load(&e, nullptr, dir.path.c_str(), 0), IO_ERR_PARSE);
    free(e.reqs);
    ASSERT_EQ(error_lines().size(), 1u);
    EXPECT_EQ(error_lines()[0], "[-11] can't parse io requests from scenario file: " + dir.path +
                                    " is not a regular file (a recording is read more than once, "
                                    "from its start)");
#endif
}

// A real file of random bytes and one engine replaying a scenario on it.
struct Replay {
    // The directory is declared first because target is named through it. Members are destroyed in
    // reverse order after the destructor body, so the engines are gone before the directory is.
    ScratchDir dir;
    std::string target = dir.file("target.dat");
    std::vector<unsigned char> before;
    IoEngineArray arr{};
    int rc = 0;

    // The target has to exist with its bytes before the engines are created, since creation copies
    // the original bytes of protected writes. The sinks are cleared just before it, so the error
    // lines a test sees come from this engine. A constructor cannot return the code, so tests
    // check rc before they use e().
    explicit Replay(const std::string &scenario, int no_protect = 0,
                    IoCacheMode cache_mode = IO_CACHE_ALL, size_t size = 1 << 20,
                    uint8_t merge = 0) {
        before = random_bytes(size, 11);
        write_bytes(target, before);
        clear_lines();
        IoEngineConfig c =
            scenario_config(target.c_str(), size, scenario.c_str(), no_protect, cache_mode);
        c.merge = merge;
        rc = io_engines_create(1, 1, &c, &arr);
    }
    // Null when the creation left no engine in the array.
    IoEngine *e() { return arr.count ? &arr.engines[0] : nullptr; }
    ~Replay() { io_engines_destroy(&arr); }
};

// A protected write puts back the bytes that its range held at creation, so any number of passes
// must leave the file as it was. Three passes also show that the list starts again correctly after
// its end.
TEST(ScenarioReplay, ProtectedWritesLeaveTheFileUnchanged) {
    for (const char *name : {"pio.trace", "dd_write.trace"}) {
        testing::internal::CaptureStderr();
        Replay r(fixture(name));
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(r.rc, 0) << name;
        int marks = 0;
        ASSERT_EQ(replay(r.e(), 3, &marks), 0) << name;
        // One request in the list carries REQ_LAST, so three passes meet it three times.
        EXPECT_EQ(marks, 3) << name;
        // For pio.trace this is 3 * 10 = 30 requests, for dd_write.trace 3 * 8 = 24.
        EXPECT_EQ(r.e()->reqs_issued, 3 * static_cast<int32_t>(r.e()->total)) << name;
        ASSERT_EQ(io_engine_finish(r.e()), 0);
        EXPECT_TRUE(read_bytes(r.target) == r.before) << name << ": file changed";
    }
}

// Uncached access needs aligned offsets as well as sizes. The recorded writes start at 262144,
// which is 64 * 4096, so each of them begins on a block boundary.
TEST(ScenarioReplay, UncachedHandlesProtectToo) {
    // dd's writes are whole 4096-byte blocks: the engine and the capture both
    // go around the cache.
    Replay r(fixture("dd_write.trace"), 0, IO_CACHE_NONE);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(replay(r.e(), 2), 0);
    EXPECT_TRUE(read_bytes(r.target) == r.before);
}

TEST(ScenarioReplay, UnalignedWriteIsCapturedThroughTheCache) {
    // A 100-byte write at 1000 cannot be read through an uncached handle; its
    // bytes still come back exactly.
    ScratchDir dir;
    std::string scn = dir.file("unaligned.trace");
    write_text(scn,
               "pwrite64(3, \"\"..., 100, 1000) = 100\npwrite64(3, \"\"..., 3000, 5000) = 3000\n");
    Replay r(scn);
    ASSERT_EQ(r.rc, 0);
    // The list starts with the first line of the trace, so this is the 100-byte write and next is
    // the 3000-byte one.
    io_req *w = r.e()->cur;
    ASSERT_EQ(w->size, 100u);
    // Compared before any replay, so it tests the capture alone. Neither 1000 nor 5000 is a
    // multiple of 512.
    EXPECT_EQ(0, memcmp(w->buf, r.before.data() + 1000, 100));
    EXPECT_EQ(0, memcmp(w->next->buf, r.before.data() + 5000, 3000));
    ASSERT_EQ(replay(r.e(), 2), 0);
    EXPECT_TRUE(read_bytes(r.target) == r.before);
}

TEST(ScenarioReplay, CopiesOfWritesArePackedSideBySide) {
    // Each copy starts on the largest power of two up to a page that divides
    // its size, right after the one before it; reads take none.
    ScratchDir dir;
    std::string scn = dir.file("packed.trace");
    write_text(scn,
               "pwrite64(3, \"\"..., 4096, 8192) = 4096\n"
               "pwrite64(3, \"\"..., 4096, 65536) = 4096\n"
               "pread64(3, \"\"..., 4096, 0) = 4096\n"
               "pwrite64(3, \"\"..., 512, 4096) = 512\n"
               "pwrite64(3, \"\"..., 100, 1000) = 100\n"
               "pwrite64(3, \"\"..., 1024, 200000) = 1024\n"
               "pwrite64(3, \"\"..., 8192, 300000) = 8192\n");
    Replay r(scn);
    ASSERT_EQ(r.rc, 0);
    // The expected places follow from the sizes. The two 4096-byte copies take 0 to 8191 and the
    // 512-byte copy starts at 8192. The 100-byte copy needs only a multiple of 4, so it follows at
    // 8704 and ends at 8804. The 1024-byte copy rounds that up to 9216 and ends at 10240. The
    // 8192-byte copy is held to a page, not to 8192, and rounds up to 12288.
    struct Want {
        uint64_t offset;
        ptrdiff_t at;  // from the first copy; -1: the shared buffer
    } want[] = {{8192, 0},          {65536, 4096},         {0, -1},           {4096, 8192},
                {1000, 8192 + 512}, {200000, 8192 + 1024}, {300000, 3 * 4096}};
    const io_req *q = r.e()->cur;
    const char *first = static_cast<const char *>(q->buf);
    // The places below are measured from the first copy. They stand for real alignment in memory
    // only because that copy itself lies on a page boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 4096, 0u);
    for (const Want &w : want) {
        // Adds the offset to each failure message in this round, as the checks in the loop would
        // otherwise look alike.
        SCOPED_TRACE(w.offset);
        ASSERT_EQ(q->offset, w.offset);
        if (w.at < 0) {
            EXPECT_FALSE(q->flags & REQ_OWN_BUF);
        } else {
            EXPECT_TRUE(q->flags & REQ_OWN_BUF);
            EXPECT_EQ(static_cast<const char *>(q->buf) - first, w.at);
            // Every copy has to hold the bytes of its own range, so a wrong place that overlaps a
            // neighbour would show here too.
            EXPECT_EQ(0, memcmp(q->buf, r.before.data() + w.offset, q->size));
        }
        q = q->next;
    }
    ASSERT_EQ(replay(r.e(), 2), 0);
    ASSERT_EQ(io_engine_finish(r.e()), 0);
    EXPECT_TRUE(read_bytes(r.target) == r.before);
}

TEST(ScenarioReplay, RequestBeyondTheAddressSpaceIsRefused) {
    // The engine spans its 1 MiB range: a request that starts past it would
    // be folded back onto the file's start.
    ScratchDir dir;
    // The first row starts at 1048576, the first byte outside the range. The last row starts 4096
    // bytes below 2^64, so start plus 8192 wraps to 4096 and would look as if it lay inside the
    // file; the start itself has to be checked. The reported line number counts all lines, also
    // those that give no request, such as close and lseek.
    struct {
        const char *name;
        std::string scenario;
        const char *where;  // "line N: a request at byte B"
    } rows[] = {
        {"at the range's end", "pread64(3, \"\"..., 4096, 1048576) = 4096\n",
         "line 1: a request at byte 1048576"},
        {"a write far beyond",
         "lseek(3, 0, SEEK_SET) = 0\npwrite64(3, \"\"..., 512, 4611686018427387904) = 512\n",
         "line 2: a request at byte 4611686018427387904"},
        {"past the end of 64 bits",
         "close(4) = 0\nlseek(3, 18446744073709547520, SEEK_SET) = "
         "18446744073709547520\nread(3, \"\"..., 8192) = 8192\n",
         "line 3: a request at byte 18446744073709547520"},
    };
    for (auto &row : rows) {
        std::string scn = dir.file("beyond.trace");
        write_text(scn, row.scenario);
        testing::internal::CaptureStderr();
        Replay r(scn);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.rc, IO_ERR_PARSE) << row.name;
        // Replay clears the sinks in its constructor, so each row sees its own error only.
        ASSERT_EQ(error_lines().size(), 1u) << row.name;
        EXPECT_EQ(error_lines()[0], "[-11] can't parse io requests from scenario file: " + scn +
                                        " " + row.where +
                                        ", beyond the 1048576 bytes a replay addresses")
            << row.name;
        // The refusal comes during creation, before anything could be replayed, so the target
        // keeps its bytes.
        EXPECT_TRUE(read_bytes(r.target) == r.before) << row.name;
    }
}

TEST(ScenarioReplay, WithoutProtectionWritesLandWhereTheProgramWroteThem) {
    {
        // dd wrote eight blocks from 256 KiB: replayed, they carry the engine's
        // pattern (zero bytes) and nothing else changes.
        Replay r(fixture("dd_write.trace"), 1);
        ASSERT_EQ(r.rc, 0);
        ASSERT_EQ(replay(r.e(), 1), 0);
        std::vector<unsigned char> want = r.before;
        // The changed range runs from 262144 up to, but not including, 294912. Comparing whole
        // files checks the written blocks and everything around them at once.
        std::fill(want.begin() + 262144, want.begin() + 262144 + 8 * 4096, 0);
        EXPECT_TRUE(read_bytes(r.target) == want);
    }
    {
        // Reads and writes share one buffer: writes carry whatever the last
        // read left there. Bytes outside the written ranges stay.
        testing::internal::CaptureStderr();
        Replay r(fixture("pio.trace"), 1);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(r.rc, 0);
        const io_req *q = r.e()->cur;
        // With protection off no write gets a copy of its own, so each request points to the same
        // buffer as the first.
        for (uint64_t k = 0; k < r.e()->total; k++, q = q->next) EXPECT_EQ(q->buf, r.e()->cur->buf);
        ASSERT_EQ(replay(r.e(), 1), 0);
        std::vector<unsigned char> after = read_bytes(r.target);
        ASSERT_EQ(after.size(), r.before.size());
        // One flag per byte of the file. The ranges may overlap: the write of 512 bytes at 8704
        // lies within the one of 4096 bytes at 8192.
        std::vector<bool> written(after.size());
        for (const ReqView &v : pio_requests)
            if (v.write)
                std::fill(written.begin() + v.offset, written.begin() + v.offset + v.size, true);
        size_t outside_changed = 0, inside_changed = 0;
        for (size_t i = 0; i < after.size(); i++)
            (after[i] != r.before[i] ? (written[i] ? inside_changed : outside_changed) : i)++;
        EXPECT_EQ(outside_changed, 0u);
        EXPECT_GT(inside_changed, 10000u);
    }
}

// A loop device over a scratch image: the replay target is a real block
// device, sized by the device query and read around the cache for capture.
struct LoopDevice {
    std::string dev;
    explicit LoopDevice(const std::string &image) {
        // With --show, losetup prints the path of the device it chose, and that line is what gets
        // read. If the command fails there is no output, so dev stays empty and the test can check
        // for that.
        std::string cmd = "losetup --find --show '" + image + "' 2>/dev/null";
        FILE *p = popen(cmd.c_str(), "r");
        char buf[64] = "";
        if (p) {
            if (!fgets(buf, sizeof buf, p)) buf[0] = 0;
            pclose(p);
        }
        dev = buf;
        while (!dev.empty() && (dev.back() == '\n' || dev.back() == ' ')) dev.pop_back();
    }
    ~LoopDevice() { detach(); }
    // Clearing dev makes a second call do nothing, so a test may detach early and the destructor
    // still runs without a second losetup -d.
    void detach() {
        if (!dev.empty()) {
            EXPECT_EQ(std::system(("losetup -d '" + dev + "'").c_str()), 0);
        }
        dev.clear();
    }
};

// Runs the same protection check on a device in place of a file. The last row turns protection off
// and expects a change, which proves that the replay really reaches the image behind the device.
TEST(ScenarioReplay, ProtectsABlockDevice) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a loop device (losetup)";
#endif
    struct {
        const char *trace;
        IoCacheMode cache_mode;
        int no_protect;  // the contrast: without protection the device changes
    } rows[] = {{"dd_write.trace", IO_CACHE_NONE, 0},
                {"pio.trace", IO_CACHE_ALL, 0},
                {"dd_write.trace", IO_CACHE_NONE, 1}};
    for (auto &row : rows) {
        // Each row has its own directory and image, so the row that changes the device cannot
        // affect another. The directory is declared before the loop device and therefore outlives
        // it, also when an assertion leaves the test early.
        ScratchDir dir;
        std::string image = dir.file("disk.img");
        std::vector<unsigned char> before = random_bytes(1 << 20, 21);
        write_bytes(image, before);
        LoopDevice loop(image);
        ASSERT_FALSE(loop.dev.empty()) << "losetup failed";
        std::string scn = fixture(row.trace);
        IoEngineConfig c =
            scenario_config(loop.dev.c_str(), 1 << 20, scn.c_str(), row.no_protect, row.cache_mode);
        IoEngineArray arr{};
        testing::internal::CaptureStderr();
        int rc = io_engines_create(1, 1, &c, &arr);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(rc, 0) << row.trace;
        EXPECT_EQ(replay(&arr.engines[0], 3), 0) << row.trace;
        // The order matters: the engines go first, then the device is detached, and only then is
        // the image compared, when nothing works on it through the device any more.
        io_engines_destroy(&arr);
        loop.detach();
        // Equality is wanted exactly when protection is on. Without it zero bytes replace random
        // ones, so the image must differ.
        EXPECT_EQ(read_bytes(image) == before, !row.no_protect) << row.trace;
    }
}

// These requests start inside the file but end past it, which gives a different error from a
// request that starts beyond the range. The file has 1048576 bytes: 1044480 + 4096 ends exactly
// there and is accepted, while starting one byte later or writing 4097 bytes ends at 1048577 and
// is refused.
TEST(ScenarioReplay, RequestPastTheEndIsTooSmall) {
    ScratchDir dir;
    struct {
        const char *name;
        // Either the path of a stored trace or the trace text itself.
        std::string scenario;
        int rc;
    } rows[] = {
        {"recorded read across the end", fixture("pio_short.trace"), IO_ERR_TOO_SMALL},
        {"ends one byte beyond", "pread64(3, \"\"..., 4096, 1044481) = 4096\n", IO_ERR_TOO_SMALL},
        {"ends exactly at the end", "pread64(3, \"\"..., 4096, 1044480) = 4096\n", 0},
        {"protected write one byte beyond", "pwrite64(3, \"\"..., 4097, 1044480) = 4097\n",
         IO_ERR_TOO_SMALL},
    };
    for (auto &row : rows) {
        std::string scn = row.scenario;
        // Trace text ends in a line feed and the fixture path has none, so the line feed tells
        // which of the two a row holds. Text goes into a file first because the loader takes a
        // path.
        if (scn.find('\n') != std::string::npos) {
            scn = dir.file("edge.trace");
            write_text(scn, row.scenario);
        }
        Replay r(scn);
        EXPECT_EQ(r.rc, row.rc) << row.name;
        if (row.rc) {
            ASSERT_EQ(error_lines().size(), 1u) << row.name;
            EXPECT_EQ(error_lines()[0],
                      "[-9] existing file is too small for the test: " + r.target);
        }
        EXPECT_TRUE(read_bytes(r.target) == r.before) << row.name;
    }
}

// A trace without usable requests is not an error at creation, which gives a warning and an empty
// list. The error comes with the first attempt to take a request.
TEST(ScenarioReplay, ScenarioWithoutRequestsFailsCleanlyWhenRun) {
    testing::internal::CaptureStderr();
    Replay r(fixture("cp_sparse.trace"));
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r.rc, 0);
    EXPECT_NE(err.find("skip str: write(4, "), std::string::npos) << err;
    EXPECT_NE(err.find("WARNING: nothing was found in scenario file\n"), std::string::npos);
    EXPECT_EQ(r.e()->total, 0u);
    // With an empty list there is no request to hand out, so callers must be ready for null.
    EXPECT_EQ(io_next_req(r.e()), nullptr);
    // The sinks were cleared before the creation, so a single line here also shows that the
    // creation reported no error of its own.
    ASSERT_EQ(error_lines().size(), 1u);
    EXPECT_EQ(error_lines()[0], "[-12] internal error: io_next_req: desc->total == 0");
}

// The engine is configured with IO_CREATE_NONE, so a missing target must give an open error and
// must not come into being as a side effect.
TEST(ScenarioReplay, TargetMustExist) {
    ScratchDir dir;
    std::string missing = dir.file("missing.dat");
    clear_lines();
    std::string scn = fixture("dd_write.trace");
    IoEngineConfig c = scenario_config(missing.c_str(), 1 << 20, scn.c_str());
    IoEngineArray arr{};
    EXPECT_EQ(io_engines_create(1, 1, &c, &arr), IO_ERR_OPEN);
    EXPECT_FALSE(std::filesystem::exists(missing));
    // Called after a failed creation as well, as the destructor of Replay does for its array.
    io_engines_destroy(&arr);
}

TEST(ScenarioReplay, LiveRecordingOfProgPio) {
#ifdef _WIN32
    GTEST_SKIP() << "needs strace and the Linux helper program";
#endif
    // Record the helper program with the installed tracer now, then replay.
    ScratchDir dir;
    std::string target = dir.file("target.dat");
    std::string trace = dir.file("live.trace");
    // The helper reads 4096 bytes at 65536, so the target needs at least 69632 bytes; 1 MiB also
    // matches the range the replay uses.
    write_bytes(target, random_bytes(1 << 20, 5));
    // The leak checker of a sanitizer build cannot run under the tracer.
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 strace -s 0 -P '" + target + "' -o '" + trace +
                      "' '" DP_PROG_DIR "/prog_pio' '" + target + "' 2>/dev/null";
    // strace passes on the exit status of the traced program, so this also fails when one of the
    // helper's calls did not behave as it expects.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    testing::internal::CaptureStderr();
    PureEngine p(trace);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(p.rc, 0);
    // The same list is expected from the stored recording, so the installed tracer and the fixture
    // have to lead to the same requests.
    EXPECT_EQ(list_of(&p.e), pio_requests);

    testing::internal::CaptureStderr();
    // Replays on the new file that Replay makes, not on the one that was recorded: the opening
    // call gives no request, so the trace does not bind the replay to a path.
    Replay r(trace);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(replay(r.e(), 4), 0);
    EXPECT_TRUE(read_bytes(r.target) == r.before);
}

}  // namespace
