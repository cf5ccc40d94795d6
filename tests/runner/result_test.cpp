// The result line: items, their order and their exact formats.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "harness/result.h"
#include "harness/test_params.h"
#include "os/os.h"
#include "sysinfo/pdh.h"

// Builds result lines from hand-filled parameters and compares the whole text, so the order of
// items, the separators and the number of decimals all count. This helper builds the line, copies
// it and only then frees the buffer it was copied from; a null buffer gives an empty string. The
// append and print paths are called directly by their own tests.
static std::string line_of(const TestParams &params, const char *unit) {
    ResultText text{};
    result_build(&text, &params, unit);
    std::string s = text.buffer ? text.buffer : "";
    result_free(&text);
    return s;
}

TEST(ResultLine, PlainRunHasOneItem) {
    TestParams params{};
    params.time_sec = 10.000143f;
    params.rate = 131.2f;
    EXPECT_EQ(line_of(params, "MB/s"), "time: 10.000143 sec; rate: { 131.20000 } MB/s;");
    params.rate = 0.0f;
    params.time_sec = 2.0f;
    EXPECT_EQ(line_of(params, "iops"), "time: 2.000000 sec; rate: { 0.00000 } iops;");
}

TEST(ResultLine, WallItemOnlyWhenWorkersSlept) {
    TestParams params{};
    params.time_sec = 1.5f;
    params.rate = 4.0f;
    // A wall time above 0 brings in both wall items. The rates describe the same work: 1.5 s at 4
    // and 3 s at 2 both make 6.
    params.wall_time_sec = 3.0f;
    params.wall_rate = 2.0f;
    EXPECT_EQ(line_of(params, "sync/s"),
              "time: 1.500000 sec; rate: { 4.00000 } sync/s; "
              "time_wall: 3.000000 sec; rate_wall: { 2.00000 } sync/s;");
}

TEST(ResultLine, WideRunOrdersTestTerrTimeWallRu) {
    TestParams params{};
    params.counter_groups = PDH_GROUPS_WIDE;
    params.title = "diskpulse";
    params.time_sec = 2.0f;
    params.rate = 8.0f;
    params.wall_time_sec = 4.0f;
    params.wall_rate = 4.0f;
    params.time_error_pct = -3;
    char ru[1024];
    // The counter text comes from the formatter itself, so the comparison checks where the ru item
    // stands, not how its contents are formatted.
    pdh_format(ru, sizeof(ru), &params.counters_usage, params.time_sec);
    char expect[2048];
    std::snprintf(expect, sizeof(expect),
                  "test: diskpulse; pid: %d; terr: -3 %%; time: 2.000000 sec; rate: { 8.00000 } "
                  "iops; time_wall: 4.000000 sec; rate_wall: { 4.00000 } iops; ru: %s;",
                  (int)os_getpid(), ru);
    EXPECT_EQ(line_of(params, "iops"), expect);

    // An empty title drops the pid together with the test item.
    params.title = "";  // terr stays without a title
    params.wall_time_sec = 0.0f;
    std::snprintf(expect, sizeof(expect),
                  "terr: -3 %%; time: 2.000000 sec; rate: { 8.00000 } iops; ru: %s;", ru);
    EXPECT_EQ(line_of(params, "iops"), expect);
}

TEST(ResultLine, AppendCutsAt1023Characters) {
    ResultText text{};
    std::string item(700, 'a');
    result_append(&text, "%s;", item.c_str());
    result_append(&text, "%s;", item.c_str());
    result_append(&text, "more;");
    // The first item takes 701 characters and a space separates it from the second, of which 321
    // still fit (701 + 1 + 321 = 1023). The third adds nothing.
    ASSERT_NE(text.buffer, nullptr);
    EXPECT_EQ(text.capacity, 1024);
    EXPECT_EQ(text.length, 1023);
    EXPECT_EQ(std::string(text.buffer).size(), 1023u);
    EXPECT_EQ(text.buffer[701], ' ');
    result_free(&text);
}

TEST(ResultLine, PrintResultWritesOneLine) {
    TestParams params{};
    params.time_sec = 1.0f;
    params.rate = 1.0f;
    testing::internal::CaptureStdout();
    print_result(&params, "MB/s");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "time: 1.000000 sec; rate: { 1.00000 } MB/s;\n");
}
