// The "ru" item of real wide runs: its shape, and its disk and processor
// figures against what diskpulse itself measured.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/scratch.h"

namespace {

struct RunOut {
    int status = -1;
    std::string out;
};

RunOut run_diskpulse(const std::string &args) {
    RunOut r;
    std::string cmd = std::string(DP_BINARY) + " " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

struct Wide {
    bool ok = false;
    double time_sec = 0, rate = 0;
    std::vector<std::string> ru;  // the 16 fields as printed
    double f(int i) const { return atof(ru[i - 1].c_str()); }
};

// Parses the result line of a wide run.
Wide parse(const std::string &out) {
    Wide w;
    std::smatch m;
    static const std::regex line(
        "time: ([0-9.]+) sec; rate: \\{ ([0-9.]+) \\} (iops|MB/s|sync/s);.* ru: ([^;]*);\n");
    if (!std::regex_search(out, m, line)) return w;
    w.time_sec = atof(m[1].str().c_str());
    w.rate = atof(m[2].str().c_str());
    std::string ru = m[4].str();
    size_t pos = 0;
    for (;;) {
        size_t bar = ru.find('|', pos);
        w.ru.push_back(ru.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
        if (bar == std::string::npos) break;
        pos = bar + 1;
    }
    w.ok = true;
    return w;
}

class PdhRun : public testing::Test {
   protected:
    char dir[64] = "";
    void SetUp() override {
        // Uncached reads must reach a disk: a scratch directory on a file
        // system that takes them.
        std::string made = make_scratch_dir();
        ASSERT_FALSE(made.empty());
        ASSERT_LT(made.size(), sizeof dir);
        strcpy(dir, made.c_str());
        SKIP_UNLESS_DIRECT_IO(made);
    }
    void TearDown() override {
        if (dir[0]) {
            std::string cmd = std::string("rm -rf ") + dir;
            (void)system(cmd.c_str());
        }
    }
    std::string file() const { return std::string(dir) + "/data"; }
};

TEST_F(PdhRun, WideLineEndsWithSixteenFieldRuItem) {
    RunOut r = run_diskpulse("-w -f " + file() + " -u 8M -t 1 --iops --rand --cached");
    ASSERT_EQ(r.status, 0) << r.out;
    // Unit by unit: percent x4, count, MiB, 1/s, MiB/s, count, MiB, 1/s,
    // MiB/s, three per-second values and the seconds.
    static const std::regex shape(
        "test: diskpulse; pid: [0-9]+; terr: -?[0-9]+ %; time: [0-9.]+ sec; rate: \\{ [0-9.]+ \\} "
        "iops;.* "
        "ru: "
        "[0-9]+\\.[0-9]\\|[0-9]+\\.[0-9]\\|[0-9]+\\.[0-9]\\|[0-9]+\\.[0-9]\\|[0-9]+\\|[0-9]+\\.[0-"
        "9]\\|"
        "[0-9]+\\.[0-9]\\|[0-9]+\\.[0-9]\\|[0-9]+\\|[0-9]+\\.[0-9]\\|[0-9]+\\.[0-9]\\|[0-9]+\\.[0-"
        "9]\\|"
        "[0-9]+\\.[0-9]\\|[0-9]+\\.[0-9]\\|-?[0-9]+\\.[0-9]\\|[0-9]+\\.[0-9];\n");
    EXPECT_TRUE(std::regex_search(r.out, shape)) << r.out;
    Wide w = parse(r.out);
    ASSERT_TRUE(w.ok) << r.out;
    ASSERT_EQ(w.ru.size(), 16u) << r.out;
    // The last field is the measured time with one decimal.
    char t[32];
    snprintf(t, sizeof t, "%.1f", (float)w.time_sec);
    EXPECT_EQ(w.ru[15], t) << r.out;
    // Processor shares stay within 100 %.
    EXPECT_LE(w.f(1) + w.f(2) + w.f(4), 100.5) << r.out;
}

// Uncached random 4 KiB reads: every request is one disk read, so the disk
// counters must agree with diskpulse's own rate.
TEST_F(PdhRun, UncachedRandomReadsMatchDiskCounters) {
    RunOut r = run_diskpulse("-w -f " + file() + " -u 256M -t 4 --iops --rand");
    ASSERT_EQ(r.status, 0) << r.out;
    Wide w = parse(r.out);
    ASSERT_TRUE(w.ok) << r.out;
    ASSERT_GT(w.rate, 100.0) << r.out;
    double reads = w.f(7), read_mib = w.f(8);
    EXPECT_NEAR(reads, w.rate, w.rate * 0.10) << r.out;
    EXPECT_NEAR(read_mib, w.rate * 4096 / 1048576.0, w.rate * 4096 / 1048576.0 * 0.10 + 0.1)
        << r.out;
    // The read total over the run is the rate times the time.
    EXPECT_NEAR(w.f(5), w.rate * w.time_sec, w.rate * w.time_sec * 0.10) << r.out;
}

// Reads served from the page cache: the disks stay quiet while the processor
// does the work.
TEST_F(PdhRun, CachedReadsLeaveTheDiskQuiet) {
    std::string args = "-w -f " + file() + " -u 16M --iops --rand --cached";
    RunOut warm = run_diskpulse(args + " -t 1");  // creates the file and fills the cache
    ASSERT_EQ(warm.status, 0) << warm.out;
    RunOut r = run_diskpulse(args + " -t 2");
    ASSERT_EQ(r.status, 0) << r.out;
    Wide w = parse(r.out);
    ASSERT_TRUE(w.ok) << r.out;
    ASSERT_GT(w.rate, 1000.0) << r.out;
    EXPECT_LT(w.f(7), w.rate * 0.01) << "disk reads/s " << r.out;
    EXPECT_LT(w.f(8), 1.0) << "disk read MiB/s " << r.out;
    EXPECT_GT(w.f(1), 0.5) << "user CPU " << r.out;
    EXPECT_GT(w.f(2), 5.0) << "system CPU " << r.out;
}

}  // namespace
