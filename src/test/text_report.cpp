// The result line (and with --lat the latency line) on standard output, or
// on standard error when standard output carries the CSV table.
#include <cstdio>

#include "harness/result.h"
#include "harness/result_lat.h"
#include "test/reporter.h"

static void text_to_stderr(const RunDescription *run) {
    ResultText line{};
    result_build(&line, run->params, run->choice->unit);
    if (line.buffer != nullptr) std::fprintf(stderr, "%s\n", line.buffer);
    result_free(&line);
    send_result_notes(run->params, run->choice->unit);
    const IoRunReport *report = run->report;
    if (report != nullptr && report->latency) {
        char lat[640];
        result_lat_format(lat, sizeof lat, &report->lat[LAT_READ], &report->lat[LAT_WRITE]);
        std::fprintf(stderr, "%s\n", lat);
    }
}

static void text_result(const RunDescription *run) {
    if (run->text_to_stderr) {
        text_to_stderr(run);
        return;
    }
    print_result(run->params, run->choice->unit);
    const IoRunReport *report = run->report;
    if (report != nullptr && report->latency)
        print_latency(&report->lat[LAT_READ], &report->lat[LAT_WRITE]);
}

extern const Reporter text_reporter = {
    .name = "text",
    .begin = nullptr,
    .error_line = nullptr,
    .debug_line = nullptr,
    .wants_report = 0,
    .result = text_result,
};
