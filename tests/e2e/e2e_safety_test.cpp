// The real binary on real files: what ends up on disk. A written block
// holds the chosen data pattern and zeros elsewhere (never leftover memory),
// and an interrupted run removes the file it created and ends with status
// 255.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

// Every 512-byte sector of the file as the pattern writes it into a block
// buffer: pattern 3 puts "data" and the sector's offset inside the block.
static std::string expected_block(int pattern, size_t block) {
  std::string b(block, '\0');
  if (pattern == 2) return std::string(block, '\x11');
  if (pattern == 3) {
    for (size_t o = 0; o + 8 <= block; o += 512) {
      std::memcpy(&b[o], "data", 4);
      uint32_t v = (uint32_t)o;
      for (int i = 0; i < 4; ++i) b[o + 4 + i] = (char)((v >> (8 * i)) & 0xff);
    }
  }
  return b;
}

TEST(E2eData, BytesOutsideThePatternAreZero) {
  for (int pattern : {1, 2, 3}) {
    ScratchDir dir;
    std::string f = dir.file("pattern");
    const size_t block = 65536;
    DpRun run = dp_run(dir, {"-f", f, "-u", "1M", "-s", "64K", "--write", "-Y",
                             std::to_string(pattern), "--reqs", "16"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string data = read_bytes(f);
    ASSERT_EQ(data.size(), 1048576u);
    std::string expect = expected_block(pattern, block);
    for (size_t off = 0; off < data.size(); off += block)
      ASSERT_EQ(data.compare(off, block, expect), 0) << "pattern " << pattern << " block at "
                                                     << off;
  }
}

TEST(E2eUndo, InterruptRemovesCreatedFileWithStatus255) {
  ScratchDir dir;
  std::string created = dir.file("interrupted");
  DpChild child = dp_start(dir, {"-f", created, "-u", "8M", "-s", "1M", "-t", "60", "-U", "-v"});
  // Wait until the measured phase runs.
  bool running = false;
  for (int i = 0; i < 300 && !running; ++i) {
    usleep(50000);
    running = read_text(child.out_path).find("start test timer") != std::string::npos;
  }
  ASSERT_TRUE(running);
  EXPECT_TRUE(file_exists(created));
  dp_signal(child, SIGINT);
  DpRun run = dp_wait(child);
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_LT(run.seconds, 30.0);
  EXPECT_FALSE(file_exists(created));
}

