// Block headers of --verify: a stamped block passes its check, and a change
// of any single byte, header or data, fails it with the line that names it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/io.h"
#include "io/io_pattern.h"
#include "io/io_verify.h"
#include "support/sinks.h"

namespace {

struct Checker {
    IoEngine e{};
    IoVerify v{};
    Checker() {
        e.verify_state = &v;
        e.error_out = keep_error;
        clear_lines();
    }
};

std::vector<unsigned char> stamped(uint32_t size, uint64_t offset, uint64_t run) {
    std::vector<unsigned char> b(size);
    io_fill_random(b.data(), size);
    io_verify_stamp(b.data(), size, offset, run, 3, io_verify_payload_hash(b.data(), size));
    return b;
}

}  // namespace

TEST(IoVerify, StampedBlockPassesAndEveryChangedByteFails) {
    const uint32_t size = 4096;
    const uint64_t offset = 0x7000, run = 0x1234;
    std::vector<unsigned char> good = stamped(size, offset, run);
    {
        Checker c;
        EXPECT_EQ(io_verify_block(&c.e, "f", offset, good.data(), size, run), 0);
        EXPECT_EQ(io_verify_block(&c.e, "f", offset, good.data(), size, 0), 0);
        EXPECT_EQ(c.v.checked, 2u);
        EXPECT_EQ(c.v.failed, 0u);
        EXPECT_TRUE(error_lines().empty());
    }
    // Every byte of the header, and bytes of the data.
    std::vector<uint32_t> at;
    for (uint32_t i = 0; i < IO_VERIFY_HEADER; i++) at.push_back(i);
    for (uint32_t i : {40u, 41u, 2048u, size - 1}) at.push_back(i);
    Checker c;
    for (uint32_t i : at) {
        std::vector<unsigned char> bad = good;
        bad[i] ^= 0x01;
        EXPECT_EQ(io_verify_block(&c.e, "f", offset, bad.data(), size, run), 1) << "byte " << i;
    }
    EXPECT_EQ(c.v.failed, at.size());
}

TEST(IoVerify, MismatchLinesSayWhatWasExpectedAndFound) {
    const uint32_t size = 4096;
    // Each case names a file of its own: a block is named once per process.
    struct Case {
        const char *file;
        uint64_t stamped_at, run, read_at, want_run;
        uint32_t read_size;
        std::string line;
    } cases[] = {
        {"a", 0x2000, 7, 0x3000, 0, size,
         "verify: a: block at offset 12288 (0x3000): offset 0x3000 expected, found the block of "
         "offset 0x2000 (run 0x0000000000000007, pass 3)"},
        {"b", 0x3000, 7, 0x3000, 9, size,
         "verify: b: block at offset 12288 (0x3000): run 0x0000000000000009 expected, found run "
         "0x0000000000000007 (pass 3): this run's write did not reach the file"},
        {"c", 0x3000, 7, 0x3000, 0, 2048,
         "verify: c: block at offset 12288 (0x3000): block size 2048 expected, found 4096"},
    };
    for (const Case &k : cases) {
        Checker c;
        std::vector<unsigned char> b = stamped(size, k.stamped_at, k.run);
        EXPECT_EQ(io_verify_block(&c.e, k.file, k.read_at, b.data(), k.read_size, k.want_run), 1);
        ASSERT_EQ(error_lines().size(), 1u);
        EXPECT_EQ(error_lines()[0], k.line);
    }
}
