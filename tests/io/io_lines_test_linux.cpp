// Error lines, debug lines, request lines and eTrace lines.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "io_support.h"

namespace {

// Feeds hand-built engines, file parts and requests to the line writers and compares the text with
// literal expectations; no file is opened. sink_engine() sets keep_error and keep_debug as output
// callbacks, and tests read the kept lines through error_lines() and debug_lines(), calling
// clear_lines() first where a count matters. Standard error and standard output forms are reached
// with a null callback and a captured stream. Request and etrace lines go to a caller's buffer
// with times passed in, so no clock affects them.
IoEngine sink_engine() {
    IoEngine e = {};
    e.error_out = keep_error;
    e.debug_out = keep_debug;
    return e;
}

}  // namespace

TEST(IoError, LineForEveryCode) {
    struct Row {
        int code;
        const char *text;
        // True for codes whose line ends in the errno text. Every row passes ENOENT, so a false
        // row shows that a supplied OS code is left out: -2 gives "[-2] memory allocation error:
        // detail 7" and no suffix.
        bool os_error;
    } rows[] = {
        {-1, "file open/create error", true},
        {-2, "memory allocation error", false},
        {-3, "unsupported file access pattern", false},
        {-4, "file write error", true},
        {-5, "file read error", true},
        {-6, "getting file size error", true},
        {-7, "file expansion error", true},
        {-8, "file sync error", true},
        {-9, "existing file is too small for the test", false},
        {-10, "wrong test parameter", false},
        {-11, "can't parse io requests from scenario file", false},
        {-12, "internal error", false},
        {-13, "zlib error", false},
        {-14, "lseek error", true},
        {-15, "file name is not specified", false},
        {-16, "file special operation error", true},
        {-17, "async i/o error", true},
        {-18, "data verification failed", false},
        {-19, "unknown error", false},
        {3, "unknown error", false},
    };
    IoEngine e = sink_engine();
    for (const Row &r : rows) {
        clear_lines();
        // Makes the thread's code non-zero beforehand, so that the later check for 0 can't pass by
        // accident.
        os_set_errno(ENOENT);
        EXPECT_EQ(io_os_error(&e, r.code, ENOENT, "detail %d", 7), r.code);
        // The number printed is the caller's even when the text falls back: code 3 gives "[3]
        // unknown error: detail 7".
        std::string want = "[" + std::to_string(r.code) + "] " + r.text + ": detail 7";
        if (r.os_error) want += " (errno=2: No such file or directory)";
        ASSERT_EQ(error_lines().size(), 1u) << r.code;
        EXPECT_EQ(error_lines()[0], want);
        EXPECT_EQ(os_get_errno(), 0) << "the OS error is reset after the line";
        EXPECT_STREQ(io_error_name(r.code), r.text);
    }
}

TEST(IoError, NoLineAndSuffixRules) {
    IoEngine e = sink_engine();
    clear_lines();
    EXPECT_EQ(io_error(&e, 0, "x"), 0);
    // The return value is not simply the code: without an engine -1 comes back as 0, so a caller
    // can't rely on it to pass a failure on.
    EXPECT_EQ(io_error(nullptr, -1, "x"), 0);
    EXPECT_TRUE(error_lines().empty());

    // Open errors normally carry the errno suffix, but an OS code of 0 drops it. The next call is
    // the reverse case: ENOMEM is given, yet the code takes no suffix.
    io_os_error(&e, IO_ERR_OPEN, 0, "%s", "/x");
    io_os_error(&e, IO_ERR_NOMEM, ENOMEM, "failed");
    io_error(&e, IO_ERR_NONAME, "%s", "");
    // The code comes with the call, never from the thread: a code the
    // thread holds is not the failure's.
    os_set_errno(EACCES);
    io_error(&e, IO_ERR_OPEN, "%s", "/y");
    // EACCES was kept out of the line but is still cleared, so the reset doesn't depend on the OS
    // code being printed.
    EXPECT_EQ(os_get_errno(), 0);
    ASSERT_EQ(error_lines().size(), 4u);
    EXPECT_EQ(error_lines()[0], "[-1] file open/create error: /x");
    EXPECT_EQ(error_lines()[1], "[-2] memory allocation error: failed");
    EXPECT_EQ(error_lines()[2], "[-15] file name is not specified");
    EXPECT_EQ(error_lines()[3], "[-1] file open/create error: /y");
}

TEST(IoError, StandardErrorFormWithoutSink) {
    IoEngine e = {};
    testing::internal::CaptureStderr();
    io_error(&e, IO_ERR_PARAM, "bad");
    std::string err = testing::internal::GetCapturedStderr();
    char want[256];
    // The line carries the calling thread's id, so the expected text is built at run time on the
    // same thread that reported the error.
    snprintf(want, sizeof want, "\ni/o error: thread 0x%llx: [-10] wrong test parameter: bad\n",
             (unsigned long long)os_gettid());
    EXPECT_EQ(err, want);

    // With a sink nothing reaches standard error.
    e.error_out = keep_error;
    testing::internal::CaptureStderr();
    io_error(&e, IO_ERR_PARAM, "bad");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(IoError, RequestDetail) {
    IoEngine e = sink_engine();
    IoFilePart part = {};
    snprintf(part.path, sizeof part.path, "/data/f1");
    io_req req = {};
    req.file = &part;
    req.offset = 0x12000;
    req.size = 0x1000;
    req.flags = REQ_VALID | REQ_WRITE;
    clear_lines();
    EXPECT_EQ(io_req_error(&e, IO_ERR_WRITE, EIO, &req, "%s", ""), IO_ERR_WRITE);
    // Without REQ_WRITE the same request is described as a read. The direction comes from this
    // flag, as the request has no action set.
    req.flags = REQ_VALID;
    // The request text ends in a blank before the caller's detail is appended, hence "0x1000 ,
    // partial". OS code 0 leaves out the errno suffix that this error code can otherwise have.
    io_req_error(&e, IO_ERR_ASYNC, 0, &req, ", partial %s - retsize 0x%x", "read", 0x200);
    ASSERT_EQ(error_lines().size(), 2u);
    EXPECT_EQ(error_lines()[0],
              "[-4] file write error: file: /data/f1; write offt: 0x12000, size 0x1000  "
              "(errno=5: Input/output error)");
    EXPECT_EQ(error_lines()[1],
              "[-17] async i/o error: file: /data/f1; read offt: 0x12000, size 0x1000 , partial "
              "read - retsize 0x200");
}

TEST(IoLog, SinkAndStandardOutputForms) {
    IoEngine e = sink_engine();
    clear_lines();
    // Verbosity is tested before the callback is used: the sink is set here and still receives
    // nothing.
    io_log(&e, "silent %d", 1);
    EXPECT_TRUE(debug_lines().empty()) << "verbosity 0 writes nothing";

    e.verbosity = 1;
    io_log(&e, "I/O engine started");
    ASSERT_EQ(debug_lines().size(), 1u);
    EXPECT_EQ(debug_lines()[0], "I/O engine started");

    e.debug_out = nullptr;
    testing::internal::CaptureStdout();
    io_log(&e, "plain");
    // A shared engine adds the thread id to the standard output form. It is left-aligned in eight
    // columns, so an id of 1a2b is followed by four blanks before the colon.
    e.shared = 1;
    io_log(&e, "shared");
    std::string out = testing::internal::GetCapturedStdout();
    char want[256];
    snprintf(want, sizeof want, "[iodbg] plain\n[iodbg] thread 0x%-8llx:  shared\n",
             (unsigned long long)os_gettid());
    EXPECT_EQ(out, want);
}

TEST(IoTrace, RequestLines) {
    IoFilePart part = {};
    part.handle = 7;
    io_req req = {};
    req.file = &part;
    // 1536 bytes appear twice in the line: as whole KB rounded down, 1536 / 1024 = 1, and in hex
    // as 600.
    req.size = 1536;
    req.offset = 0x2a000;
    char line[512];

    struct Row {
        io_action_t action;
        const char *label;
    } rows[] = {
        {os_file_read_at, "read:       "},
        {os_file_pread_at, "read:       "},
        {os_file_write_at, "write:      "},
        {os_file_pwrite_at, "write:      "},
        {gzfile_read, "gzread:     "},
        {gzfile_write, "gzwrite:    "},
        {io_mmap_read, "read mmap:  "},
        {io_mmap_write, "write mmap: "},
        {nullptr, "noop"},
    };
    for (const Row &r : rows) {
        // The label follows the action and not REQ_WRITE: flags stay 0 throughout, yet write
        // actions print "write:". Labels are padded to 12 columns except "noop", whose line
        // therefore starts its size 8 columns earlier.
        req.action = r.action;
        io_req_line(line, sizeof line, &req, 1, 0, 0, 0);
        EXPECT_EQ(std::string(line),
                  std::string(r.label) + "     1 KB       600 @     2a000 fd 7 OK");
    }
    req.action = os_file_read_at;
    // With 0, 1, 1234567, 89 in place of 1, 0, 0, 0 the line ends in ERR instead of OK and gains
    // the two times.
    io_req_line(line, sizeof line, &req, 0, 1, 1234567, 89);
    EXPECT_STREQ(line,
                 "read:            1 KB       600 @     2a000 fd 7 ERR      1234567 +     89 us");
}

TEST(IoTrace, EtraceSequenceClassification) {
    IoEngine e = {};
    IoFilePart part = {};
    io_req rd = {};
    rd.file = &part;
    rd.size = 4096;
    // The write shares the read's file part and size, so the direction flag is what gives it a
    // sequence count of its own.
    io_req wr = rd;
    wr.flags = REQ_WRITE;
    char line[512];
    const int64_t t0 = 5000000;
    const char *pad = " - app                          ";

    struct Step {
        io_req *req;
        uint64_t offset;
        // The first printed time counts from the first request, the second from the line before,
        // whichever direction that had: the write at 40 follows the read at 15 and shows 25.
        int64_t at;  // microseconds after t0
        std::string want;
    } steps[] = {
        {&rd, 0, 0,
         std::string("0.000000 +       0") + pad + "Read  [0] @ 0x0 0x1000 bytes (SEQ #1)\n"},
        {&rd, 4096, 15,
         std::string("0.000015 +      15") + pad + "Read  [0] @ 0x1000 0x1000 bytes (SEQ #2)\n"},
        {&wr, 0, 40,
         std::string("0.000040 +      25") + pad + "Write [0] @ 0x0 0x1000 bytes (SEQ #1)\n"},
        {&rd, 8192, 1000040,
         std::string("1.000040 + 1000000") + pad + "Read  [0] @ 0x2000 0x1000 bytes (SEQ #3)\n"},
        {&rd, 0, 1000050,
         std::string("1.000050 +      10") + pad + "Read  [0] @ 0x0 0x1000 bytes (RND)\n"},
        {&rd, 4096, 1000060,
         std::string("1.000060 +      10") + pad + "Read  [0] @ 0x1000 0x1000 bytes (SEQ #1)\n"},
    };
    // State carries over between steps, so their order matters. The read at 8192 is still SEQ #3
    // although a write came between; going back to 0 is RND, and 4096 then continues from there
    // with the count restarted at 1.
    for (const Step &s : steps) {
        s.req->offset = s.offset;
        io_etrace_req_at(&e, s.req, t0 + s.at, line, sizeof line);
        EXPECT_EQ(std::string(line), s.want);
    }
    // End lines move the previous time too: 1000070 - 1000060 = 10 here, then 1 for the write's
    // end.
    io_etrace_end_at(&e, &rd, t0 + 1000070, line, sizeof line);
    EXPECT_EQ(std::string(line), std::string("1.000070 +      10") + pad + "ReadEnd\n");
    io_etrace_end_at(&e, &wr, t0 + 1000071, line, sizeof line);
    EXPECT_EQ(std::string(line), std::string("1.000071 +       1") + pad + "WriteEnd\n");
}
