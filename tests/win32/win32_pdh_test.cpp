// The counter sampler on the system's own PDH (run under wine, whose PDH
// has one of the counters: "\Processor(_Total)\% Processor Time").
#include <windows.h>
#include <pdh.h>
#include <pdhmsg.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sysinfo/pdh.h"
#include "sysinfo/pdh_win32.h"

namespace {

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line.substr(0, line.find_last_not_of('\r') + 1));
    return out;
}

// Opens the sampler for `groups` and returns what it printed.
std::vector<std::string> open_lines(uint32_t groups, int *rc) {
    testing::internal::CaptureStderr();
    *rc = pdh_open(groups);
    return lines_of(testing::internal::GetCapturedStderr());
}

// The status this system gives for a counter path it cannot add.
PDH_STATUS add_status(const char *path) {
    PDH_HQUERY q = nullptr;
    if (PdhOpenQueryA(nullptr, 0, &q) != ERROR_SUCCESS) return 0;
    PDH_HCOUNTER c = nullptr;
    PDH_STATUS st = PdhAddCounterA(q, path, 0, &c);
    PdhCloseQuery(q);
    return st;
}

}  // namespace

// Every counter of the group that cannot be added is named with its status,
// the one the system has is not, and the failed open leaves the sampler
// closed, so samples leave their records alone.
TEST(Win32Pdh, CountersThatCannotBeAddedFailTheOpen) {
    ASSERT_EQ(add_status("\\Processor(_Total)\\% Processor Time"), (PDH_STATUS)ERROR_SUCCESS);
    int rc = 0;
    std::vector<std::string> lines = open_lines(PDH_GROUP_CPU, &rc);
    EXPECT_EQ(rc, -1);
    std::vector<std::string> want;
    for (const char *path :
         {"\\Processor(_Total)\\% User Time", "\\Processor(_Total)\\% Privileged Time",
          "\\Processor(_Total)\\% Interrupt Time"}) {
        char line[256];
        snprintf(line, sizeof line, "PdhAddCounter failed: %s, status 0x%x", path,
                 (unsigned)add_status(path));
        want.push_back(line);
    }
    EXPECT_EQ(lines, want);
    EXPECT_EQ(want[0], "PdhAddCounter failed: \\Processor(_Total)\\% User Time, status 0xc0000bb9");
    EXPECT_EQ(pdh_open_count(), 0);
    EXPECT_EQ(pdh_open_mask(), 0u);

    PdhSample s;
    memset(&s, 0x5a, sizeof s);
    EXPECT_EQ(pdh_sample(&s, PDH_GROUPS_WIDE), 0);
    unsigned char untouched[sizeof s];
    memset(untouched, 0x5a, sizeof untouched);
    EXPECT_EQ(memcmp(&s, untouched, sizeof s), 0);
    EXPECT_EQ(pdh_close(), 0);
}

// The wide output's groups: the required counters are named; the optional
// IPI counters are named only when their object exists but they cannot be
// added, and never fail the open by themselves.
TEST(Win32Pdh, WideGroupsNameEveryMissingCounter) {
    int rc = 0;
    std::vector<std::string> lines = open_lines(PDH_GROUPS_WIDE, &rc);
    EXPECT_EQ(rc, -1);
    std::vector<std::string> want;
    const char *paths[] = {"\\Processor(_Total)\\% User Time",
                           "\\Processor(_Total)\\% Privileged Time",
                           "\\Processor(_Total)\\% Processor Time",
                           "\\Processor(_Total)\\% Interrupt Time",
                           "\\System\\Context Switches/sec",
                           "\\System\\Threads",
                           "\\System\\Processor Queue Length",
                           "\\Processor(_Total)\\Interrupts/sec",
                           "\\Synchronization(_Total)\\IPI Send Routine Requests/sec",
                           "\\Synchronization(_Total)\\IPI Send Broadcast Requests/sec",
                           "\\Synchronization(_Total)\\IPI Send Software Interrupts/sec",
                           "\\PhysicalDisk(_Total)\\Disk Reads/sec",
                           "\\PhysicalDisk(_Total)\\Disk Read Bytes/sec",
                           "\\PhysicalDisk(_Total)\\Disk Writes/sec",
                           "\\PhysicalDisk(_Total)\\Disk Write Bytes/sec"};
    for (const char *path : paths) {
        PDH_STATUS st = add_status(path);
        bool ipi = strstr(path, "IPI") != nullptr;
        if (st == ERROR_SUCCESS || (ipi && st == (PDH_STATUS)PDH_CSTATUS_NO_OBJECT)) continue;
        char line[256];
        snprintf(line, sizeof line, "PdhAddCounter failed: %s, status 0x%x", path, (unsigned)st);
        want.push_back(line);
    }
    EXPECT_EQ(lines, want);
    EXPECT_EQ(pdh_open_count(), 0);
}

// Network interfaces are found by expanding a wildcard path; a system that
// cannot expand it fails the open with the first expansion message.
TEST(Win32Pdh, WildcardExpansionFailureIsNamed) {
    DWORD length = 0;
    PDH_STATUS st = PdhExpandWildCardPathA(nullptr, "\\Network Interface(*)\\Bytes Received/sec",
                                           nullptr, &length, 0);
    if (st == (PDH_STATUS)PDH_MORE_DATA) GTEST_SKIP() << "this system expands wildcard paths";
    int rc = 0;
    std::vector<std::string> lines = open_lines(PDH_GROUP_NET, &rc);
    EXPECT_EQ(rc, -1);
    char want[128];
    snprintf(want, sizeof want, "PdhExpandWildCardPath failed with status %d", (int)st);
    EXPECT_EQ(lines, std::vector<std::string>(4, want));
    EXPECT_EQ(pdh_open_count(), 0);
}

// The reader's formatted reading on a real counter: a value after two
// collections, 0 for a null handle, and the error line for a handle that
// is not a counter.
TEST(Win32Pdh, FormattedReadingOfARealCounter) {
    PDH_HQUERY q = nullptr;
    ASSERT_EQ(PdhOpenQueryA(nullptr, 0, &q), (PDH_STATUS)ERROR_SUCCESS);
    PDH_HCOUNTER c = nullptr;
    ASSERT_EQ(PdhAddCounterA(q, "\\Processor(_Total)\\% Processor Time", 0, &c),
              (PDH_STATUS)ERROR_SUCCESS);
    ASSERT_EQ(PdhCollectQueryData(q), (PDH_STATUS)ERROR_SUCCESS);
    Sleep(50);
    ASSERT_EQ(PdhCollectQueryData(q), (PDH_STATUS)ERROR_SUCCESS);
    double busy = -1;
    ASSERT_EQ(pdh_read_counter("CPU", 3, c, PDH_FMT_DOUBLE, &busy, nullptr), 0);
    EXPECT_GE(busy, 0.0);
    EXPECT_LE(busy, 100.0);

    int64_t large = 7;
    EXPECT_EQ(pdh_read_counter("OS", 2, nullptr, PDH_FMT_LARGE, nullptr, &large), 0);
    EXPECT_EQ(large, 0);

    // Not a counter of any query: the system refuses the handle.
    static unsigned char not_a_counter[256];
    testing::internal::CaptureStderr();
    EXPECT_EQ(pdh_read_counter("CPU", 3, not_a_counter, PDH_FMT_DOUBLE, &busy, nullptr), -1);
    std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
    char want[160];
    snprintf(want, sizeof want,
             "PdhGetFormattedCounterValue [CPU 3, %p] error: invalid handle, pdh_status c0000bbc",
             (void *)not_a_counter);
    EXPECT_EQ(lines, std::vector<std::string>{want});
    PdhCloseQuery(q);
}
