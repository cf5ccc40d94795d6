// Ranges whose request pattern cannot fit in memory are refused before any
// file is touched, with a line that names the range and what it needs.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

TEST(E2eMemory, RangeTooLargeForMemoryIsRefusedBeforeAnyFile) {
    struct Row {
        std::vector<std::string> args;
        const char *range;  // the range as the error line names it
    };
    // 4 PiB of 4 KiB blocks: 2^40 blocks, whose shuffle takes 16 TiB while
    // it is drawn; no machine here has that.
    const Row rows[] = {
        {{"--rand", "--iops", "-u", "4194304G"}, "4503599627370496 bytes (4194304.00 GiB)"},
        {{"--rand", "--write", "--iops", "-u", "4194304G", "-P", "2"},
         "4503599627370496 bytes (4194304.00 GiB)"},
    };
    for (const Row &row : rows) {
        ScratchDir dir;
        const std::string f = dir.file("never");
        std::vector<std::string> args = {"-f", f};
        args.insert(args.end(), row.args.begin(), row.args.end());
        DpRun run = dp_run(dir, args);
        SCOPED_TRACE(run.out + run.err);
        EXPECT_EQ(run.status, 2);
        std::vector<std::string> lines = lines_with(run.err + run.out, "memory allocation error");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(std::string("a range of ") + row.range), std::string::npos);
        EXPECT_NE(lines[0].find(" needs "), std::string::npos);
        EXPECT_NE(lines[0].find(" available"), std::string::npos);
        EXPECT_EQ(lines_with(run.err + run.out, "test routine failed with code -2").size(), 1u);
        EXPECT_FALSE(file_exists(f)) << "the file was created before the refusal";
        EXPECT_FALSE(file_exists(f + "1"));
    }
}
