// The result line (and with --lat the latency line) on standard output; a
// paced run adds its service times (with --lat) and, when it fell behind its
// schedule, the pace it achieved.
#include <cstdio>

#include "harness/result.h"
#include "harness/result_lat.h"
#include "test/pace_note.h"
#include "test/reporter.h"

static void text_result(const RunDescription *run) {
    print_result(run->params, run->choice->unit);
    const IoRunReport *report = run->report;
    if (report != nullptr && report->latency) {
        print_latency(&report->lat[LAT_READ], &report->lat[LAT_WRITE]);
        if (run->choice->rate_iops != 0)
            print_latency_named("svc:", &report->svc[LAT_READ], &report->svc[LAT_WRITE]);
    }
    if (pace_fell_behind(run)) {
        char line[256];
        pace_note_format(line, sizeof line, run);
        std::printf("%s\n", line);
        std::fflush(stdout);
    }
}

extern const Reporter text_reporter = {
    .name = "text",
    .begin = nullptr,
    .error_line = nullptr,
    .debug_line = nullptr,
    .wants_report = 0,
    .result = text_result,
};
