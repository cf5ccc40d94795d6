// The result line (and with --lat the latency lines) on standard output, or
// on standard error when standard output carries the CSV table (--csv -); a
// paced run adds its service times (with --lat) and, when it fell behind its
// schedule, the pace it achieved; after them, for a run several processes ran
// together, the lines of the job and of each process. After the repetitions
// of --repeat, the line of their rates; for a preset, one aligned table.
#include <cstdio>

#include "harness/result.h"
#include "harness/result_lat.h"
#include "test/pace_note.h"
#include "test/parts_text.h"
#include "test/repeat.h"
#include "test/reporter.h"

// Where the lines go.
static FILE *text_out(const RunDescription *run) {
    return run->text_to_stderr ? stderr : stdout;
}

static void put_line(FILE *out, const char *line) {
    std::fprintf(out, "%s\n", line);
    std::fflush(out);
}

static void text_lines(const RunDescription *run) {
    FILE *out = text_out(run);
    print_result_to(out, run->params, run->choice->unit);
    const IoRunReport *report = run->report;
    if (report != nullptr && report->latency) {
        // A flush mode times its flushes apart: a second line for them.
        print_latency(out, &report->lat[LAT_READ], &report->lat[LAT_WRITE],
                      run->choice->flush_mode != IO_SYNC_NONE ? &report->lat[LAT_FLUSH] : nullptr,
                      report->points);
        if (run->choice->rate_iops != 0) {
            char line[RESULT_LAT_LINE_SIZE];
            result_lat_format_named(line, sizeof line, "svc:", &report->svc[LAT_READ],
                                    &report->svc[LAT_WRITE], report->points);
            put_line(out, line);
        }
    }
    if (pace_fell_behind(run)) {
        char line[256];
        pace_note_format(line, sizeof line, run);
        put_line(out, line);
    }
}

static void text_result(const RunDescription *run) {
    if (run->repeat == nullptr) {
        text_lines(run);
        print_parts(run, text_out(run));
        return;
    }
    char line[256];
    repeat_line_format(line, sizeof line, run->repeat, run->choice->unit);
    put_line(text_out(run), line);
}

static void text_repetition(const RunDescription *run, int32_t) {
    text_lines(run);
}

// The 99th percentile of a summary of the default percentiles.
static double p99_us(const LatSummary *s) {
    for (int32_t i = 0; i < s->points; i++)
        if (s->pct[i] == 99.0) return s->pct_us[i];
    return 0.0;
}

// One row per test: its name and direction, MB/s (2^20 bytes), IOPS, and
// with --lat the 99th percentile of its latency in microseconds.
static void text_preset(const PresetRun *run) {
    FILE *out = run->text_to_stderr ? stderr : stdout;
    std::fprintf(out, "%-17s %10s %11s", "test", "MB/s", "IOPS");
    if (run->latency) std::fprintf(out, " %11s", "p99 us");
    std::fprintf(out, "\n");
    for (int32_t i = 0; i < run->count; i++) {
        const PresetRow *r = &run->rows[i];
        char name[32];
        std::snprintf(name, sizeof(name), "%s %s", r->test.name, r->test.write ? "write" : "read");
        std::fprintf(out, "%-17s %10.2f %11.1f", name, r->mib_per_sec, r->iops);
        if (r->has_lat) std::fprintf(out, " %11.3f", p99_us(&r->lat));
        std::fprintf(out, "\n");
    }
    std::fflush(out);
}

extern const Reporter text_reporter = {
    .name = "text",
    .begin = nullptr,
    .error_line = nullptr,
    .debug_line = nullptr,
    .wants_report = 0,
    .result = text_result,
    .preset = text_preset,
    .repetition = text_repetition,
};
