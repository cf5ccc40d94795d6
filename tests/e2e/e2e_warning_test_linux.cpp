// The warning that an uncached run measures memory: given for files whose
// data a memory file system keeps, never for device nodes (which live on
// devtmpfs but hold the device's data) nor for files on a disk.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "e2e/e2e_support.h"
#include "support/loop_device.h"

TEST(E2eWarning, MemoryFileSystemWarningOnlyForItsFiles) {
    ScratchDir dir;
    std::string mem = dir.file("mem");
    ASSERT_EQ(mkdir(mem.c_str(), 0700), 0);
    if (mount("tmpfs", mem.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "can't mount a tmpfs (needs root)";
    std::string fifo = mem + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string backing = dir.file("backing");
    { std::ofstream(backing).put('\0'); }
    ASSERT_EQ(truncate(backing.c_str(), 1 << 20), 0);
    LoopDevice loop(backing);

    struct {
        std::string file;
        const char *warning;  // the text after "warning: FILE is on ", or null
    } cases[] = {
        {mem + "/new", "tmpfs, which keeps data in memory"},  // created there
        {mem, "tmpfs, which keeps data in memory"},           // mem/__testfile
        {fifo, nullptr},
        {"/dev/null", nullptr},
        {"/dev/zero", nullptr},
        {loop.name, nullptr},
        {dir.file("disk"), nullptr},
    };
    for (const auto &c : cases) {
        if (c.file.empty()) continue;  // no loop device here
        SCOPED_TRACE(c.file);
        DpRun run = dp_run(dir, {"-f", c.file, "-u", "64k", "-s", "4k", "--reqs", "1", "-U"});
        std::string head = "warning: " + c.file + " is on ";
        if (c.warning != nullptr)
            EXPECT_NE(run.err.find(head + c.warning), std::string::npos) << run.err;
        else
            EXPECT_EQ(run.err.find("warning:"), std::string::npos) << run.err;
    }
    umount2(mem.c_str(), MNT_DETACH);
}
