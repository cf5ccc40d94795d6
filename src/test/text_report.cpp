// The result line (and with --lat the latency line) on standard output; a
// paced run adds its service times (with --lat) and, when it fell behind its
// schedule, the pace it achieved; after them, for a run several processes ran
// together, the lines of the job and of each process; for a preset, one
// aligned table.
#include <cstdio>

#include "harness/result.h"
#include "harness/result_lat.h"
#include "test/pace_note.h"
#include "test/parts_text.h"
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
    print_parts(run);
}

// One row per test: its name and direction, MB/s (2^20 bytes), IOPS, and
// with --lat the 99th percentile of its latency in microseconds.
static void text_preset(const PresetRun *run) {
    std::printf("%-17s %10s %11s", "test", "MB/s", "IOPS");
    if (run->latency) std::printf(" %11s", "p99 us");
    std::printf("\n");
    for (int32_t i = 0; i < run->count; i++) {
        const PresetRow *r = &run->rows[i];
        char name[32];
        std::snprintf(name, sizeof(name), "%s %s", r->test.name, r->test.write ? "write" : "read");
        std::printf("%-17s %10.2f %11.1f", name, r->mib_per_sec, r->iops);
        if (r->has_lat) std::printf(" %11.3f", r->lat.p99_us);
        std::printf("\n");
    }
}

extern const Reporter text_reporter = {
    .name = "text",
    .begin = nullptr,
    .error_line = nullptr,
    .debug_line = nullptr,
    .wants_report = 0,
    .result = text_result,
    .preset = text_preset,
};
