// True-time samples, elapsed times and the host counters, on this machine and
// with the simulated Halcyon and VMware hosts.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "sysinfo/sysinfo.h"
#include "time/clock.h"
#include "time/truetime.h"
#include "support/sim_host.h"

namespace {

// One second before March in a leap year, so a calendar conversion that misses the leap day lands
// 86400 seconds off.
const int32_t kLeap = 1709251199;  // 2024-02-29 23:59:59 UTC

// The simulated hosts are globals shared by the tests, so they are reset on both sides: a test
// starts without a host and leaves none behind, even after a failed assertion.
class TrueTime : public ::testing::Test {
   protected:
    void SetUp() override { sim_reset_all(); }
    void TearDown() override { sim_reset_all(); }
};

// Local clock as one microsecond count. The cast comes before the multiplication, so the product
// is formed in 64 bits.
uint64_t local_us(void) {
    os_timeval tv = {0, 0};
    EXPECT_EQ(os_gettimeofday(&tv), 0);
    return (uint64_t)tv.tv_sec * 1000000 + (uint64_t)tv.tv_usec;
}

TEST_F(TrueTime, PhysicalMachineUsesTheLocalClock) {
    ASSERT_EQ(env_kind(0), ENV_PHYSICAL);  // real instructions: nobody answers
    EXPECT_EQ(vmw_get_version(), -1);
    // A marker value: a failed read must leave the output as it was.
    uint64_t pseudo = 77;
    EXPECT_EQ(vmw_read_pseudo_counter(VMW_PSEUDO_ELAPSED_NS, &pseudo), -1);
    EXPECT_EQ(pseudo, 77u);
    TimeSample sample = {-1, -1, -1, -1};
    EXPECT_EQ(tt_gettime(&sample, nullptr, 0), 0);
    // Exact equality needs both pairs to come from one clock reading; two readings could differ by
    // a microsecond.
    EXPECT_EQ(sample.sec, sample.local_sec);
    EXPECT_EQ(sample.usec, sample.local_usec);
    EXPECT_GE(sample.usec, 0);
    EXPECT_LT(sample.usec, 1000000);

    testing::internal::CaptureStderr();
    // Readings before and after bracket the result, which shows that it came from the local clock
    // without a fixed value to compare with.
    uint64_t before = local_us();
    uint64_t us = 0;
    EXPECT_EQ(tt_gettime_us(&us, 1), 0);
    uint64_t after = local_us();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_GE(us, before);
    EXPECT_LE(us, after);
    EXPECT_EQ(tt_enabled(), 1);  // nothing failed: the flag stays
}

TEST_F(TrueTime, HalcyonGuestTakesTheHostsTimeAndCounter) {
    sim_install();
    sim_set_time_reply(2024, 2, 29, 23, 59, 59, 999);
    // The counter is in nanoseconds. tt_gettime_ns passes it on unchanged and tt_gettime_us
    // divides by 1000, dropping the remainder: 5000000123456 becomes 5000000123.
    sim.counter = 5000000123456ull;
    TimeSample sample = {0, 0, 0, 0};
    EXPECT_EQ(tt_gettime(&sample, nullptr, 0), 0);
    EXPECT_EQ(env_kind(0), ENV_HALCYON_VM);
    EXPECT_EQ(sample.sec, kLeap);
    // The reply carries milliseconds, so 999 becomes 999000 microseconds.
    EXPECT_EQ(sample.usec, 999000);
    // The local fields are filled as well when the host supplies the true time.
    EXPECT_NE(sample.local_sec | sample.local_usec, 0);

    uint64_t ns = 0, us = 0;
    EXPECT_EQ(tt_gettime_ns(&ns, 1), 0);
    EXPECT_EQ(ns, 5000000123456ull);
    EXPECT_EQ(tt_gettime_us(&us, 1), 0);
    EXPECT_EQ(us, 5000000123ull);
    // One read for the nanosecond call and one for the microsecond call; tt_gettime takes the
    // calendar reply and leaves the counter alone.
    EXPECT_EQ(sim.counter_reads, 2);
}

TEST_F(TrueTime, HalcyonHostFailureReachesTheCaller) {
    sim_install();
    sim.fail_result = -3;
    sim.fail_on_call = 1;
    TimeSample start = {0, 0, 0, 0};
    testing::internal::CaptureStderr();
    // The host's own -3 does not reach the caller: tt_gettime reports -8, and tt_elapsed_us
    // reports -1 for its failed sample.
    EXPECT_EQ(tt_gettime(&start, nullptr, 0), -8);
    int64_t true_us = 42, loc_us = 43;
    EXPECT_EQ(tt_elapsed_us(&start, nullptr, 0, &true_us, &loc_us), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(true_us, 42);  // outputs untouched
    EXPECT_EQ(loc_us, 43);
}

TEST_F(TrueTime, CounterFailuresFallBackWithOneDiagnostic) {
    struct Case {
        const char *name;
        int kind;
        const char *reason;
    } cases[] = {
        {"Halcyon host without the counter", ENV_HALCYON_VM,
         "Probably unsupported Monitor version."},
        {"VMware without pseudo counters", ENV_VMWARE_VM,
         "Make sure 'monitor_control.pseudo_perfctr=1' is set in VM configuration file."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole table, and the first case leaves true time disabled.
        // Without this reset the second case would fall back silently.
        sim_reset_all();
        if (c.kind == ENV_HALCYON_VM) {
            sim_install();
            sim.counter_answers = false;
        } else {
            sim_vmw_install();
            sim_vmw.pmc_works = false;  // the real instruction faults under the guard
        }
        ASSERT_EQ(env_kind(0), c.kind);
        testing::internal::CaptureStderr();
        uint64_t before = local_us();
        uint64_t us = 0;
        EXPECT_EQ(tt_gettime_us(&us, 1), 0);
        uint64_t after = local_us();
        EXPECT_GE(us, before);
        EXPECT_LE(us, after);
        // Still inside the capture, so a second diagnostic would break the exact comparison below.
        EXPECT_EQ(tt_gettime_us(&us, 1), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("ERROR: Failed to obtain true time.\n") + c.reason +
                      "\nFalling back to os_gettimeofday()\n");
        EXPECT_EQ(tt_enabled(), 0);
    }
    // The host counter that failed once is not asked again.
    EXPECT_EQ(sim_vmw.pmc_calls, 1);
}

// The second argument decides whether a failure is reported. The first call passes 0 and disables
// the counter quietly; the second passes 1 but goes straight to the local clock, so it has no
// failure to report.
TEST_F(TrueTime, SilentFirstFailureKeepsLaterCallsSilent) {
    sim_install();
    sim.counter_answers = false;
    testing::internal::CaptureStderr();
    uint64_t us = 0;
    EXPECT_EQ(tt_gettime_us(&us, 0), 0);
    EXPECT_EQ(tt_gettime_us(&us, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(sim.counter_reads, 1);
}

TEST_F(TrueTime, VmwareGuestTakesTheHostsTimeAndPseudoCounter) {
    sim_vmw_install();
    sim_vmw.sec = 1700000000;
    sim_vmw.usec = 654321;
    sim_vmw.pmc_value = 987654321000ull;
    TimeSample sample = {0, 0, 0, 0};
    EXPECT_EQ(tt_gettime(&sample, nullptr, 0), 0);
    EXPECT_EQ(env_kind(0), ENV_VMWARE_VM);
    EXPECT_EQ(sample.sec, 1700000000);
    EXPECT_EQ(sample.usec, 654321);
    uint64_t ns = 0;
    EXPECT_EQ(tt_gettime_ns(&ns, 1), 0);
    EXPECT_EQ(ns, 987654321000ull);
    // Checks which counter was asked for, since the simulated value alone would not show a wrong
    // index.
    EXPECT_EQ(sim_vmw.last_pmc_index, 0x10001u);
}

// Spins until the microsecond clock changes, so back-to-back calls run at no more than about a
// million per second.
void slow_cpuid(uint32_t, uint32_t) {
    // About the cost of a trapped CPUID: well under 7 million per second.
    uint64_t start = local_us();
    while (local_us() == start) {
    }
}

TEST_F(TrueTime, OtherHypervisorFallsBackWithTheNotSupportedDiagnostic) {
    // env_kind(1) detects afresh through this hook, and later calls keep the kind it found. The
    // hook is restored before the assertion, because a failed ASSERT leaves the test at once.
    void (*real_cpuid)(uint32_t, uint32_t) = env_cpuid_fn;
    env_cpuid_fn = slow_cpuid;
    int kind = env_kind(1);
    env_cpuid_fn = real_cpuid;
    ASSERT_EQ(kind, ENV_OTHER_HYPERVISOR_VM);

    TimeSample sample = {0, 0, 0, 0};
    EXPECT_EQ(tt_gettime(&sample, nullptr, 0), 0);
    EXPECT_EQ(sample.sec, sample.local_sec);
    testing::internal::CaptureStderr();
    uint64_t ns = 0;
    EXPECT_EQ(tt_gettime_ns(&ns, 1), 0);
    EXPECT_EQ(tt_gettime_ns(&ns, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: Failed to obtain true time.\ntt_gettime_us() is not supported on this "
              "configuration.\nFalling back to os_gettimeofday()\n");
}

// Fields are true seconds and microseconds, then local ones. In the wrap row, INT32_MAX to
// INT32_MIN counts as one second: 1000000 + 1 - 999999 = 2. The long row gives 3000 * 1000000 + 1,
// which does not fit in 32 bits.
TEST(TrueTimeDiff, ElapsedMicroseconds) {
    struct Case {
        const char *name;
        TimeSample start, now;
        int64_t true_us, local_us;
    } cases[] = {
        {"across a second boundary", {10, 999999, 20, 999999}, {11, 0, 21, 0}, 1, 1},
        {"more than 2147 seconds",
         {100, 500000, 7, 0},
         {100 + 3000, 500001, 7 + 4000, 0},
         3000000001ll,
         4000000000ll},
        {"a whole day", {0, 0, 0, 0}, {86400, 0, 86400, 0}, 86400000000ll, 86400000000ll},
        {"seconds field wraps",
         {INT32_MAX, 999999, INT32_MAX, 0},
         {INT32_MIN, 1, INT32_MIN + 1, 0},
         2,
         2000000},
        {"clock went back", {50, 0, 50, 0}, {49, 999999, 50, 0}, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int64_t t = 0, l = 0;
        tt_diff_us(&c.start, &c.now, &t, &l);
        EXPECT_EQ(t, c.true_us);
        EXPECT_EQ(l, c.local_us);
    }
}

TEST_F(TrueTime, ElapsedSinceAStartSampleLongAgo) {
    sim_install();  // a Halcyon host, so the two timelines come from different clocks
    sim_set_time_reply(2024, 2, 29, 23, 59, 59, 999);
    TimeSample start = {0, 0, 0, 0};
    ASSERT_EQ(tt_gettime(&start, nullptr, 0), 0);
    start.sec -= 3600;        // an hour before the host's clock
    // The simulated host's time stands still, so the true difference is exactly 3600 seconds. The
    // local clock keeps running, hence a range with ten seconds of slack.
    start.local_sec -= 2200;  // more than 2147 seconds before the local clock
    int64_t true_us = 0, loc_us = 0;
    ASSERT_EQ(tt_elapsed_us(&start, nullptr, 0, &true_us, &loc_us), 0);
    EXPECT_EQ(true_us, 3600000000ll);
    EXPECT_GE(loc_us, 2200000000ll);
    EXPECT_LT(loc_us, 2210000000ll);
    // Null outputs are accepted and the call still succeeds.
    EXPECT_EQ(tt_elapsed_us(&start, nullptr, 0, nullptr, nullptr), 0);
}

TEST_F(TrueTime, SntpHostGivenTakesTheSntpClientsAnswer) {
    // With a server named, the SNTP client is the source even in a Halcyon
    // guest. Whether a server answers on loopback depends on this machine:
    // either the client's failure is the result, or the time is NTP's.
    sim_install();
    sim_set_time_reply(2024, 2, 29, 23, 59, 59, 999);
    TimeSample sample = {0, 0, 0, 0};
    testing::internal::CaptureStderr();
    int rc = tt_gettime(&sample, "127.0.0.1", 300);
    testing::internal::GetCapturedStderr();
    if (rc == 0) {
        // Seconds since 1900 exceed INT32_MAX here and sit in the signed field as a negative
        // number, so they are compared unsigned.
        EXPECT_GT((uint32_t)sample.sec, 3000000000u);  // seconds since 1900
    }
    EXPECT_NE(sample.local_sec | sample.local_usec, 0);
    // The installed host was not started for this sample.
    EXPECT_EQ(sim.starts, 0);
}

}  // namespace
