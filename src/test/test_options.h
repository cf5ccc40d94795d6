// The test's long options, its testcase description and the block size rule.
#pragma once

#include <cstdint>

#include "harness/opt.h"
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
// request. Installed as opt_check_callback, so -a refuses them too.
void test_check_numbers(void);

// Refuses, with the usage text, thread and file counts that the run could
// not meet: more threads or open files than the system allows, or fewer
// files than threads (-n between 0 and the thread count).
void test_check_counts(void);

// Refuses, with the usage text, a block size (-s) larger than one read or
// write call moves.
void test_check_block(void);

// Block size of the run: -s when non-zero, else 16 MiB, or 4096 with
// --iops or any of the flush options.
uint64_t default_block_size(void);

// The two testcase lines of the run header, on standard output.
void print_testcase(void);
