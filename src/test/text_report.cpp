// The result line (and with --lat the latency line) on standard output;
// after them, for a run several processes ran together, the lines of the
// job and of each process.
#include "harness/result.h"
#include "harness/result_lat.h"
#include "test/parts_text.h"
#include "test/reporter.h"

static void text_result(const RunDescription *run) {
    print_result(run->params, run->choice->unit);
    const IoRunReport *report = run->report;
    if (report != nullptr && report->latency)
        print_latency(&report->lat[LAT_READ], &report->lat[LAT_WRITE]);
    print_parts(run);
}

extern const Reporter text_reporter = {
    .name = "text",
    .begin = nullptr,
    .error_line = nullptr,
    .debug_line = nullptr,
    .wants_report = 0,
    .result = text_result,
};
