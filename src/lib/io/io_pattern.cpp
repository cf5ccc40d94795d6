// Data buffer patterns.
#include "io/io_pattern.h"

#include <cstring>

// Fills a caller's buffer in place by pattern number. The random cases draw from the process-wide
// generator, so their bytes depend on earlier draws; the header cases share one helper and differ
// in where it starts.
static const uint32_t SECTOR = 512, CHUNK = 4096;

// "data" followed by the sector's offset in the buffer (32-bit little-endian)
// at every sector from start, as long as the whole header fits.
static void fill_headers(unsigned char *p, uint32_t length, uint32_t start) {
    // The 64-bit counter keeps o + 8 from wrapping when length is near 4 GiB. From start 512,
    // length 520 gets one header, 519 none.
    for (uint64_t o = start; o + 8 <= length; o += SECTOR) {
        memcpy(p + o, "data", 4);
        // Shifting gives the same byte order on any host: offset 512 is stored as 00 02 00 00.
        for (int b = 0; b < 4; b++) p[o + 4 + b] = (unsigned char)((uint32_t)o >> (8 * b));
    }
}

void io_fill_pattern(void *buffer, uint32_t length, int pattern) {
    unsigned char *p = (unsigned char *)buffer;
    switch (pattern) {
    case IO_PATTERN_RANDOM:
        io_fill_random(p, length);
        break;
    case IO_PATTERN_ZERO:
        memset(p, 0x00, length);
        break;
    case IO_PATTERN_ONES:
        memset(p, 0x11, length);
        break;
    case IO_PATTERN_MIXED:
        for (uint64_t o = 0, k = 0; o < length; o += CHUNK, k++) {
            // The last chunk may be short: length 5000 gives 4096 random bytes, then 904 of 0x11.
            uint32_t n = length - o < CHUNK ? (uint32_t)(length - o) : CHUNK;
            if (k % 2 == 0)
                io_fill_random(p + o, n);
            else
                memset(p + o, 0x11, n);
        }
        break;
    case IO_PATTERN_HEADERS_512:
        // Clamped so that a buffer shorter than one sector is not overrun.
        memset(p, 0x00, length < SECTOR ? length : SECTOR);
        fill_headers(p, length, SECTOR);
        break;
    case IO_PATTERN_HEADERS_4096:
        memset(p, 0x00, length < CHUNK ? length : CHUNK);
        fill_headers(p, length, CHUNK);
        break;
    default:
        fill_headers(p, length, 0);
        break;
    }
}
