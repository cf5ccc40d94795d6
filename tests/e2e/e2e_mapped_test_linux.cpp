// Mapped transfers (-i 4 to 7) whose pages the file system cannot provide:
// a write into the holes of a sparse file on a full file system, and a read
// of a file that another process cuts short while a view of it is open. The
// fault that touching such a page raises fails the request like any other
// failed transfer: the error line with the system's reason, status 2, no
// result, and the clean-up of -U.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/loop_device.h"

namespace {

const std::string kBanner = "diskpulse 1.6.0: disk and file I/O benchmark\n";

// A 64 MiB sparse file on a 32 MiB file system: every writer runs out of
// room half way. The plain and the dropping pread writers show the line the
// mapped ones must give.
TEST(E2eMapped, FullFileSystemFailsTheMappedWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a loop device needs root";
    ScratchDir dir;
    MountedExt4 fs(dir.file("fs.img"), dir.file("mnt"), "32M");
    if (!fs.mounted) GTEST_SKIP() << fs.why;
    const std::string f = fs.mnt + "/sparse.dat";
    for (const char *type : {"4", "5", "6", "7", "0", "8"}) {
        SCOPED_TRACE(std::string("-i ") + type);
        std::filesystem::remove(f);
        std::ofstream{f};
        std::filesystem::resize_file(f, 64 << 20);
        DpRun run = dp_run(dir, {"-f", f, "-u", "64M", "--write", "-i", type});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.out, kBanner);
        EXPECT_NE(run.err.find("[-4] file write error: file: " + f + "; write offt: 0x"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("(errno=28: No space left on device)"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("test routine failed with code -4"), std::string::npos);
    }
    std::filesystem::remove(f);
}

// Whether every thread of process pid has stopped.
bool all_stopped(int pid) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(task.c_str());
    if (!d) return false;
    bool stopped = true;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string status = read_text(task + "/" + e->d_name + "/stat");
        size_t close = status.rfind(')');
        if (close == std::string::npos || close + 2 >= status.size() || status[close + 2] != 'T')
            stopped = false;
    }
    closedir(d);
    return stopped;
}

// The reader is stopped while it holds a view of the file (its mappings
// name the file: between the mapping and the release, which is the copy),
// the file is cut to 1 MiB, and the reader goes on into pages the file no
// longer has.
TEST(E2eMapped, FileCutShortUnderAMappedReadFailsTheRun) {
    ScratchDir dir;
    const std::string f = dir.file("cut.dat");
    DpChild child = dp_start(dir, {"-f", f, "-u", "256M", "-i", "4", "--cached", "-t", "60", "-U"});
    const std::string maps = "/proc/" + std::to_string(child.pid) + "/maps";
    bool cut = false;
    for (int i = 0; i < 20000 && !cut; ++i) {
        kill(child.pid, SIGSTOP);
        int waited = 0;
        while (!all_stopped(child.pid) && ++waited < 10000) usleep(100);
        if (waited == 10000) {
            kill(child.pid, SIGKILL);
            DpRun gone = dp_wait(child);
            FAIL() << "the reader did not stop: " << gone.err;
        }
        if (read_text(maps).find(f) != std::string::npos) {
            EXPECT_EQ(truncate(f.c_str(), 1 << 20), 0);
            cut = true;
        }
        kill(child.pid, SIGCONT);
        if (!cut) usleep(2000);
    }
    if (!cut) kill(child.pid, SIGKILL);
    DpRun run = dp_wait(child);
    ASSERT_TRUE(cut) << "the reader never held a view of the file";
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, kBanner);
    EXPECT_NE(run.err.find("[-5] file read error: file: " + f + "; read offt: 0x"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("(errno=61: No data available)"), std::string::npos) << run.err;
    EXPECT_FALSE(file_exists(f)) << "created by the run, so removed";
}

}  // namespace
