/*
 * Builds scratch files, silent FIFOs and aligned buffers, and runs two kinds of transfer pass for
 * the asynchronous I/O tests. One drives a bare context slot by slot and compares memory with
 * disk. The other creates a real engine from a zeroed configuration, walks its pattern once, and
 * recovers the completed requests by parsing the captured debug lines. Those lines live in shared
 * sinks, so they are cleared before a pass and copied out after the engine is destroyed.
 */
#include "aio/aio_support.h"
#include "aio/aio_silent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <random>

#include "io/io_aio.h"
#include "io/io_pattern.h"

// Writes in chunks of 64 KiB, the last one cut to what remains: 1 MiB takes 16 writes, 6144 bytes
// a single short one. Size 0 leaves an empty file, and old content is truncated away.
void make_file(const std::string &path, uint64_t size, unsigned char fill) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(1 << 16, (char)fill);
    while (size) {
        size_t n = size < chunk.size() ? size : chunk.size();
        f.write(chunk.data(), (std::streamsize)n);
        size -= n;
    }
}

// A file that cannot be opened gives an empty vector, so callers check the size before comparing
// content.
std::vector<unsigned char> read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

int open_silent_fifo(const ScratchDir &dir) {
    const std::string path = dir.file("fifo");
    if (mkfifo(path.c_str(), 0600) != 0) return -1;
    // The descriptor is its own writer, so the FIFO never lacks one and a read waits instead of
    // returning end of file.
    return open(path.c_str(), O_RDWR);
}

int silent_source_open(const ScratchDir &dir, SilentSource *s) {
    // The one descriptor serves as both ends, so peer keeps its invalid value.
    s->read = open_silent_fifo(dir);
    return s->read >= 0 ? 0 : -1;
}

void silent_source_close(SilentSource *s) {
    if (s->read >= 0) close(s->read);
    // Resetting the handle makes a second close harmless, even if the number has since been
    // reused.
    s->read = -1;
}

const char *silent_source_refused(const AioEngineOps *ops) {
    if (ops == &aio_engine_libaio)
        return "libaio reads a FIFO inside io_submit: it never gets into flight";
    return nullptr;
}

void *aligned_buffer(size_t size) {
    void *p = nullptr;
    // Direct I/O needs aligned memory; 4096 also matches the block size used here, so each block's
    // region starts aligned too.
    if (posix_memalign(&p, 4096, size) != 0) return nullptr;
    memset(p, 0, size);
    return p;
}

// Writes every block of a file once in shuffled order, each from its own
// buffer region, then reads every block back through the ring.
void context_shuffled_pass(const AioEngineOps *ops, int threads, bool registered, bool direct) {
    ScratchDir dir;
    if (direct) SKIP_UNLESS_DIRECT_IO(dir.path);
    const std::string path = dir.file("data");
    const int blocks = 256;
    const uint32_t bs = 4096;
    make_file(path, (uint64_t)blocks * bs, 0);
    int fd = open(path.c_str(), O_RDWR | (direct ? O_DIRECT : 0));
    ASSERT_GE(fd, 0);

    unsigned char *wbuf = static_cast<unsigned char *>(aligned_buffer((size_t)blocks * bs));
    unsigned char *rbuf = static_cast<unsigned char *>(aligned_buffer((size_t)blocks * bs));
    // The seed is fixed per variant, so a failing order can be repeated: four unregistered workers
    // use 16.
    std::mt19937 rng(registered ? 11 : 12 + threads);
    for (size_t i = 0; i < (size_t)blocks * bs; i++) wbuf[i] = (unsigned char)rng();

    std::vector<int> order(blocks);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<io_req> reqs(blocks);
    for (int b = 0; b < blocks; b++) {
        memset(&reqs[b], 0, sizeof(io_req));
        reqs[b].offset = (uint64_t)b * bs;
        reqs[b].size = bs;
        reqs[b].flags = REQ_VALID | REQ_AT_OFFSET;
    }

    AioContext ctx{};
    ASSERT_EQ(aio_init(&ctx, ops, 32, threads), 0);
    ASSERT_EQ(aio_attach(&ctx, fd), 0);
    if (registered) {
        ASSERT_EQ(aio_register_buffer(&ctx, wbuf, (uint64_t)blocks * bs), 0);
    }

    for (int pass = 0; pass < 2; pass++) {
        const int write = pass == 0;
        unsigned char *base = write ? wbuf : rbuf;
        // The write pass used the registration of wbuf; the read pass targets other memory, which
        // must be registered before its first submit.
        if (registered && !write) {
            ASSERT_EQ(aio_register_buffer(&ctx, rbuf, (uint64_t)blocks * bs), 0);
        }
        for (io_req &r : reqs) {
            r.action = write ? os_file_write_at : os_file_read_at;
            // The requests are reused by both passes, so the write flag has to be cleared before
            // reading.
            r.flags = (r.flags & ~REQ_WRITE) | (write ? (uint32_t)REQ_WRITE : 0u);
        }
        std::vector<int> done(blocks, 0);
        int completed = 0;
        auto reap = [&]() {
            AioSlot *s = nullptr;
            ASSERT_EQ(aio_wait(&ctx, &s, AIO_REAP_TIMEOUT_US), 1);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->status, 0);
            EXPECT_EQ(s->bytes, bs);
            // The request's position in reqs gives the block number, so reqs must not be resized
            // while slots point into it. Block 3 must report offset 12288.
            int b = (int)(s->req - reqs.data());
            ASSERT_GE(b, 0);
            ASSERT_LT(b, blocks);
            EXPECT_EQ(s->offset, (uint64_t)b * bs);
            done[b]++;
            completed++;
            aio_put_slot(&ctx, s);
        };
        for (int b : order) {
            // With 32 slots for 256 blocks, the pool runs dry and a completion must be reaped
            // before the next submit.
            AioSlot *s;
            while (!(s = aio_get_slot(&ctx))) reap();
            s->req = &reqs[b];
            ASSERT_EQ(aio_submit(&ctx, s, write, fd, base + (size_t)b * bs, bs, &reqs[b].offset),
                      0);
        }
        while (aio_busy(&ctx)) reap();
        EXPECT_EQ(completed, blocks);
        for (int b = 0; b < blocks; b++) EXPECT_EQ(done[b], 1) << "block " << b;
    }
    aio_destroy(&ctx);
    close(fd);

    std::vector<unsigned char> disk = read_file(path);
    ASSERT_EQ(disk.size(), (size_t)blocks * bs);
    EXPECT_EQ(memcmp(disk.data(), wbuf, disk.size()), 0);
    // rbuf started zeroed, so a match shows that the read pass really delivered the data.
    EXPECT_EQ(memcmp(rbuf, wbuf, disk.size()), 0);
    free(wbuf);
    free(rbuf);
}

bool clean_pass(const EnginePass &p, std::string *why) {
    if (p.create_rc != 0)
        *why = "io_engines_create returned " + std::to_string(p.create_rc);
    else if (p.do_rc != 0)
        *why = "io_do_req returned " + std::to_string(p.do_rc);
    else if (!p.errors.empty())
        *why = "error line: " + p.errors[0];
    else
        return true;
    return false;
}

EnginePass engine_pass(const EngineSetup &s) {
    EnginePass out;
    // Seeding comes before creation so that the random choices made while the engine is set up are
    // repeatable as well.
    io_rand_seed(s.seed);
    clear_lines();

    IoEngineConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.file_name = s.path.c_str();
    cfg.nfiles = 1;
    cfg.total_size = s.size;
    cfg.range_end = s.size;
    cfg.cache_mode = s.cache_mode;
    cfg.io_type = s.io_type;
    cfg.kind = s.kind;
    cfg.verbosity = 1;
    cfg.block_size = s.block;
    cfg.gz_level = s.gz_level;
    cfg.shared = 1;
    cfg.busy_every = 1;
    cfg.min_seek = 0x100000;
    cfg.create_mode = IO_CREATE_GROW;
    cfg.aio_queue = s.queue;
    cfg.aio_threads = s.threads;
    cfg.dull = 1;
    cfg.error_out = keep_error;
    cfg.debug_out = keep_debug;

    IoEngineArray arr{};
    out.create_rc = io_engines_create(1, 1, &cfg, &arr);
    // A refused creation skips the requests, but the lines are still collected below, so a test
    // can check the refusal's message.
    if (out.create_rc == 0) {
        IoEngine *e = &arr.engines[0];
        out.queue_len = e->aio.queue_len;
        // One cycle of the pattern: every request once, until the walk is
        // back at its first slot.
        do {
            io_req *r = io_next_req(e);
            if (!r) break;
            int rc = io_do_req(e, r);
            if (rc) {
                out.do_rc = rc;
                break;
            }
        } while (e->walk.pos != 0);
        out.finish_rc = io_engine_finish(e);
        const unsigned char *b = static_cast<const unsigned char *>(e->walk.buf);
        // The engine's buffer is copied before the engines are destroyed, and one block is enough
        // because all requests share it.
        out.buffer.assign(b, b + s.block);
    }
    io_engines_destroy(&arr);

    out.errors = error_lines();
    out.debug = debug_lines();
    for (const std::string &l : out.debug) {
        char dir[16];
        double mb;
        unsigned long long size, off;
        int fd;
        // Sizes and offsets are printed in hex: "1000 @ 201000" gives 4096 bytes at 0x201000. The
        // start-up line stops matching at "AIO" after one conversion, so it is not counted as a
        // completion.
        if (sscanf(l.c_str(), "%15s AIO complete %lf MB %llx @ %llx fd %d", dir, &mb, &size, &off,
                   &fd) == 5)
            out.completed.emplace_back(off, size);
    }
    return out;
}
