// The engine's asynchronous path on io_uring: whole passes through the real
// engine, the partial-transfer and failure lines of reaping, the debug line,
// and the set-up refusals.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "aio/aio_support.h"
#include "io/io_aio.h"

namespace {

// Every block of the file once per pass, whatever the order.
void expect_each_block_once(const EnginePass &p, uint64_t size, uint64_t block) {
    ASSERT_EQ(p.completed.size(), size / block);
    std::set<uint64_t> seen;
    for (auto &[off, len] : p.completed) {
        EXPECT_EQ(len, block);
        EXPECT_EQ(off % block, 0u);
        EXPECT_LT(off, size);
        EXPECT_TRUE(seen.insert(off).second) << "offset 0x" << std::hex << off << " twice";
    }
}

TEST(AioEngine, ShuffledWriteThenReadReachEveryBlockOnce) {
    ScratchDir dir;
    EngineSetup s;
    s.path = dir.file("shuf");
    s.kind = IO_KIND_SHUF_WRITE;
    std::string why;
    EnginePass w = engine_pass(s);
    ASSERT_TRUE(clean_pass(w, &why)) << why;
    EXPECT_EQ(w.queue_len, 32);
    expect_each_block_once(w, s.size, s.block);
    // Shuffled, not sequential.
    bool ordered = true;
    for (size_t i = 1; i < w.completed.size(); i++)
        ordered = ordered && w.completed[i].first > w.completed[i - 1].first;
    EXPECT_FALSE(ordered);

    // On disk every block holds the engine's buffer.
    std::vector<unsigned char> disk = read_file(s.path);
    ASSERT_EQ(disk.size(), s.size);
    for (uint64_t off = 0; off < s.size; off += s.block)
        ASSERT_EQ(memcmp(disk.data() + off, w.buffer.data(), s.block), 0) << off;

    // The read pass brings that data into the read engine's own buffer,
    // which started with other random contents.
    s.kind = IO_KIND_SHUF_READ;
    s.seed = 4242;
    s.queue = 7;
    EnginePass r = engine_pass(s);
    ASSERT_TRUE(clean_pass(r, &why)) << why;
    EXPECT_EQ(r.queue_len, 7);
    expect_each_block_once(r, s.size, s.block);
    EXPECT_EQ(r.buffer, w.buffer);
}

TEST(AioEngine, StartupLineNamesQueueLength) {
    ScratchDir dir;
    EngineSetup s;
    s.path = dir.file("q");
    s.queue = 5;
    s.cache_mode = IO_CACHE_ALL;
    EnginePass p = engine_pass(s);
    ASSERT_EQ(p.create_rc, 0);
    int started = 0;
    for (const std::string &l : p.debug)
        started += l == "async i/o engine started, queue length = 5";
    EXPECT_EQ(started, 1);
}

TEST(AioEngine, CompressedActionsRefusedWithWorkerThreads) {
    ScratchDir dir;
    for (IoKind kind : {IO_KIND_SEQ_WRITE, IO_KIND_SEQ_READ}) {
        EngineSetup s;
        s.path = dir.file("gz");
        s.io_type = IO_TYPE_RW;
        s.gz_level = 6;
        s.threads = 4;
        s.kind = kind;
        s.cache_mode = IO_CACHE_ALL;
        // A real stream as long as the range (of bytes that do not
        // compress), so that the read is refused for its engine and not for
        // its data.
        gzFile gz = gzopen(s.path.c_str(), "wb6");
        ASSERT_NE(gz, nullptr);
        std::vector<char> noise(s.size + (64 << 10));
        uint64_t x = 88172645463325252ull;
        for (char &c : noise) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            c = (char)x;
        }
        ASSERT_EQ(gzwrite(gz, noise.data(), (unsigned)noise.size()), (int)noise.size());
        ASSERT_EQ(gzclose(gz), Z_OK);
        EnginePass p = engine_pass(s);
        EXPECT_EQ(p.create_rc, IO_ERR_PARAM);
        ASSERT_EQ(p.errors.size(), 1u);
        EXPECT_EQ(p.errors[0],
                  "[-10] wrong test parameter: can't use multithreaded async i/o "
                  "with not thread safe i/o action");
    }
}

// A file the context cannot take fails the set-up with its line, and the
// context made before it is released: nothing is left for a teardown that
// never learns the engine used it.
TEST(AioEngine, AttachFailureReleasesTheContext) {
    ScratchDir dir;
    HandEngine h(dir.file("none"), -1);
    clear_lines();
    EXPECT_EQ(aio_engine_start(&h.eng), IO_ERR_ASYNC);
    std::vector<std::string> e = error_lines();
    ASSERT_EQ(e.size(), 1u);
    char os_text[OS_STRERROR_SIZE];
    EXPECT_EQ(e[0], std::string("[-17] async i/o error: failed to register file in async i/o "
                                "engine (errno=9: ") +
                        os_strerror(EBADF, os_text) + ")");
    EXPECT_EQ(h.eng.use_aio, 0);
    EXPECT_EQ(h.eng.aio.queue_len, 0);
    EXPECT_EQ(h.eng.aio.slots, nullptr);
    EXPECT_EQ(h.eng.aio.port, nullptr);
}

// A hand-made engine around one read-only descriptor, for reaping cases the
// engine's own file preparation never produces.
struct ReapCase : ::testing::Test {
    ScratchDir dir;
    std::string path = dir.file("f");
    void *buf = aligned_buffer(8192);
    int fd = -1;
    ~ReapCase() override { free(buf); }

    // Makes a file of file_size bytes, submits one 4096-byte request at
    // offset through the engine's path and reaps it; returns the reap
    // result and leaves the lines in error_lines().
    int run(uint64_t file_size, uint64_t offset, bool write, int verbosity = 0) {
        make_file(path, file_size, 7);
        fd = open(path.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        HandEngine h(path, fd);
        h.eng.verbosity = verbosity;
        io_req req{};
        req.file = &h.part;
        req.offset = offset;
        req.size = 4096;
        req.buf = buf;
        req.action = write ? os_file_write_at : os_file_read_at;
        req.flags = REQ_VALID | REQ_AT_OFFSET | (write ? (uint32_t)REQ_WRITE : 0u);
        clear_lines();
        EXPECT_EQ(aio_engine_start(&h.eng), 0);
        EXPECT_EQ(aio_do_req(&h.eng, &req), 0);
        EXPECT_TRUE(aio_busy(&h.eng.aio));
        int rc = aio_reap_one(&h.eng);
        EXPECT_FALSE(aio_busy(&h.eng.aio));  // the slot is back whatever happened
        aio_engine_drain(&h.eng);
        aio_engine_stop(&h.eng);
        close(fd);
        return rc;
    }
};

TEST_F(ReapCase, ReadStraddlingEndOfFileIsPartial) {
    EXPECT_EQ(run(6144, 4096, false), IO_ERR_ASYNC);
    std::vector<std::string> e = error_lines();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0], "[-17] async i/o error: file: " + path +
                        "; read offt: 0x1000, size 0x1000 , partial read - retsize 0x800");
}

TEST_F(ReapCase, FailedTransferNamesItsErrno) {
    EXPECT_EQ(run(8192, 0, true), IO_ERR_ASYNC);
    std::vector<std::string> e = error_lines();
    ASSERT_EQ(e.size(), 1u);
    char os_text[OS_STRERROR_SIZE];
    EXPECT_EQ(e[0], "[-17] async i/o error: file: " + path +
                        "; write offt: 0x0, size 0x1000  (errno=9: " + os_strerror(EBADF, os_text) +
                        ")");
}

TEST_F(ReapCase, CompletionDebugLine) {
    EXPECT_EQ(run(3 << 20, 0x201000, false, 1), 0);
    EXPECT_TRUE(error_lines().empty());
    char want[128];
    snprintf(want, sizeof(want), "read AIO complete     0.0 MB      1000 @    201000 fd %d", fd);
    std::vector<std::string> d = debug_lines();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], "async i/o engine started, queue length = 32");
    EXPECT_EQ(d[1], want);
}

}  // namespace
