// The completion-port engine on the system's own port and overlapped files
// (run under wine), beyond the contract every engine keeps
// (tests/aio/aio_contract_mt_test.cpp): the system's code of a wait that
// times out, and the engine's own path with its lines: partial, refused and
// failed transfers, offsets past 4 GiB, and requests that never complete.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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

}  // namespace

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
