// Data buffer patterns and the random generator, checked against values
// worked out by hand from the LCG step s = s * 1664525 + 1013904223.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "io/io_pattern.h"

namespace {

uint32_t le32(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

uint64_t le64(const unsigned char *p) {
    return le32(p) | (uint64_t)le32(p + 4) << 32;
}

TEST(Random, SeedOneStatesInOrder) {
    static const uint64_t expected[] = {
        0x3c88596cULL,         0x601725e8885dbULL,    0x890cdfce8116017eULL,
        0xf1fe4011b4733ac5ULL, 0xd92aee0d0cf06d60ULL,
    };
    io_rand_seed(1);
    for (uint64_t want : expected) EXPECT_EQ(io_rand_next(), want);
}

TEST(Random, FillStoresStatesLittleEndianAndLeavesTail) {
    io_rand_seed(1);
    unsigned char buf[20];
    memset(buf, 0xAB, sizeof buf);
    io_fill_random(buf, sizeof buf);
    static const unsigned char first[8] = {0x6C, 0x59, 0x88, 0x3C, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(memcmp(buf, first, 8), 0);
    EXPECT_EQ(le64(buf + 8), 0x601725e8885dbULL);
    for (int i = 16; i < 20; i++)  // 20 % 8 bytes are not written
        EXPECT_EQ(buf[i], 0xAB) << i;
}

TEST(Random, NegativeSeedIsSignExtended) {
    io_rand_seed(-1);
    EXPECT_EQ(io_rand_next(), 0x3c558d52ULL);
}

struct RangeCase {
    uint64_t low, high;
    uint64_t value;  // first draw after seed 1
    uint64_t state;  // state after that draw
};

TEST(Random, RangeShiftsNarrowRangesOnly) {
    static const RangeCase cases[] = {
        {0, 9, 5, 0x3c8859},                         // shifted: 0x3c8859 % 10
        {100, 109, 105, 0x3c8859},                   // low added after the modulo
        {0, 0xFFFFFFFEULL, 0x3c8859, 0x3c8859},      // widest range still shifted
        {0, 0xFFFFFFFFULL, 0x3c88596c, 0x3c88596c},  // 2^32 values: raw state
        {0, ~0ULL, 0x3c88596c, 0x3c88596c},          // full range: raw state
        {7, 7, 7, 0x3c8859},                         // one value
    };
    for (const RangeCase &c : cases) {
        io_rand_seed(1);
        EXPECT_EQ(io_rand_range(c.low, c.high), c.value) << c.low << ".." << c.high;
        EXPECT_EQ(io_rand_state, c.state) << c.low << ".." << c.high;
    }
}

TEST(Random, RangeSequenceForSeedOne) {
    static const uint64_t expected[] = {5, 5, 7, 7, 1, 7};
    io_rand_seed(1);
    for (uint64_t want : expected) {
        uint64_t v = io_rand_range(0, 9);
        EXPECT_EQ(v, want);
    }
}

TEST(Random, SeedsItselfFromTheClockOnFirstUse) {
    io_rand_seeded = 0;
    io_rand_state = 0;
    uint64_t s = io_rand_next();
    EXPECT_EQ(io_rand_seeded, 1);
    // Seeded with microseconds 0..999999, then stepped once.
    bool found = false;
    for (uint64_t us = 0; us < 1000000 && !found; us++)
        found = us * 1664525ULL + 1013904223ULL == s;
    EXPECT_TRUE(found);
}

// Checks the "data" headers: exactly at the offsets listed, zero elsewhere.
void expect_headers(const std::vector<unsigned char> &buf, std::vector<uint32_t> offsets) {
    std::vector<unsigned char> want(buf.size(), 0);
    for (uint32_t o : offsets) {
        memcpy(&want[o], "data", 4);
        for (int b = 0; b < 4; b++) want[o + 4 + b] = (unsigned char)(o >> (8 * b));
    }
    for (size_t i = 0; i < buf.size(); i++) ASSERT_EQ(buf[i], want[i]) << "byte " << i;
}

std::vector<uint32_t> every_sector(uint32_t from, uint32_t length) {
    std::vector<uint32_t> v;
    for (uint32_t o = from; o + 8 <= length; o += 512) v.push_back(o);
    return v;
}

struct HeaderCase {
    int pattern;
    uint32_t length;
    uint32_t first;  // first header offset
    size_t headers;  // how many headers
};

TEST(Pattern, HeaderPatterns) {
    static const HeaderCase cases[] = {
        {3, 4096, 0, 8},                       // 0, 512, ..., 3584
        {3, 4100, 0, 8},                       // a ninth would need bytes 4096..4103
        {3, 4104, 0, 9},                       // ... and now it fits
        {3, 7, 0, 0},                          // too short for one header
        {5, 300, 512, 0},                      // zeroed, no header
        {5, 2048, 512, 3},                     // 512, 1024, 1536
        {6, 8192, 4096, 8},                    // 4096 ... 7680
        {6, 4000, 4096, 0}, {99, 1024, 0, 2},  // unknown pattern: as 3
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "pattern " << c.pattern << " length " << c.length);
        // Patterns 5 and 6 zero their lead-in; 3 leaves bytes as they were.
        std::vector<unsigned char> buf(c.length + 16, c.pattern == 3 || c.pattern == 99 ? 0 : 0xEE);
        io_fill_pattern(buf.data(), c.length, c.pattern);
        for (size_t i = c.length; i < buf.size(); i++)
            ASSERT_EQ(buf[i], c.pattern == 3 || c.pattern == 99 ? 0 : 0xEE) << "past the end " << i;
        buf.resize(c.length);
        std::vector<uint32_t> offsets = every_sector(c.first, c.length);
        EXPECT_EQ(offsets.size(), c.headers);
        if (c.pattern == 5 || c.pattern == 6) {
            // Beyond the zeroed lead-in, bytes between headers are untouched.
            uint32_t lead = c.pattern == 5 ? 512 : 4096;
            for (uint32_t i = 0; i < c.length && i < lead; i++) ASSERT_EQ(buf[i], 0) << i;
            for (uint32_t i = lead; i < c.length; i++) {
                if ((i - lead) % 512 >= 8 || i + 8 > c.length) {
                    ASSERT_EQ(buf[i], 0xEE) << i;
                    buf[i] = 0;
                }
            }
        }
        expect_headers(buf, offsets);
    }
}

TEST(Pattern, ConstantPatterns) {
    for (int pattern : {1, 2}) {
        std::vector<unsigned char> buf(1000, 0x77);
        io_fill_pattern(buf.data(), 999, pattern);
        unsigned char want = pattern == 1 ? 0x00 : 0x11;
        for (int i = 0; i < 999; i++) ASSERT_EQ(buf[i], want) << i;
        EXPECT_EQ(buf[999], 0x77);
    }
}

TEST(Pattern, MixedAlternatesRandomAndOnesChunks) {
    std::vector<unsigned char> buf(10000, 0);
    io_rand_seed(1);
    io_fill_pattern(buf.data(), 10000, 4);
    // Chunks 0 and 2 continue one random sequence: 512 + 226 states.
    io_rand_seed(1);
    std::vector<unsigned char> rnd(4096 + 1808);
    io_fill_random(rnd.data(), (uint32_t)rnd.size());
    EXPECT_EQ(memcmp(buf.data(), rnd.data(), 4096), 0);
    for (int i = 4096; i < 8192; i++) ASSERT_EQ(buf[i], 0x11) << i;
    EXPECT_EQ(memcmp(buf.data() + 8192, rnd.data() + 4096, 1808), 0);
}

TEST(Pattern, RandomPatternIsTheGenerator) {
    std::vector<unsigned char> a(64), b(64);
    io_rand_seed(42);
    io_fill_pattern(a.data(), 64, 0);
    io_rand_seed(42);
    io_fill_random(b.data(), 64);
    EXPECT_EQ(a, b);
    io_rand_seed(1);
    io_fill_pattern(a.data(), 64, 0);
    EXPECT_EQ(le64(a.data()), 0x3c88596cULL);
}

}  // namespace
