// The completion-port engine on the system's own port and overlapped files
// (run under wine): every block reached once with its own data, offsets past
// 4 GiB, partial and failed transfers, waits that time out, and teardown
// with requests still under way.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "io/io.h"
#include "io/io_aio.h"
#include "os/os.h"
#include "support/hand_engine.h"
#include "support/scratch.h"
#include "support/sinks.h"

namespace {

os_file_t open_async(const std::string &name, uint32_t extra = OS_FILE_WRITE) {
    os_file_t h = OS_FILE_INVALID;
    EXPECT_EQ(os_file_open(name.c_str(), &h, OS_FILE_CREATE | OS_FILE_READ | OS_FILE_ASYNC | extra),
              0)
        << name << " error " << GetLastError();
    return h;
}

void fill_block(unsigned char *p, uint32_t size, uint64_t offset) {
    for (uint32_t i = 0; i < size; i++)
        p[i] = (unsigned char)((offset >> 12) * 31 + i * 7 + (offset >> 32));
}

// Submits one request per block in the given order, reaping whenever no
// slot is free and at the end; each completion must carry its own slot and
// request, and every block completes exactly once.
void pass(AioContext *ctx, os_file_t h, int write, const std::vector<uint64_t> &offsets,
          unsigned char *bufs, uint32_t bs) {
    std::vector<io_req> reqs(offsets.size());
    std::vector<int> done(offsets.size(), 0);
    auto reap = [&]() {
        AioSlot *got = nullptr;
        ASSERT_EQ(aio_wait(ctx, &got, AIO_REAP_TIMEOUT_US), 1);
        ASSERT_NE(got, nullptr);
        size_t i = (size_t)(got->req - reqs.data());
        ASSERT_LT(i, reqs.size());
        EXPECT_EQ(got->status, 0) << i;
        EXPECT_EQ(got->bytes, bs) << i;
        EXPECT_EQ(got->offset, offsets[i]);
        done[i]++;
        aio_put_slot(ctx, got);
    };
    for (size_t i = 0; i < offsets.size(); i++) {
        AioSlot *s;
        while (!(s = aio_get_slot(ctx))) reap();
        reqs[i].offset = offsets[i];
        reqs[i].size = bs;
        s->req = &reqs[i];
        ASSERT_EQ(aio_submit(ctx, s, write, h, bufs + i * bs, bs, &reqs[i].offset), 0)
            << i << " error " << GetLastError();
    }
    while (aio_busy(ctx)) reap();
    for (size_t i = 0; i < done.size(); i++) EXPECT_EQ(done[i], 1) << "block " << i;
}

}  // namespace

TEST(Win32Aio, ShuffledWriteThenReadReachEveryBlockOnce) {
    ScratchDir s;
    const std::string name = s.file("blocks.dat");
    const uint32_t bs = 4096;
    // 64 blocks from the start and 8 beyond 4 GiB: the offset's high half
    // must reach the system.
    std::vector<uint64_t> offsets;
    for (uint64_t i = 0; i < 64; i++) offsets.push_back(i * bs);
    for (uint64_t i = 0; i < 8; i++) offsets.push_back(0x140000000ull + i * bs);
    std::shuffle(offsets.begin(), offsets.end(), std::mt19937(11));
    const size_t n = offsets.size();
    std::vector<unsigned char> out(n * bs), in(n * bs, 0xEE);
    for (size_t i = 0; i < n; i++) fill_block(&out[i * bs], bs, offsets[i]);

    os_file_t h = open_async(name);
    AioContext ctx{};
    ASSERT_EQ(aio_init(&ctx, &aio_engine_port, 8, 1), 0);
    ASSERT_EQ(aio_attach(&ctx, h), 0);
    pass(&ctx, h, 1, offsets, out.data(), bs);

    // What arrived in the file, read back through another, plain handle.
    os_file_t r = OS_FILE_INVALID;
    ASSERT_EQ(os_file_open(name.c_str(), &r, OS_FILE_READ), 0);
    std::vector<unsigned char> block(bs);
    for (size_t i = 0; i < n; i++) {
        int64_t off = (int64_t)offsets[i];
        ASSERT_EQ(os_file_pread_at(r, block.data(), bs, &off), 0) << i;
        ASSERT_EQ(memcmp(block.data(), &out[i * bs], bs), 0)
            << "block at 0x" << std::hex << offsets[i];
    }
    os_file_close(r);

    // And back through the port, in another order, into separate buffers.
    std::vector<uint64_t> reread = offsets;
    std::shuffle(reread.begin(), reread.end(), std::mt19937(5));
    pass(&ctx, h, 0, reread, in.data(), bs);
    for (size_t i = 0; i < n; i++) {
        std::vector<unsigned char> want(bs);
        fill_block(want.data(), bs, reread[i]);
        ASSERT_EQ(memcmp(&in[i * bs], want.data(), bs), 0)
            << "block at 0x" << std::hex << reread[i];
    }
    aio_destroy(&ctx);
    EXPECT_EQ(ctx.queue_len, 0);
    os_file_close(h);
}

TEST(Win32Aio, QueueSlotsAndRefusals) {
    AioContext ctx;
    memset(&ctx, 0xa5, sizeof ctx);  // init must not trust what was there
    ASSERT_EQ(aio_init(&ctx, &aio_engine_port, 32, 1), 0);
    std::vector<AioSlot *> taken;
    for (int i = 0; i < 32; i++) {
        AioSlot *s = aio_get_slot(&ctx);
        ASSERT_NE(s, nullptr) << i;
        taken.push_back(s);
    }
    EXPECT_EQ(aio_get_slot(&ctx), nullptr);
    EXPECT_TRUE(aio_busy(&ctx));
    for (AioSlot *s : taken) aio_put_slot(&ctx, s);
    EXPECT_FALSE(aio_busy(&ctx));
    EXPECT_EQ(aio_attach(&ctx, (os_file_t)INVALID_HANDLE_VALUE), -1);
    aio_destroy(&ctx);
    aio_destroy(&ctx);  // a second teardown does nothing

    AioContext bad{};
    EXPECT_EQ(aio_init(&bad, &aio_engine_port, 0, 1), -1);
    EXPECT_EQ(bad.queue_len, 0);
}

TEST(Win32Aio, WaitWithNothingInFlightTimesOut) {
    AioContext ctx{};
    ASSERT_EQ(aio_init(&ctx, &aio_engine_port, 4, 1), 0);
    AioSlot *s = nullptr;
    EXPECT_EQ(aio_wait(&ctx, &s, 0), 0);
    EXPECT_EQ(GetLastError(), (DWORD)WAIT_TIMEOUT);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(aio_wait(&ctx, &s, 50000), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(40));
    EXPECT_EQ(GetLastError(), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(s, nullptr);
    aio_destroy(&ctx);
}

// One request through the engine's own path (aio_engine_start, aio_do_req,
// aio_reap_one, drain, stop) on a file of file_size bytes.
struct ReapCase : ::testing::Test {
    ScratchDir s;
    std::string path = s.file("f.dat");
    std::vector<unsigned char> buf = std::vector<unsigned char>(8192);

    int run(uint64_t file_size, uint64_t offset, uint32_t open_extra, bool write,
            int verbosity = 0) {
        os_file_t h = open_async(path);
        EXPECT_EQ(os_file_set_size(h, file_size), 0);
        os_file_close(h);
        h = open_async(path, open_extra);
        HandEngine e(path, h);
        e.eng.verbosity = verbosity;
        io_req req{};
        req.file = &e.part;
        req.offset = offset;
        req.size = 4096;
        req.buf = buf.data();
        req.flags = REQ_VALID | REQ_AT_OFFSET | (write ? (uint32_t)REQ_WRITE : 0u);
        clear_lines();
        EXPECT_EQ(aio_engine_start(&e.eng), 0);
        int rc = aio_do_req(&e.eng, &req);
        if (rc == 0) rc = aio_reap_one(&e.eng);
        EXPECT_FALSE(aio_busy(&e.eng.aio));  // the slot is back whatever happened
        aio_engine_drain(&e.eng);
        aio_engine_stop(&e.eng);
        os_file_close(h);
        return rc;
    }
};

TEST_F(ReapCase, ReadStraddlingEndOfFileIsPartial) {
    EXPECT_EQ(run(6144, 4096, 0, false), IO_ERR_ASYNC);
    std::vector<std::string> e = error_lines();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0], "[-17] async i/o error: file: " + path +
                        "; read offt: 0x1000, size 0x1000 , partial read - retsize 0x800");
}

// A write through a handle opened for reading only: the system refuses it
// at submission, the slot goes back and the line carries the system's error.
TEST_F(ReapCase, RefusedSubmissionNamesTheSystemError) {
    EXPECT_EQ(run(8192, 0, 0, true), IO_ERR_ASYNC);
    std::vector<std::string> e = error_lines();
    ASSERT_EQ(e.size(), 1u);
    char text[OS_STRERROR_SIZE];
    EXPECT_EQ(e[0], std::string("[-17] async i/o error: failed to submit asio request (errno=5: ") +
                        os_strerror(ERROR_ACCESS_DENIED, text) + ")");
}

TEST_F(ReapCase, CompletionDebugLineAbove4GiB) {
    EXPECT_EQ(run(0x140002000ull, 0x140001000ull, OS_FILE_WRITE, false, 1), 0);
    EXPECT_TRUE(error_lines().empty());
    std::vector<std::string> d = debug_lines();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], "async i/o engine started, queue length = 32");
    EXPECT_EQ(d[1].rfind("read AIO complete     0.0 MB      1000 @ 140001000 fd ", 0), 0u) << d[1];
}

// Reads from a pipe nobody writes to never complete: the reaper gives up
// after its limit with the timeout line, the drain ends at once, and
// teardown cancels the requests instead of waiting for them.
TEST(Win32Aio, StalledRequestsDrainAndTearDown) {
    const std::string pipe = "\\\\.\\pipe\\dp-aio-" + std::to_string(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE client = CreateFileA(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);

    HandEngine e(pipe, (os_file_t)server);
    e.eng.aio_queue = 4;
    std::vector<unsigned char> buf(4 * 512);
    io_req reqs[3] = {};
    clear_lines();
    ASSERT_EQ(aio_engine_start(&e.eng), 0);
    for (int i = 0; i < 3; i++) {
        reqs[i].file = &e.part;
        reqs[i].size = 512;
        reqs[i].buf = buf.data() + i * 512;
        reqs[i].flags = REQ_VALID | REQ_AT_OFFSET;
        ASSERT_EQ(aio_do_req(&e.eng, &reqs[i]), 0);
    }
    EXPECT_TRUE(aio_busy(&e.eng.aio));
    EXPECT_EQ(aio_reap_one(&e.eng), IO_ERR_ASYNC);
    std::vector<std::string> lines = error_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[-17] async i/o error: timeout while waiting for asio completion", 0),
              0u)
        << lines[0];

    auto t0 = std::chrono::steady_clock::now();
    aio_engine_drain(&e.eng);
    aio_engine_stop(&e.eng);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(e.eng.aio.queue_len, 0);
    // The cancelled reads are gone: what the client writes now stays in the pipe.
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(client, "late", 4, &n, nullptr));
    char back[8] = {};
    OVERLAPPED ov = {};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    BOOL ok = ReadFile(server, back, sizeof back, nullptr, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING)
        ok = GetOverlappedResult(server, &ov, &n, TRUE);
    else if (ok)
        GetOverlappedResult(server, &ov, &n, TRUE);
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::string(back, 4), "late");
    CloseHandle(ov.hEvent);
    CloseHandle(client);
    CloseHandle(server);
}

// A read that starts past the end of the file fails with the end-of-file
// error, which the line names.
TEST_F(ReapCase, ReadPastTheEndNamesTheEndOfFile) {
    EXPECT_EQ(run(4096, 8192, 0, false), IO_ERR_ASYNC);
    std::vector<std::string> e = error_lines();
    ASSERT_EQ(e.size(), 1u);
    char text[OS_STRERROR_SIZE];
    EXPECT_EQ(e[0], "[-17] async i/o error: file: " + path +
                        "; read offt: 0x2000, size 0x1000  (errno=38: " +
                        os_strerror(ERROR_HANDLE_EOF, text) + ")");
}
