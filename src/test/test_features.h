// The options that change how the engine runs a test rather than what it
// measures: replay of recorded requests (-R), merging (-G), compressed
// streams (-Z, -z) and the mapped operation types (-i 4 to 11).
#pragma once

#include <cstdint>

#include "io/io_types.h"

struct IoParams;

// Engine range of a replay: the recording's own offsets are used as they
// are, so the range must not fold them (every request is still checked to
// lie inside its file).
constexpr uint64_t TEST_REPLAY_RANGE = 1ULL << 62;

// Ends the process with the usage text and status 1 when these options are
// combined in a way the engine cannot run (the message names the conflict).
void test_check_features(void);

// The operation type the run uses, as the engine will see it: --aio, else
// -i NUM (turned into its type once, here), where -Z makes the default
// positioned type stream I/O. The checks that refuse a number keep reading
// -i itself, so that they name the number given.
IoType test_io_type(void);

// Puts the options into the engine's parameters. -Z turns the default
// positioned type (-i 0) into stream I/O (-i 1).
void test_apply_features(IoParams *io);

// The testcase description of these options (-a). The cache word of the
// second line: mapped transfers always go through the cache. The text of
// the second line: for a replay what follows the cache word (it takes the
// place of order, direction and blocks), else what follows "blocks" ("" when
// none of these options is given).
const char *test_feature_cache_word(const char *word);
void test_feature_text(char *out, uint32_t size);
