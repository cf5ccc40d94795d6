// Counter sampler: the "ru" text, the usage record, rates from two readings,
// the /proc readers over a hand-made tree, and the counted open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sysinfo/pdh.h"
#include "support/scratch.h"
#include "sysinfo/pdh_linux.h"
#include "sysinfo/pdh_raw.h"

namespace {

// Formats into a roomy buffer and checks on the way that the returned length is that of the text,
// without the terminator.
std::string fmt(const PdhUsage &u, float secs) {
    char buf[1024];
    int n = pdh_format(buf, sizeof buf, &u, secs);
    EXPECT_EQ(n, (int)strlen(buf));
    return buf;
}

PdhUsage zero_usage() {
    PdhUsage u;
    memset(&u, 0, sizeof u);
    return u;
}

// Each case starts from a zeroed record and sets only the fields it is about, so a value printed
// in the wrong place shows up against the zeros. Fields marked as not printed get large values for
// the same reason.
TEST(PdhFormat, FieldsUnitsAndOrder) {
    struct Case {
        const char *what;
        void (*fill)(PdhUsage *);
        float secs;
        const char *expect;
    } cases[] = {
        {"all zero, 10 s", [](PdhUsage *) {}, 10.0f,
         "0.0|0.0|0.0|0.0|0|0.0|0.0|0.0|0|0.0|0.0|0.0|0.0|0.0|0.0|10.0"},
        {"processor fields: user, privileged, soft, idle; nice and interrupt are not printed",
         [](PdhUsage *u) {
             u->cpu[PDH_CPU_USER] = 12.34f;
             u->cpu[PDH_CPU_PRIV] = 5.06f;
             u->cpu[PDH_CPU_NICE] = 77.0f;
             // 80.25 is exact in binary and lies halfway between two results; the tie goes to the
             // even digit and prints as 80.2.
             u->cpu[PDH_CPU_IDLE] = 80.25f;
             u->cpu[PDH_CPU_INTR] = 66.0f;
             u->cpu[PDH_CPU_SOFT] = 1.5f;
         },
         1.0f, "12.3|5.1|1.5|80.2|0|0.0|0.0|0.0|0|0.0|0.0|0.0|0.0|0.0|0.0|1.0"},
        {"disk rates in 1/s and MiB/s, totals as count and MiB",
         [](PdhUsage *u) {
             u->disk[PDH_DISK_READS] = 2500.0f;
             // 2500 * 4096 = 10240000 bytes/s, divided by 1048576 is 9.765625 and prints as 9.8.
             u->disk[PDH_DISK_READ_BYTES] = 2500.0f * 4096;  // 9.765625 MiB/s
             u->disk[PDH_DISK_WRITES] = 10.0f;
             u->disk[PDH_DISK_WRITE_BYTES] = 3 * 1048576.0f;
             u->disk[PDH_DISK_QUEUE] = 9.0f;  // not printed
             u->disk_totals[PDH_DT_READS] = 25000;
             u->disk_totals[PDH_DT_READ_BYTES] = 25000ull * 4096;  // 97.65625 MiB
             // The largest 64-bit value shows that the count is printed unsigned and at full
             // width, without passing through a floating-point type.
             u->disk_totals[PDH_DT_WRITES] = 18446744073709551615ull;
             // 5 * 2^40 bytes divided by 2^20 gives 5242880.0 MiB.
             u->disk_totals[PDH_DT_WRITE_BYTES] = 5ull << 40;  // 5 TiB
         },
         10.0f,
         "0.0|0.0|0.0|0.0|25000|97.7|2500.0|9.8|18446744073709551615|5242880.0|10.0|3.0|0.0|0.0|0."
         "0|10.0"},
        {"context switches and threads delta are divided by the seconds",
         [](PdhUsage *u) {
             // 12345 switches over 10 s print as 1234.5, and the threads delta of 40 prints as
             // 4.0.
             u->os[PDH_OS_CSW] = 12345;
             u->os[PDH_OS_THR_DELTA] = 40;
             u->os[PDH_OS_THREADS] = 999;  // not printed
             u->os[PDH_OS_DEV_INTR] = 999;
         },
         10.0f, "0.0|0.0|0.0|0.0|0|0.0|0.0|0.0|0|0.0|0.0|0.0|1234.5|0.0|4.0|10.0"},
        {"a negative threads delta stays negative",
         [](PdhUsage *u) { u->os[PDH_OS_THR_DELTA] = (uint64_t)(int64_t)-5; }, 2.0f,
         "0.0|0.0|0.0|0.0|0|0.0|0.0|0.0|0|0.0|0.0|0.0|0.0|0.0|-2.5|2.0"},
        {"division in single precision",
         [](PdhUsage *u) { u->os[PDH_OS_CSW] = 16777217; },  // rounds to 2^24 as a float
         1.0f, "0.0|0.0|0.0|0.0|0|0.0|0.0|0.0|0|0.0|0.0|0.0|16777216.0|0.0|0.0|1.0"},
        {"no measured time gives 0.0, never inf or nan",
         [](PdhUsage *u) {
             // Nonzero counts with zero seconds would divide to infinity; the expected text shows
             // 0.0 in both fields.
             u->os[PDH_OS_CSW] = 100;
             u->os[PDH_OS_THR_DELTA] = 3;
         },
         0.0f, "0.0|0.0|0.0|0.0|0|0.0|0.0|0.0|0|0.0|0.0|0.0|0.0|0.0|0.0|0.0"},
    };
    for (const Case &c : cases) {
        PdhUsage u = zero_usage();
        c.fill(&u);
        EXPECT_EQ(fmt(u, c.secs), c.expect) << c.what;
    }
}

TEST(PdhFormat, SmallBufferTruncatesAndReportsWhatFits) {
    PdhUsage u = zero_usage();
    char buf[8];
    // With no zero byte in the buffer beforehand, the terminator has to come from the formatter.
    memset(buf, 'x', sizeof buf);
    // Unlike snprintf, which returns the length the whole text would have had, this returns what
    // was stored: 7 characters plus the terminator fill the 8 bytes.
    EXPECT_EQ(pdh_format(buf, sizeof buf, &u, 1.0f), 7);
    EXPECT_STREQ(buf, "0.0|0.0");
}

TEST(PdhUsageRecord, EndValuesWithRunDifferences) {
    PdhSample s, e;
    // The start sample is filled with a pattern so that any start value copied into the result by
    // mistake is noticed. Only the thread count and the disk totals of the start sample matter to
    // the result.
    memset(&s, 0x11, sizeof s);
    memset(&e, 0, sizeof e);
    s.os[PDH_OS_THREADS] = 130;
    e.os[PDH_OS_THREADS] = 120;
    e.os[PDH_OS_CSW] = 5000;
    e.cpu[PDH_CPU_USER] = 42.0f;
    e.disk[PDH_DISK_READS] = 100.0f;
    e.mem[PDH_MEM_TOTAL] = 4096;
    e.res80 = 0;
    for (int i = 0; i < PDH_DT_N; i++) {
        s.disk_totals[i] = 1000;
        // The difference for entry i is 10 * i, so every total has its own expected value and
        // swapped entries are caught.
        e.disk_totals[i] = 1000 + 10 * (uint64_t)i;
    }
    e.disk_totals[PDH_DT_WRITES] = 999;  // went back: counted as no change
    // Entry i holds i + 1. The result keeps the entries from PDH_NET_PKTS_IN on, seen as 9 and 12
    // below, and sets those before it to zero.
    for (int i = 0; i < PDH_NET_N; i++) e.net[i] = (float)(i + 1);
    // Nonzero here on purpose: the usage record must have zeros in these words whatever the end
    // sample holds.
    for (uint32_t &w : e.res08) w = 7;
    e.stamp.sec = 77;

    PdhUsage u;
    // Every field checked below must be written by pdh_usage, as leftover 0xEE bytes match none of
    // the expected values.
    memset(&u, 0xEE, sizeof u);
    pdh_usage(&s, &e, &u);

    // 120 - 130 is stored in an unsigned field, so a reader has to cast it back to a signed type
    // to get -10.
    EXPECT_EQ((int64_t)u.os[PDH_OS_THR_DELTA], -10);
    EXPECT_EQ(u.os[PDH_OS_THREADS], 120u);
    EXPECT_EQ(u.os[PDH_OS_CSW], 5000u);
    EXPECT_EQ(u.cpu[PDH_CPU_USER], 42.0f);
    EXPECT_EQ(u.disk[PDH_DISK_READS], 100.0f);
    EXPECT_EQ(u.mem[PDH_MEM_TOTAL], 4096u);
    EXPECT_EQ(u.stamp.sec, 77);
    EXPECT_EQ(u.disk_totals[PDH_DT_READS], 0u);
    EXPECT_EQ(u.disk_totals[PDH_DT_READ_BYTES], 10u);
    EXPECT_EQ(u.disk_totals[PDH_DT_WRITES], 0u);
    EXPECT_EQ(u.disk_totals[PDH_DT_WRITE_BYTES], 30u);
    for (int i = 0; i < PDH_NET_PKTS_IN; i++) EXPECT_EQ(u.net[i], 0.0f) << i;
    EXPECT_EQ(u.net[PDH_NET_PKTS_IN], 9.0f);
    EXPECT_EQ(u.net[PDH_NET_BYTES_OUT], 12.0f);
    for (uint32_t w : u.res08) EXPECT_EQ(w, 0u);
}

// A reading with all counters at zero and only its time set, so a test fills in just the counters
// it needs.
PdhRaw raw_at(int64_t t_us) {
    PdhRaw r;
    memset(&r, 0, sizeof r);
    r.t_us = t_us;
    return r;
}

TEST(PdhRates, TwoReadingsGiveRatesAndPercentages) {
    PdhRaw a = raw_at(1000000), b = raw_at(3000000);  // 2 s apart
    // user nice system idle iowait irq softirq steal
    uint64_t da[8] = {100, 0, 50, 800, 0, 0, 0, 0};
    uint64_t db[8] = {160, 10, 70, 880, 20, 4, 6, 0};  // deltas 60 10 20 80 20 4 6 0 = 200
    memcpy(a.cpu, da, sizeof da);
    memcpy(b.cpu, db, sizeof db);
    // 20000 switches in 2 s give the 10000 per second expected below.
    a.ctxt = 1000, b.ctxt = 21000;
    a.intr = 500, b.intr = 10500;            // 5000/s
    a.ipi_call = 0, b.ipi_call = 600;        // 300/s
    a.ipi_tlb = 0, b.ipi_tlb = 200;          // 100/s
    a.ipi_resched = 0, b.ipi_resched = 400;  // 200/s
    // Threads and running are momentary values, taken from the later reading as they are, with no
    // difference and no division by time.
    b.threads = 150, b.running = 4;
    a.dk_reads = 100, b.dk_reads = 5100;
    a.dk_read_bytes = 0, b.dk_read_bytes = 5000ull * 4096;
    a.dk_writes = 7, b.dk_writes = 27;
    a.dk_write_bytes = 0, b.dk_write_bytes = 2 * 1048576;
    // 3000 ms of weighted request time over an interval of 2000 ms make an average queue of 1.5.
    a.dk_weighted_ms = 0, b.dk_weighted_ms = 3000;  // 1.5 requests in flight
    b.mem_total = 1000, b.mem_free = 100, b.mem_cache = 200, b.mem_nonpaged = 50,
    b.mem_commit = 1500;
    a.rx_bytes = 0, b.rx_bytes = 4000;
    a.rx_pkts = 0, b.rx_pkts = 40;
    a.tx_bytes = 0, b.tx_bytes = 2000;
    a.tx_pkts = 0, b.tx_pkts = 20;

    PdhSample s;
    memset(&s, 0, sizeof s);
    pdh_fill_sample(&s, &a, &b, 0xFF);

    // Shares are a field's ticks over the ticks of all eight fields: 60 / 200 = 30 %.
    EXPECT_FLOAT_EQ(s.cpu[PDH_CPU_USER], 30.0f);
    EXPECT_FLOAT_EQ(s.cpu[PDH_CPU_NICE], 5.0f);
    // (20 + 4 + 6) / 200 = 15 %. The interrupt and soft interrupt shares are reported separately
    // as well, so adding them to this one would count them twice.
    EXPECT_FLOAT_EQ(s.cpu[PDH_CPU_PRIV], 15.0f);  // system + irq + softirq
    EXPECT_FLOAT_EQ(s.cpu[PDH_CPU_INTR], 2.0f);
    EXPECT_FLOAT_EQ(s.cpu[PDH_CPU_SOFT], 3.0f);
    EXPECT_FLOAT_EQ(s.cpu[PDH_CPU_IDLE], 50.0f);  // idle + iowait
    EXPECT_EQ(s.os[PDH_OS_CSW], 10000u);
    EXPECT_EQ(s.os[PDH_OS_THREADS], 150u);
    EXPECT_EQ(s.os[PDH_OS_QUEUE], 4u);
    // Function call and TLB interrupts, 300 + 100 per second; the 200 reschedule interrupts are
    // not part of this figure.
    EXPECT_EQ(s.os[PDH_OS_IPI], 400u);
    // What is left of all interrupts once the three kinds of IPI are taken off: 5000 - 400 - 200 =
    // 4400.
    EXPECT_EQ(s.os[PDH_OS_DEV_INTR], 5000u - 400 - 200);
    EXPECT_EQ(s.os[PDH_OS_RES], 0u);
    EXPECT_FLOAT_EQ(s.disk[PDH_DISK_READS], 2500.0f);
    EXPECT_FLOAT_EQ(s.disk[PDH_DISK_READ_BYTES], 2500.0f * 4096);
    EXPECT_FLOAT_EQ(s.disk[PDH_DISK_WRITES], 10.0f);
    EXPECT_FLOAT_EQ(s.disk[PDH_DISK_WRITE_BYTES], 1048576.0f);
    EXPECT_FLOAT_EQ(s.disk[PDH_DISK_QUEUE], 1.5f);
    // Totals are the raw counter of the later reading, 5100, not the 5000 reads in between.
    // pdh_usage does that subtraction between the start and end samples of a run.
    EXPECT_EQ(s.disk_totals[PDH_DT_READS], 5100u);
    EXPECT_EQ(s.disk_totals[PDH_DT_WRITE_BYTES], 2u * 1048576);
    // Total less free, cache and nonpaged: 1000 - 100 - 200 - 50 = 650.
    EXPECT_EQ(s.mem[PDH_MEM_USED], 650u);
    // The part of the commitment above the total memory: 1500 - 1000 = 500.
    EXPECT_EQ(s.mem[PDH_MEM_COMMIT_OVER], 500u);
    EXPECT_FLOAT_EQ(s.net[PDH_NET_BYTES_IN], 2000.0f);
    EXPECT_FLOAT_EQ(s.net[PDH_NET_PKTS_IN], 20.0f);
    EXPECT_FLOAT_EQ(s.net[PDH_NET_BYTES_OUT], 1000.0f);
    EXPECT_FLOAT_EQ(s.net[PDH_NET_PKTS_OUT], 10.0f);

    // Only the asked groups are filled; the queue length needs its own group.
    PdhSample t;
    memset(&t, 0, sizeof t);
    // The same two readings go in, so any field that stays zero here does so because its group was
    // not asked for, not for lack of data.
    pdh_fill_sample(&t, &a, &b, PDH_GROUPS_WIDE);
    EXPECT_FLOAT_EQ(t.disk[PDH_DISK_READS], 2500.0f);
    EXPECT_EQ(t.disk[PDH_DISK_QUEUE], 0.0f);
    EXPECT_EQ(t.mem[PDH_MEM_TOTAL], 0u);
    EXPECT_EQ(t.net[PDH_NET_BYTES_IN], 0.0f);
}

TEST(PdhRates, IdleIntervalAndCountersThatWentBack) {
    // Equal times and equal ticks would make both divisors zero. Rates then come out as 0 although
    // counters moved, and the processor counts as fully idle.
    PdhRaw a = raw_at(5), b = raw_at(5);  // no time and no ticks between them
    a.ctxt = 100, b.ctxt = 200;
    a.dk_reads = 10, b.dk_reads = 20;
    PdhSample s;
    memset(&s, 0, sizeof s);
    pdh_fill_sample(&s, &a, &b, 0xFF);
    EXPECT_EQ(s.cpu[PDH_CPU_USER], 0.0f);
    EXPECT_EQ(s.cpu[PDH_CPU_IDLE], 100.0f);
    EXPECT_EQ(s.os[PDH_OS_CSW], 0u);
    EXPECT_EQ(s.disk[PDH_DISK_READS], 0.0f);

    PdhRaw c = raw_at(0), d = raw_at(1000000);
    c.ctxt = 500, d.ctxt = 100;  // went back
    // 10 interrupts less 50 IPIs would wrap to a huge number in unsigned arithmetic, so the device
    // figure must stop at 0.
    c.intr = 10, d.intr = 20;    // fewer interrupts than IPIs counted
    d.ipi_call = 50;
    memset(&s, 0, sizeof s);
    pdh_fill_sample(&s, &c, &d, PDH_GROUP_SYS);
    EXPECT_EQ(s.os[PDH_OS_CSW], 0u);
    EXPECT_EQ(s.os[PDH_OS_IPI], 50u);
    EXPECT_EQ(s.os[PDH_OS_DEV_INTR], 0u);
}

// Points the readers at a tree for the life of one test.
struct TreeGuard {
    // These initialisers save the current directories before the constructor body replaces them.
    const char *proc = pdh_proc_dir, *sys = pdh_sys_block_dir;
    TreeGuard(const char *p, const char *s) {
        pdh_proc_dir = p;
        pdh_sys_block_dir = s;
    }
    // Also runs when a failed ASSERT leaves the test early, so later tests get the real
    // directories back.
    ~TreeGuard() {
        pdh_proc_dir = proc;
        pdh_sys_block_dir = sys;
    }
};

TEST(PdhProcReaders, HandMadeTree) {
    TreeGuard g(DP_TEST_SRC_DIR "/fixture/proc", DP_TEST_SRC_DIR "/fixture/sys/block");
    PdhRaw r;
    memset(&r, 0, sizeof r);
    ASSERT_EQ(pdh_raw_read(0xFF, &r), 0);
    // In the order user, nice, system, idle, iowait, irq, softirq, steal.
    uint64_t cpu[8] = {1000, 20, 300, 5000, 40, 5, 6, 7};
    for (int i = 0; i < 8; i++) EXPECT_EQ(r.cpu[i], cpu[i]) << i;
    EXPECT_EQ(r.ctxt, 987654u);
    EXPECT_EQ(r.intr, 123456u);
    EXPECT_EQ(r.running, 3u);
    EXPECT_EQ(r.threads, 130u);
    EXPECT_EQ(r.ipi_call, 70u);
    EXPECT_EQ(r.ipi_tlb, 11u);
    EXPECT_EQ(r.ipi_resched, 300u);
    // vda and nvme0n1 only: no partitions, loop or zram disks.
    EXPECT_EQ(r.dk_reads, 1010u);
    // The sectors of both disks are added and then turned into bytes at 512 each: 8016 * 512 =
    // 4104192.
    EXPECT_EQ(r.dk_read_bytes, (8000u + 16) * 512);
    EXPECT_EQ(r.dk_writes, 220u);
    EXPECT_EQ(r.dk_write_bytes, (4000u + 48) * 512);
    EXPECT_EQ(r.dk_weighted_ms, 7500u);
    // The memory figures in the tree are in KiB, and the reading holds bytes.
    EXPECT_EQ(r.mem_total, 4000000ull * 1024);
    EXPECT_EQ(r.mem_free, 1000000ull * 1024);
    EXPECT_EQ(r.mem_cache, 1000000ull * 1024);  // Cached + Buffers
    EXPECT_EQ(r.mem_nonpaged, 40000ull * 1024);
    EXPECT_EQ(r.mem_commit, 5000000ull * 1024);
    // eth0 and eth1, not the loopback.
    EXPECT_EQ(r.rx_bytes, 1000100u);
    EXPECT_EQ(r.rx_pkts, 2001u);
    EXPECT_EQ(r.tx_bytes, 500200u);
    EXPECT_EQ(r.tx_pkts, 1002u);
}

TEST(PdhOpen, MissingSourceFailsTheOpenWithItsPath) {
    std::string made = make_scratch_dir();
    ASSERT_FALSE(made.empty());
    const char *dir = made.c_str();
    {
        // The inner block ends the guard before the directory is removed, so the readers never
        // point at a deleted tree.
        TreeGuard g(dir, dir);
        testing::internal::CaptureStderr();
        int rc = pdh_open(PDH_GROUP_CPU);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, -1);
        // The scratch directory is empty, so the first file the processor group needs is missing;
        // status 2 is ENOENT.
        EXPECT_EQ(err, "PdhAddCounter failed: " + std::string(dir) + "/stat, status 0x2\n");
        // A failed open must leave neither a count nor group bits behind, so there is no close to
        // match it.
        EXPECT_EQ(pdh_open_count(), 0);
        EXPECT_EQ(pdh_open_mask(), 0u);

        // A closed sampler leaves the samples alone.
        PdhSample s;
        memset(&s, 0x5A, sizeof s);
        PdhSample before = s;
        // Sampling while closed is not an error: it returns 0 and leaves the record untouched, so
        // the result alone does not tell whether the record was filled.
        EXPECT_EQ(pdh_sample(&s, PDH_GROUP_CPU), 0);
        EXPECT_EQ(memcmp(&s, &before, sizeof s), 0);
    }
    rmdir(dir);
}

// The ASSERT leaves only this helper. A caller carries on after a failure here, though the test is
// marked as failed.
void write_file(const std::string &path, const char *text) {
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fputs(text, f);
    fclose(f);
}

// An older or smaller kernel: no IPI rows, no context switch line, a short
// processor line. The system group still opens, silently, and what is
// missing reads as 0.
TEST(PdhOpen, CountersTheKernelLacksReadAsZero) {
    std::string made = make_scratch_dir();
    ASSERT_FALSE(made.empty());
    const char *dir = made.c_str();
    std::string d = dir;
    // Four processor fields instead of eight: user, nice, system and idle. The ones from iowait on
    // must read as 0.
    write_file(d + "/stat", "cpu  10 0 5 100\nintr 777\n");
    // The thread count is the number after the slash in 1/42.
    write_file(d + "/loadavg", "0.00 0.00 0.00 1/42 1\n");
    {
        TreeGuard g(dir, dir);
        testing::internal::CaptureStderr();
        int rc = pdh_open(PDH_GROUP_SYS | PDH_GROUP_CPU);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(err, "");
        PdhRaw r;
        memset(&r, 0, sizeof r);
        ASSERT_EQ(pdh_raw_read(PDH_GROUP_SYS | PDH_GROUP_CPU, &r), 0);
        EXPECT_EQ(r.cpu[0], 10u);
        EXPECT_EQ(r.cpu[3], 100u);
        EXPECT_EQ(r.cpu[4], 0u);
        EXPECT_EQ(r.ctxt, 0u);
        EXPECT_EQ(r.intr, 777u);
        EXPECT_EQ(r.threads, 42u);
        EXPECT_EQ(r.ipi_call + r.ipi_tlb + r.ipi_resched, 0u);
        PdhSample s;
        // The record is not initialised here, so the zero IPI rate checked below has to be written
        // by the sampler.
        EXPECT_EQ(pdh_sample(&s, PDH_GROUP_SYS), 0);
        EXPECT_EQ(s.os[PDH_OS_THREADS], 42u);
        EXPECT_EQ(s.os[PDH_OS_IPI], 0u);

        // A source that disappears while open fails the sample.
        unlink((d + "/loadavg").c_str());
        testing::internal::CaptureStderr();
        EXPECT_EQ(pdh_sample(&s, PDH_GROUP_SYS), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "PdhCollectQueryData failed!\n");
        // A failed sample does not close the sampler; the open still needs its own close, and the
        // next test expects a count of 0.
        pdh_close();
    }
    // rmdir removes only an empty directory, so the remaining file has to go first.
    unlink((d + "/stat").c_str());
    rmdir(dir);
}

TEST(PdhOpen, CountedOpenAndUnionOfGroups) {
    // The open count and mask are shared by the whole process, so each test has to close what it
    // opened.
    ASSERT_EQ(pdh_open_count(), 0);
    ASSERT_EQ(pdh_open(PDH_GROUPS_WIDE), 0);
    ASSERT_EQ(pdh_open(PDH_GROUPS_WIDE), 0);
    EXPECT_EQ(pdh_open_count(), 2);
    EXPECT_EQ(pdh_close(), 0);
    EXPECT_EQ(pdh_open_count(), 1);
    // The mask stays complete after one of two closes; it is cleared with the last one.
    EXPECT_EQ(pdh_open_mask(), (uint32_t)PDH_GROUPS_WIDE);
    PdhSample s;
    EXPECT_EQ(pdh_sample(&s, PDH_GROUPS_WIDE), 0) << "still open after the first close";
    EXPECT_EQ(pdh_close(), 0);
    EXPECT_EQ(pdh_open_count(), 0);
    EXPECT_EQ(pdh_open_mask(), 0u);

    ASSERT_EQ(pdh_open(PDH_GROUP_CPU), 0);
    ASSERT_EQ(pdh_open(PDH_GROUP_DISK), 0);
    // The second open adds its group to those already open, giving the union of both.
    EXPECT_EQ(pdh_open_mask(), (uint32_t)(PDH_GROUP_CPU | PDH_GROUP_DISK));
    EXPECT_EQ(pdh_open_count(), 2);
    // A subset of what is open only counts.
    ASSERT_EQ(pdh_open(PDH_GROUP_CPU), 0);
    EXPECT_EQ(pdh_open_count(), 3);

    // Groups that are not open: nothing happens to the record.
    memset(&s, 0x5A, sizeof s);
    PdhSample before = s;
    EXPECT_EQ(pdh_sample(&s, PDH_GROUP_NET | PDH_GROUP_MEM), 0);
    EXPECT_EQ(memcmp(&s, &before, sizeof s), 0);
    EXPECT_EQ(pdh_sample(nullptr, PDH_GROUP_CPU), -1);

    // Asking for one open group fills that one only.
    ASSERT_EQ(pdh_sample(&s, PDH_GROUP_DISK), 0);
    // The record was full of 0x5A bytes, so a zero here means that a sample of an open group
    // clears the fields of the other groups, even of one that is open but was not asked for.
    EXPECT_EQ(s.cpu[PDH_CPU_IDLE], 0.0f);
    EXPECT_GT(s.disk_totals[PDH_DT_READS], 0u) << "this machine's disks have been read since boot";

    // One close for each of the three successful opens above: processor, disk and processor again.
    for (int i = 0; i < 3; i++) pdh_close();
    EXPECT_EQ(pdh_open_count(), 0);
    EXPECT_EQ(pdh_open_mask(), 0u);
}

TEST(PdhSampleReal, ProcessorTimeAddsUpAndStampsAdvance) {
    ASSERT_EQ(pdh_open(0xFF), 0);
    PdhSample a, b;
    // Raw readings taken right around the two samples give the share the
    // hypervisor stole over nearly the same window: on a busy host it is a
    // third of the time or more, and it is the one share a sample leaves out.
    PdhRaw r0, r1;
    memset(&r0, 0, sizeof r0);
    memset(&r1, 0, sizeof r1);
    ASSERT_EQ(pdh_raw_read(PDH_GROUP_CPU, &r0), 0);
    ASSERT_EQ(pdh_sample(&a, 0xFF), 0);
    // Keep one processor busy for a while so that there is time to divide.
    volatile uint64_t x = 0;
    // The volatile variable keeps the compiler from dropping the loop, which is what uses up the
    // processor time.
    for (uint64_t i = 0; i < 200000000ull; i++) x = x + i;
    ASSERT_EQ(pdh_sample(&b, 0xFF), 0);
    ASSERT_EQ(pdh_raw_read(PDH_GROUP_CPU, &r1), 0);
    pdh_close();

    uint64_t ticks = 0;
    // Ticks of all eight fields over the window, the divisor for the stolen share.
    for (int i = 0; i < 8; i++) ticks += r1.cpu[i] - r0.cpu[i];
    ASSERT_GT(ticks, 0u);
    // Field 7 is steal. With 30 of 200 ticks stolen this is 15, and the shares below should add up
    // to about 85.
    float stolen = (float)(100.0 * (double)(r1.cpu[7] - r0.cpu[7]) / (double)ticks);
    // The interrupt and soft interrupt shares are left out because the privileged share already
    // contains them.
    float sum =
        b.cpu[PDH_CPU_USER] + b.cpu[PDH_CPU_PRIV] + b.cpu[PDH_CPU_NICE] + b.cpu[PDH_CPU_IDLE];
    // The raw readings enclose the samples but do not coincide with them, hence the margin of 5
    // points.
    EXPECT_NEAR(sum, 100.0f - stolen, 5.0f) << "steal time is the only share not shown";
    EXPECT_GT(b.cpu[PDH_CPU_USER], 10.0f) << "one of the processors was busy in user mode";
    EXPECT_GT(b.os[PDH_OS_THREADS], 1u);
    EXPECT_GT(b.os[PDH_OS_CSW], 0u);
    EXPECT_GT(b.mem[PDH_MEM_TOTAL], b.mem[PDH_MEM_FREE]);
    EXPECT_GT(b.mem[PDH_MEM_TOTAL], 0u);
    // Widened before multiplying, as present-day seconds times a million do not fit in 32 bits.
    int64_t ta = (int64_t)a.stamp.sec * 1000000 + a.stamp.usec;
    int64_t tb = (int64_t)b.stamp.sec * 1000000 + b.stamp.usec;
    EXPECT_GT(tb, ta);
}

}  // namespace
