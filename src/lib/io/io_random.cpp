// The process-wide random generator: a 64-bit linear congruential step.
#include "io/io_pattern.h"

#include "time/clock.h"

uint64_t io_rand_state = 0;
int io_rand_seeded = 0;

void io_rand_seed(int64_t seed) {
    io_rand_state = (uint64_t)seed;
    io_rand_seeded = 1;
}

// Seeds from the microseconds of the local clock when nothing seeded the
// generator before its first use.
static void io_rand_autoseed(void) {
    os_timeval now = {0, 0};
    os_gettimeofday(&now);
    io_rand_state = (uint64_t)(int64_t)now.tv_usec;
    io_rand_seeded = 1;
}

uint64_t io_rand_next(void) {
    if (!io_rand_seeded) io_rand_autoseed();
    io_rand_state = io_rand_state * 1664525ULL + 1013904223ULL;
    return io_rand_state;
}

void io_fill_random(void *buffer, uint32_t length) {
    unsigned char *p = (unsigned char *)buffer;
    for (uint32_t k = 0; 8ULL * (k + 1) <= length; k++) {
        uint64_t s = io_rand_next();
        unsigned char *q = p + 8ULL * k;
        for (int b = 0; b < 8; b++) q[b] = (unsigned char)(s >> (8 * b));
    }
}

uint64_t io_rand_range(uint64_t low, uint64_t high) {
    uint64_t s = io_rand_next();
    uint64_t n = high - low + 1;
    if (n == 0) return s;
    // Narrow ranges drop the low bits, whose period is short in an LCG;
    // the shifted value becomes the state itself.
    if (high - low < 0xFFFFFFFFULL) {
        s >>= 8;
        io_rand_state = s;
    }
    return low + s % n;
}
