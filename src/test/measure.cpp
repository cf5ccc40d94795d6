// The three measurement routines: requests, megabytes or flushes of the
// measured phase divided by its measured seconds.
#include "test/measure.h"

#include "harness/runner.h"
#include "test/run_choice.h"
#include "sysinfo/sysinfo.h"

// Single-precision rates over the measured time and, when workers slept
// during the run, over the wall time. The machine record stays for the
// caller to report and release.
static void set_rates(TestParams *params, float count) {
    params->rate = count / params->time_sec;
    if (params->wall_time_sec != 0.0f) params->wall_rate = count / params->wall_time_sec;
}

void measure_rate(TestParams *params, int32_t routine, uint64_t bytes, int32_t requests,
                  int32_t flushes) {
    if (routine == RUN_SYNCS)
        set_rates(params, (float)flushes);
    else if (routine == RUN_IOPS)
        set_rates(params, (float)requests);
    else
        set_rates(params, (float)((double)bytes * 0.00000095367431640625));
}

int run_iops(TestParams *params, IoParams *io, uint64_t block, IoKind kind) {
    uint64_t bytes = 0;
    int32_t requests = 0;
    int32_t flushes = 0;
    int rc = io_test_body(params, io, block, kind, IO_SYNC_NONE, &bytes, &requests, &flushes);
    if (rc == 0) measure_rate(params, RUN_IOPS, bytes, requests, flushes);
    return rc;
}

int run_mbps(TestParams *params, IoParams *io, uint64_t block, IoKind kind) {
    uint64_t bytes = 0;
    int32_t requests = 0;
    int32_t flushes = 0;
    int rc = io_test_body(params, io, block, kind, IO_SYNC_NONE, &bytes, &requests, &flushes);
    if (rc == 0) measure_rate(params, RUN_MBPS, bytes, requests, flushes);
    return rc;
}

int run_syncs(TestParams *params, IoParams *io, uint64_t block, IoKind kind,
              IoSyncMode flush_mode) {
    uint64_t bytes = 0;
    int32_t requests = 0;
    int32_t flushes = 0;
    int rc = io_test_body(params, io, block, kind, flush_mode, &bytes, &requests, &flushes);
    if (rc == 0) measure_rate(params, RUN_SYNCS, bytes, requests, flushes);
    return rc;
}
