// The runner's parameter and result record of one run phase. The test entry
// zero-fills it and sets the inputs; the runner and the measurement routines
// fill the outputs. The warm-up phase works on a copy.
#pragma once

#include <cstdint>

#include "sysinfo/pdh.h"
#include "sysinfo/sysinfo.h"

// Receives one finished diagnostic line instead of standard output.
typedef void (*TextSink)(const char *text);

struct TestParams {
    // inputs
    int32_t duration_sec;    // measured phase length; 0 = no time limit
    int32_t loops;           // loop count; 0 = time-based run
    int32_t verbosity;       // -v count; non-zero enables debug lines
    int32_t workers;         // worker threads, at least 1
    TextSink error_sink;     // error lines go here when set
    TextSink debug_sink;     // debug lines go here when set
    uint32_t cpu_mask;       // CPU bind mask; 0 = no binding
    int32_t counter_groups;  // performance-counter groups; non-zero = wide line
    const char *title;       // the test title

    // outputs
    MachineInfo machine;  // filled at the start of each phase
    float time_sec;       // measured time
    float rate;           // result rate in the chosen unit
    float wall_time_sec;  // wall time; 0 unless workers slept
    float wall_rate;      // rate over wall_time_sec when that is non-zero
    PdhSample counters_start;
    PdhSample counters_end;
    PdhUsage counters_usage;
    int32_t time_error_pct;  // local clock vs true-time clock, percent
};
