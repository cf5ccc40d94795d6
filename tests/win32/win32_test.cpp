// The Windows platform files on the system's own calls (run under wine).
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/header.h"
#include "io/io_internal.h"
#include "io/io_records.h"
#include "os/os.h"
#include "os/os_internal.h"
#include "temp_dir.h"
#include "time/truetime.h"
#include "wkt/wkt.h"
#include "wkt/wkt_os.h"

namespace {

// Runs the Windows file layer, compressed streams, name helpers, low memory and the fault guard on
// the real system, and checks results by reading data back or asking Win32 directly. File tests
// build their names in a Scratch, whose destructor removes the whole directory, so handles are
// closed before it goes out of scope. Failed os_file_ calls answer the negated Win32 error code,
// while os_get_errno gives it as a positive number. Guard tests hand small run_ routines to
// wktGuarded, which answers 0 when the routine returns and -1 when it faults.
struct Scratch {
    std::string dir = make_temp_dir("dp-win32-");
    std::string name(const char *leaf) const { return dir + "\\" + leaf; }
    ~Scratch() {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

std::string read_all(const std::string &name) {
    std::string text;
    // Sharing for read and write lets the file be read even while another handle has it open for
    // writing.
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    char buf[256];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
    CloseHandle(h);
    return text;
}

// The open options the system recorded for a handle (FileModeInformation).
ULONG mode_of(os_file_t handle) {
    typedef LONG(NTAPI * query_fn)(HANDLE, IO_STATUS_BLOCK *, void *, ULONG, int);
    auto query = (query_fn)(void (*)(void))GetProcAddress(GetModuleHandleA("ntdll"),
                                                          "NtQueryInformationFile");
    ULONG mode = 0;
    IO_STATUS_BLOCK io;
    if (!query || query((HANDLE)handle, &io, &mode, sizeof mode, 16 /* FileModeInformation */) != 0)
        return 0xFFFFFFFF;
    return mode;
}

}  // namespace

// FILE_WRITE_THROUGH 0x2, FILE_SEQUENTIAL_ONLY 0x4, FILE_NO_INTERMEDIATE_BUFFERING 0x8,
// FILE_SYNCHRONOUS_IO_NONALERT 0x20: what CreateFileA made of each open flag.
TEST(Win32File, OpenFlagsBecomeTheHandlesOptions) {
    Scratch s;
    const std::string name = s.name("flags.dat");
    struct Case {
        uint32_t flags;
        ULONG want;
    } cases[] = {
        {OS_FILE_READ | OS_FILE_WRITE, 0x20},
        {OS_FILE_READ | OS_FILE_WRITE | OS_FILE_DIRECT, 0x2 | 0x8 | 0x20},
        {OS_FILE_READ | OS_FILE_SEQUENTIAL, 0x4 | 0x20},
        {OS_FILE_READ | OS_FILE_DIRECT | OS_FILE_SEQUENTIAL, 0x2 | 0x4 | 0x8 | 0x20},
        {OS_FILE_READ | OS_FILE_ASYNC, 0x0},
    };
    os_file_t h;
    // The cases open without OS_FILE_CREATE, so the file has to exist beforehand.
    ASSERT_EQ(os_file_open(name.c_str(), &h, OS_FILE_CREATE | OS_FILE_READ | OS_FILE_WRITE), 0);
    os_file_close(h);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        ASSERT_EQ(os_file_open(name.c_str(), &h, c.flags), 0);
        // 0x2E is the sum of the four options listed above, so other bits the system records do
        // not matter. A direct handle must show 0x2A, that is 0x2 + 0x8 + 0x20; an asynchronous
        // one must lack 0x20.
        EXPECT_EQ(mode_of(h) & 0x2E, c.want);
        os_file_close(h);
    }
}

TEST(Win32File, CreateExclusiveAndCreatedDetection) {
    Scratch s;
    const std::string name = s.name("made.dat");
    os_file_t h;
    // Starts at a value that is neither answer, so a call that leaves it unset fails the check.
    int created = -1;
    ASSERT_EQ(os_file_open_created(name.c_str(), &h, OS_FILE_CREATE | OS_FILE_WRITE, &created), 0);
    EXPECT_EQ(created, 1);
    char data[] = "keep";
    ASSERT_EQ(os_file_write_at(h, data, 4, nullptr), 0);
    os_file_close(h);

    // Open-or-create of an existing file: not created, not truncated.
    ASSERT_EQ(os_file_open_created(name.c_str(), &h, OS_FILE_CREATE | OS_FILE_WRITE, &created), 0);
    EXPECT_EQ(created, 0);
    os_file_close(h);
    EXPECT_EQ(read_all(name), "keep");

    // The exclusive open must refuse the existing file and also set h to the invalid value, so the
    // caller is not left with the handle closed above.
    EXPECT_EQ(os_file_open(name.c_str(), &h, OS_FILE_CREATE | OS_FILE_EXCL | OS_FILE_WRITE),
              -ERROR_FILE_EXISTS);
    EXPECT_EQ(h, OS_FILE_INVALID);
    EXPECT_EQ(os_get_errno(), ERROR_FILE_EXISTS);

    EXPECT_EQ(os_file_open(s.name("absent.dat").c_str(), &h, OS_FILE_READ), -ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(os_get_errno(), ERROR_FILE_NOT_FOUND);
}

// Offsets past 4 GiB, among them one whose low half is all ones, which
// SetFilePointer answers with the same value as a failure.
TEST(Win32File, TransfersPastFourGiB) {
    Scratch s;
    const std::string name = s.name("big.dat");
    os_file_t h;
    ASSERT_EQ(os_file_open(name.c_str(), &h, OS_FILE_CREATE | OS_FILE_READ | OS_FILE_WRITE), 0);
    // The second offset is 0x1FFFFFFFC, so its 8 bytes run across the 8 GiB boundary at
    // 0x200000000.
    const int64_t offsets[] = {0x100000000LL, 0x1FFFFFFFFLL - 3, 0x1FFFFFFFFLL, 0x123456789LL};
    for (int64_t at : offsets) {
        SCOPED_TRACE(at);
        for (int positioned = 0; positioned < 2; positioned++) {
            char out[8], in[8] = {};
            // Seven hex digits and the terminator fill the 8 bytes. Adding positioned changes the
            // text on the second pass, so stale data cannot satisfy the read: offset 0x123456789
            // gives "3456789", then "345678a". Where 0xFFFFFFF + 1 needs eight digits, the text is
            // cut to "1000000", which still differs.
            snprintf(out, sizeof out, "%07llx", (unsigned long long)(at & 0xFFFFFFF) + positioned);
            // Separate records, so the read starts at the right offset whatever the write does to
            // its own.
            int64_t w = at, r = at;
            if (positioned) {
                ASSERT_EQ(os_file_pwrite_at(h, out, 8, &w), 0);
                ASSERT_EQ(os_file_pread_at(h, in, 8, &r), 0);
            } else {
                ASSERT_EQ(os_file_write_at(h, out, 8, &w), 0);
                ASSERT_EQ(os_file_read_at(h, in, 8, &r), 0);
            }
            EXPECT_EQ(memcmp(in, out, 8), 0);
        }
    }
    uint64_t size = 0;
    ASSERT_EQ(os_file_get_size(h, &size), 0);
    // The size follows from the furthest write, 8 bytes at 0x1FFFFFFFF; the later write at a lower
    // offset leaves it alone.
    EXPECT_EQ(size, 0x1FFFFFFFFULL + 8);

    ASSERT_EQ(os_file_set_size(h, 0x100000010ULL), 0);
    ASSERT_EQ(os_file_get_size(h, &size), 0);
    EXPECT_EQ(size, 0x100000010ULL);
    // Reading across the new end fails as end of file.
    char in[32];
    // The file now ends 16 bytes after this offset, so a 32-byte read could be only half filled,
    // and that counts as a failure.
    int64_t r = 0x100000000LL;
    EXPECT_EQ(os_file_read_at(h, in, 32, &r), -ERROR_HANDLE_EOF);
    os_file_close(h);
}

// A handle opened for the asynchronous engine is overlapped: the positioned
// actions wait for their own transfer, so worker threads can use it.
TEST(Win32File, PositionedActionsOnAnOverlappedHandle) {
    Scratch s;
    const std::string name = s.name("ov.dat");
    os_file_t h;
    ASSERT_EQ(os_file_open(name.c_str(), &h,
                           OS_FILE_CREATE | OS_FILE_READ | OS_FILE_WRITE | OS_FILE_ASYNC),
              0);
    std::vector<char> out(65536, 'x'), in(65536);
    int64_t at = 4096;
    ASSERT_EQ(os_file_pwrite_at(h, out.data(), (uint32_t)out.size(), &at), 0);
    at = 4096;
    ASSERT_EQ(os_file_pread_at(h, in.data(), (uint32_t)in.size(), &at), 0);
    EXPECT_EQ(in, out);
    at = 8192;
    ASSERT_EQ(os_file_write_async(h, out.data(), 4096, &at, nullptr), 0);
    EXPECT_EQ(at, 8192);  // the caller's record stays as it was
    // The first write ended at 4096 + 65536 = 69632 and the one at 8192 lies inside it, so only
    // 100 of the 200 bytes asked for exist.
    at = 65536 + 4096 - 100;
    EXPECT_EQ(os_file_pread_at(h, in.data(), 200, &at), -ERROR_HANDLE_EOF);  // past the end
    os_file_close(h);
}

TEST(Win32File, DeleteClearsReadOnlyOnce) {
    Scratch s;
    const std::string name = s.name("ro.dat");
    os_file_t h;
    ASSERT_EQ(os_file_open(name.c_str(), &h, OS_FILE_CREATE | OS_FILE_WRITE), 0);
    os_file_close(h);
    ASSERT_TRUE(SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_READONLY));
    // Windows refuses to delete a file marked read-only, so success means the attribute was
    // cleared on the way.
    EXPECT_EQ(os_file_delete(name.c_str()), 0);
    EXPECT_EQ(GetFileAttributesA(name.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(os_file_delete(name.c_str()), -ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(os_get_errno(), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(os_file_is_dir(s.dir.c_str()), 1);
    // A name that no longer exists answers 0, the same as a plain file, rather than an error.
    EXPECT_EQ(os_file_is_dir(name.c_str()), 0);
}

TEST(Win32File, FlushModesAndTheStubs) {
    Scratch s;
    os_file_t h;
    ASSERT_EQ(os_file_open(s.name("f.dat").c_str(), &h, OS_FILE_CREATE | OS_FILE_WRITE), 0);
    for (int mode = 0; mode <= 4; mode++) EXPECT_EQ(os_file_flush(h, mode), 0) << mode;
    // Both messages are compared as one text, so the two calls below must keep their order.
    testing::internal::CaptureStderr();
    EXPECT_EQ(os_file_set_cache_mode(h, 1), -ERROR_NOT_SUPPORTED);
    EXPECT_EQ(os_mm_mlockall(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "os_file_set_cache_mode: not implemented!\nos_mm_mlockall: not implemented!\n");
    os_file_close(h);
    EXPECT_EQ(os_file_sync(OS_FILE_INVALID), -ERROR_INVALID_HANDLE);
    EXPECT_EQ(os_sync_all_volumes(), 0);
}

TEST(Win32File, StrerrorIsTheSystemTextWithoutLineBreak) {
    char buf[OS_STRERROR_SIZE];
    for (int code : {2, 5, 112}) {
        std::string text = os_strerror(code, buf);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << code;
        EXPECT_EQ(text.rfind("Unknown error", 0), std::string::npos) << code;
    }
    // A code without a system text falls back to its decimal number: 0x7FFFFF01 is 2147483647 -
    // 254 = 2147483393.
    EXPECT_STREQ(os_strerror(0x7FFFFF01, buf), "Unknown error 2147483393");
}

TEST(Win32File, CompressedStreamOverAHandle) {
    Scratch s;
    const std::string name = s.name("z.gz");
    os_file_t h;
    ASSERT_EQ(gzfile_open(name.c_str(), &h, OS_FILE_CREATE | OS_FILE_WRITE, 6, 0), 0);
    char text[] = "compressed through a runtime descriptor";
    // sizeof counts the terminator, so what is read back is a complete string.
    ASSERT_EQ(gzfile_write(h, text, sizeof text, nullptr), 0);
    // The stream must be closed before it is read, because deflate holds back data until it is
    // finished.
    ASSERT_EQ(gzfile_close(h), 0);
    ASSERT_EQ(gzfile_open(name.c_str(), &h, OS_FILE_READ, 0, 0), 0);
    char back[sizeof text] = {};
    ASSERT_EQ(gzfile_read(h, back, sizeof back, nullptr), 0);
    EXPECT_STREQ(back, text);
    ASSERT_EQ(gzfile_close(h), 0);
}

TEST(Win32Names, BackslashSeparatesTitleAndDirectorySuffix) {
    char title[TITLE_NAME_SIZE];
    // The title starts after the last backslash and loses the .exe ending; a name without an
    // extension stays whole.
    const struct {
        const char *path, *want;
    } cases[] = {
        {"C:\\tools\\diskpulse.exe", "diskpulse"},
        {"diskpulse.exe", "diskpulse"},
        {"Z:\\a b\\dp", "dp"},
    };
    for (const auto &c : cases) {
        title_name(title, c.path);
        EXPECT_STREQ(title, c.want) << c.path;
    }
    Scratch s;
    char out[IO_PATH_MAX];
    // s.dir is an existing directory, so the result is a file inside it, joined with a backslash.
    io_part_name(out, s.dir.c_str(), -1);
    EXPECT_EQ(std::string(out), s.dir + "\\__testfile");
}

TEST(Win32Memory, LowExchangeMemory) {
    uint32_t size = 4 * wktOsPageSize();
    void *low = wktOsAllocLow(size);
    ASSERT_NE(low, nullptr);
    // The end of the block counts, not just its start: a sum of exactly 0x100000000 passes, as the
    // last byte then lies one below 4 GiB.
    EXPECT_LE((uint64_t)(uintptr_t)low + size, 0x100000000ULL);
    EXPECT_EQ(wktOsLock(low, size), 0);
    memset(low, 0xAB, size);
    EXPECT_EQ(wktOsUnlock(low, size), 0);
    EXPECT_EQ(wktOsRelease(low, size), 0);
}

// ------------------------------------------------------------ guard

namespace {

void run_rdpmc(void *arg) {
    wktHypercallRaw(static_cast<cpuRegs *>(arg));
}

void run_port(void *arg) {
    vmw_port_call(static_cast<VmwRegs *>(arg));
}

// The result goes through a local, so the caller's value changes only if the call returns; a fault
// leaves it as it was.
void run_pmc(void *arg) {
    uint64_t v = 0;
    vmw_rdpmc_call(VMW_PSEUDO_ELAPSED_NS, &v);
    *static_cast<uint64_t *>(arg) = v;
}

void run_nothing(void *arg) {
    ++*static_cast<int *>(arg);
}

// Arms a second guard inside the caller's. The fault must end at the inner one, whose -1 is
// stored, and this routine then returns normally, so the outer guard answers 0.
void run_nested(void *arg) {
    cpuRegs regs = {WKT_CALL_PROBE, WKT_CALL_PROBE, 0, 0, 0, 0};
    *static_cast<int *>(arg) = wktGuarded(run_rdpmc, &regs);
}

}  // namespace

// Outside a hypervisor rdpmc and `in` raise an exception; the guard resumes
// at its jump point with the caller's state intact, every time.
TEST(Win32Guard, ResumesAfterRdpmcAndIn) {
    // volatile makes the last check read the variable from memory after all the jumps, instead of
    // comparing a value the compiler already knows.
    volatile int canary = 0x5A5A;
    // Further rounds show that a guard which has caught a fault can be armed again.
    for (int round = 0; round < 3; round++) {
        cpuRegs regs = {WKT_CALL_PROBE, WKT_CALL_PROBE, 0, 0, 0, 0};
        EXPECT_EQ(wktGuarded(run_rdpmc, &regs), -1);
        VmwRegs vregs = {VMW_MAGIC, 0, VMW_CMD_GET_VERSION, VMW_PORT, 0, 0, 0};
        EXPECT_EQ(wktGuarded(run_port, &vregs), -1);
        uint64_t v = 0;
        EXPECT_EQ(wktGuarded(run_pmc, &v), -1);
        int calls = 0;
        EXPECT_EQ(wktGuarded(run_nothing, &calls), 0);
        EXPECT_EQ(calls, 1);
        // Neither 0 nor -1, so the check below proves that the nested call stored its answer.
        int inner = 7;
        EXPECT_EQ(wktGuarded(run_nested, &inner), 0);
        EXPECT_EQ(inner, -1);
    }
    EXPECT_EQ(canary, 0x5A5A);
}

// With no guard armed the handler stays out of the way: C++ exceptions pass.
TEST(Win32Guard, UnarmedLeavesCppExceptionsAlone) {
    int calls = 0;
    // Needed even when this test runs alone: otherwise the throw below could meet no handler and
    // prove nothing.
    ASSERT_EQ(wktGuarded(run_nothing, &calls), 0);  // handler installed
    bool caught = false;
    try {
        throw std::runtime_error("passes");
    } catch (const std::runtime_error &) {
        caught = true;
    }
    EXPECT_TRUE(caught);
}

namespace {

void fault_unguarded() {
    cpuRegs regs = {WKT_CALL_PROBE, WKT_CALL_PROBE, 0, 0, 0, 0};
    int calls = 0;
    // Puts the handler in place and leaves it unarmed, so the raw call below faults with the
    // handler present but no jump point to resume at.
    wktGuarded(run_nothing, &calls);
    wktHypercallRaw(&regs);
}

}  // namespace

TEST(Win32GuardDeathTest, FaultOutsideAGuardStillEndsTheProcess) {
    // The statement runs in a child process, so the fault does not take the test program down;
    // returning normally would count as a failure.
    EXPECT_DEATH(fault_unguarded(), "");
}
