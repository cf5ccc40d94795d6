// The result line (and with --lat the latency lines) on standard output; after
// the repetitions of --repeat, the line of their rates.
#include <cstdio>

#include "harness/result.h"
#include "harness/result_lat.h"
#include "test/repeat.h"
#include "test/reporter.h"

static void text_lines(const RunDescription *run) {
    print_result(run->params, run->choice->unit);
    const IoRunReport *report = run->report;
    // A flush mode times its flushes apart: a second line for them.
    if (report != nullptr && report->latency)
        print_latency(&report->lat[LAT_READ], &report->lat[LAT_WRITE],
                      run->choice->flush_mode != IO_SYNC_NONE ? &report->lat[LAT_FLUSH] : nullptr,
                      report->points);
}

static void text_result(const RunDescription *run) {
    if (run->repeat == nullptr) {
        text_lines(run);
        return;
    }
    char line[256];
    repeat_line_format(line, sizeof line, run->repeat, run->choice->unit);
    std::printf("%s\n", line);
    std::fflush(stdout);
}

static void text_repetition(const RunDescription *run, int32_t) {
    text_lines(run);
}

extern const Reporter text_reporter = {
    .name = "text",
    .begin = nullptr,
    .error_line = nullptr,
    .debug_line = nullptr,
    .wants_report = 0,
    .result = text_result,
    .repetition = text_repetition,
};
