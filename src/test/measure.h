// The three measurement routines: I/O operations, megabytes or flushes per
// second. Each runs the I/O test body, sets the params' rate (and wall rate)
// and returns the body's result: 0 or a negative code. The caller releases
// params->machine (sysinfo_free).
#pragma once

#include <cstdint>

#include "harness/test_params.h"
#include "io/io_engine.h"

int run_iops(TestParams *params, IoParams *io, uint64_t block, IoKind kind);
int run_mbps(TestParams *params, IoParams *io, uint64_t block, IoKind kind);
int run_syncs(TestParams *params, IoParams *io, uint64_t block, IoKind kind, IoSyncMode flush_mode);

// The rate (and wall rate) of the routine (RUN_MBPS, RUN_IOPS, RUN_SYNCS)
// from a measured phase's totals and params' time fields; what the routines
// above set, and what each repetition of --repeat sets.
void measure_rate(TestParams *params, int32_t routine, uint64_t bytes, int32_t requests,
                  int32_t flushes);
