// Debug and error lines, the time stamp and the small helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness/diag.h"
#include "harness/test_params.h"
#include "os/os.h"
#include "time/truetime.h"

// Checks where debug and error lines go and what they look like, then the OS error line and the
// time stamp. Without a sink, the text is captured from standard output with its thread prefix;
// with one, it lands in this shared string instead. The string outlives a test and the sink only
// appends, so a test clears it before logging.
static std::string sunk;
static void sink(const char *text) {
    sunk += text;
}

TEST(Diag, DebugLinesFollowVerbosityAndSink) {
    TestParams params{};
    testing::internal::CaptureStdout();
    log_debug(&params, "hidden %d\n", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    params.verbosity = 1;
    testing::internal::CaptureStdout();
    log_debug(&params, "shown %d", 2);
    char expect[128];
    // The thread id differs from run to run, so the expected prefix is built from the id of this
    // same thread.
    std::snprintf(expect, sizeof(expect), "debug: thread 0x%llx - shown 2",
                  (unsigned long long)os_gettid());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expect);  // no newline added

    sunk.clear();
    // With a sink set, the message arrives bare, without the prefix, and standard output stays
    // empty.
    params.debug_sink = sink;
    testing::internal::CaptureStdout();
    log_debug(&params, "to sink %s\n", "x");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sunk, "to sink x\n");
}

TEST(Diag, ErrorLinesAlwaysAndReturnMinusOne) {
    TestParams params{};  // verbosity 0 does not silence errors
    testing::internal::CaptureStdout();
    EXPECT_EQ(log_error(&params, "thread %d terminated with error\n", 3), -1);
    char expect[128];
    std::snprintf(expect, sizeof(expect), "error: thread 0x%llx - thread 3 terminated with error\n",
                  (unsigned long long)os_gettid());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expect);

    sunk.clear();
    params.error_sink = sink;
    testing::internal::CaptureStdout();
    EXPECT_EQ(log_error(&params, "boom"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sunk, "boom");
}

TEST(Diag, LongMessagesAreCutAt1023Characters) {
    TestParams params{};
    params.error_sink = sink;
    sunk.clear();
    std::string big(3000, 'x');
    log_error(&params, "%s", big.c_str());
    // With the terminating null, 1023 characters fill 1024 bytes; the other 1977 are dropped.
    EXPECT_EQ(sunk.size(), 1023u);
}

TEST(Diag, OsErrorLineOnStandardError) {
    testing::internal::CaptureStderr();
    print_os_error(2);
    char text[OS_STRERROR_SIZE];
    std::string expect = std::string("error: ") + os_strerror(2, text) + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expect);
}

TEST(Diag, FormatTimeShowsLocalTimeAndMicroseconds) {
    // The stamp is local time, so the zone is fixed first; tzset makes the C library read the new
    // value.
    setenv("TZ", "UTC", 1);
    tzset();
    TimeSample sample{};
    sample.sec = 86400 + 3661;  // 1970 Jan 02 01:01:01 UTC
    sample.usec = 5;
    char out[64];
    EXPECT_EQ(format_time(&sample, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "1970 Jan 02 01:01:01.000005");

    char small[8];
    // Eight bytes hold seven characters and the null.
    format_time(&sample, small, sizeof(small));
    EXPECT_STREQ(small, "1970 Ja");
}
