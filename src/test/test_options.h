// The test's long options, its testcase description and the block size rule.
#pragma once

#include <cstdint>

#include "harness/opt.h"
#include "io/io_lat.h"
#include "test/run_choice.h"

// Targets of the long options; 0 before parsing, 1 when a flag is given.
extern int32_t opt_write;            // --write
extern int32_t opt_fdatasync;        // --fdatasync
extern int32_t opt_fdatasync_async;  // --fdatasync-async
extern int32_t opt_fsync;            // --fsync
extern int32_t opt_rand;             // --rand
extern int32_t opt_cached;           // --cached
extern int32_t opt_iops;             // --iops
extern int32_t opt_aio;              // --aio
extern int32_t opt_aio_threads;      // --aio-threaded NUM
extern int32_t opt_wait_sec;         // --wait SEC
extern int32_t opt_mem_pressure;     // --mem-pressure
extern int32_t opt_dull;             // --dull
extern int32_t opt_reqs;             // --reqs NUM
extern int32_t opt_lat;              // --lat
extern int32_t opt_json;             // --json
extern int32_t opt_version_long;     // --version (acted on before parsing)
extern int32_t opt_interval;         // --interval MS
extern int32_t opt_interval_workers; // --interval-workers
extern char *opt_csv;                // --csv FILE
extern char *opt_label;              // --label TEXT
extern char *opt_rwmix;              // --rwmix PCT, as given; null: not given
extern char *opt_rate_iops;          // --rate-iops N, as given; null: not given

// The largest --rate-iops: one request a nanosecond.
constexpr int64_t TEST_RATE_IOPS_MAX = 1000000000;

// --rwmix as a number from 0 to 100; -1 when not given or not such a number.
int64_t test_rwmix_pct(void);
// --rate-iops as a number from 1 to TEST_RATE_IOPS_MAX; 0 when not given or
// not such a number.
uint64_t test_rate_iops(void);

// Uncached handles without write-through.
extern int32_t opt_no_write_through;  // --no-write-through

extern char *opt_percentiles;        // --percentiles LIST
extern char *opt_hist_csv;           // --hist-csv FILE
extern int32_t opt_repeat;           // --repeat N

// The percentiles of --percentiles, lat_points_default without it; read by
// test_check_numbers.
extern LatPoints test_lat_points;
extern int32_t opt_verify;           // --verify
extern int32_t opt_verify_later;     // --verify-later

// The long-option table, ended by a row with a null name.
extern const LongOptionSpec test_long_options[];

// The single-letter options this test adds to the harness defaults.
constexpr uint64_t TEST_OPTIONAL_MASK = 0x0001CA20D8682394ULL;
// Harness defaults this test withdraws.
constexpr uint64_t TEST_WITHDRAWN_DEFAULTS = 0x00000000100189B0ULL;

// Rewords six standard options for this test.
void test_override_options(void);

// The option values that choose kind, flush mode, block and unit.
RunOptions test_run_options(void);

// Worker threads (and engines) of the run: the larger of -p and -P compared
// unsigned, at least 1.
int32_t test_worker_count(void);

// Refuses, with the usage text, a number its option cannot hold (beyond 32
// bits: its low bits would pass for another number) and a negative time,
// loop, request or queue count, which would end a run before its first
// request, and a --rwmix or --rate-iops value that is not a whole number in
// its range. Installed as opt_check_callback, so -a refuses them too.
void test_check_numbers(void);

// Refuses, with the usage text, a --percentiles list that is not one
// (test_lat_points keeps the list read), --percentiles or --hist-csv without
// --lat, and --hist-csv to standard output with --json. Part of
// test_check_numbers.
void test_check_latency_outputs(void);

// Refuses, with the usage text, thread and file counts that the run could
// not meet: more threads or open files than the system allows, or fewer
// files than threads (-n between 0 and the thread count).
void test_check_counts(void);

// The checks of single options and of options that do not go together,
// installed as opt_check_callback (so -a refuses what a run refuses):
// test_check_numbers, test_check_cache and the preset's (preset_check).
void test_check_options(void);

// Refuses, with the usage text, --no-write-through with --cached (cached
// transfers have no write-through to leave out).
void test_check_cache(void);

// Refuses, with the usage text, a block size (-s) larger than one read or
// write call moves.
void test_check_block(void);

// Block size of the run: -s when non-zero, else 16 MiB, or 4096 with
// --iops or any of the flush options.
uint64_t default_block_size(void);

// The two testcase lines of the run header, on standard output.
void print_testcase(void);
