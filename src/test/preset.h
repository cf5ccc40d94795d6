// --preset NAME: a fixed table of tests run one after the other on one file
// (the quick table: sequential 1 MiB blocks at queue depth 8 and 1, random
// 4 KiB blocks at depth 32 and 1, each read and then written, uncached), and
// the plain records of what each test did, handed to the reporters.
#pragma once

#include <cstdint>

#include "io/io_lat.h"

struct IoParams;
struct IoRunReport;
struct MachineInfo;
struct TestParams;

// --preset NAME; null when not given.
extern char *opt_preset;

// The defaults of a preset run, in place of the ordinary ones: a 1 GiB range
// and 5 seconds per test. Set before the parse, so -u and -t still override.
constexpr int64_t PRESET_DEFAULT_RANGE = 1LL << 30;
constexpr int32_t PRESET_DEFAULT_SEC = 5;

// One test of a preset.
struct PresetTest {
    const char *name;  // as the table shows it: order, block, queue depth, threads
    int32_t random;    // shuffled order (--rand); 0 sequential
    int32_t write;     // 0 reads
    uint64_t block;    // bytes per request
    int32_t queue;     // requests in flight: 1 synchronous, more on a kernel queue
};

// What one test's measured phase did.
struct PresetRow {
    PresetTest test;
    const char *engine;  // label of the engine that ran it
    double seconds;
    uint64_t requests;
    uint64_t bytes;
    double mib_per_sec;  // 2^20 bytes per second
    double iops;
    int32_t has_lat;  // --lat: lat summarises the test's direction (default percentiles)
    LatSummary lat;
};

// The whole preset run, for a reporter.
struct PresetRun {
    const char *name;  // the preset's name
    const char *file;
    uint64_t range_bytes;
    int32_t duration_sec;  // per test
    int32_t warmup_sec;    // per test
    int32_t no_write_through;
    int32_t latency;  // --lat was given
    const PresetRow *rows;
    int32_t count;
    const MachineInfo *machine;  // as the last test found it
    // Non-zero: standard output carries another output (--csv -), so the
    // table goes to standard error.
    int32_t text_to_stderr;
};

// The tests of the preset (--preset quick, the one there is), in the order
// they run; *count receives their number.
const PresetTest *preset_tests(int32_t *count);

// The refusals of a preset command line, with the usage text and status 1:
// an unknown name, options that set what the preset sets itself (direction,
// order, block, queue, engine type, cache, unit, length, threads and files,
// replay, streams, mapped types), -t 0 and a range shorter than 8 blocks of
// 1 MiB. Nothing without --preset. Part of the check callback, so -a refuses
// them as a run does.
void preset_check(void);

// Runs every test of the preset with the run's parameters (params and io as
// the test entry filled them; io->report must point at a report, whose
// latency input says whether requests are timed). The file is prepared by
// the first test and kept for the next ones. Fills *run, whose rows stay
// valid until the next call. 0, or the failing test's code.
int preset_run(TestParams *params, const IoParams *io, PresetRun *run);

// The testcase lines of the run header (-a) of a preset run.
void preset_print_testcase(const char *cache_word);
