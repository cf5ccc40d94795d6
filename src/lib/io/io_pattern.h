// Data buffer patterns and the process-wide random generator.
//
// The generator is a 64-bit linear congruential generator
// (s = s * 1664525 + 1013904223 mod 2^64) without a lock: it is used only
// on the main thread before workers start. It is seeded once, either by
// io_rand_seed (the -r option) or on first use from the microseconds of
// the local clock.
#pragma once

#include <cstdint>

// Data buffer patterns (-Y).
enum {
    IO_PATTERN_RANDOM = 0,        // io_fill_random over the whole buffer
    IO_PATTERN_ZERO = 1,          // every byte 0x00
    IO_PATTERN_ONES = 2,          // every byte 0x11
    IO_PATTERN_HEADERS = 3,       // "data" + offset at every 512-byte sector
    IO_PATTERN_MIXED = 4,         // 4096-byte chunks: random, 0x11, random, ...
    IO_PATTERN_HEADERS_512 = 5,   // 512 zero bytes, then headers from 512
    IO_PATTERN_HEADERS_4096 = 6,  // 4096 zero bytes, then headers from 4096
};

// Generator state; io_rand_seeded is 0 until seeded.
extern uint64_t io_rand_state;
extern int io_rand_seeded;

// Sets the state to seed (sign-extended) and marks the generator seeded.
// The option parser calls it only for a non-zero -r value.
void io_rand_seed(int64_t seed);

// One generator step; returns the new state (seeds from the clock first
// when not yet seeded).
uint64_t io_rand_next(void);

// Fills the buffer with one of the patterns above; an unknown number is
// pattern 3. Bytes the header patterns do not write are left as they are.
void io_fill_pattern(void *buffer, uint32_t length, int pattern);

// Stores one step of the generator at every 8 bytes (low 32-bit word
// first, both little-endian); the last length % 8 bytes are not written.
void io_fill_random(void *buffer, uint32_t length);

// A value in [low, high]. For ranges narrower than 2^32 the state itself
// is shifted right by 8 bits after the step; a full 64-bit range returns
// the raw state.
uint64_t io_rand_range(uint64_t low, uint64_t high);
