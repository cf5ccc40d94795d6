// The runner hooks of the MPI program.
//
// Meeting points, the same on every rank:
//   [files of rank 0 ready]  only when the ranks share their files
//   all prepared             after every rank made its engines
//   phase start              before the warm-up (when there is one) and
//                            before the measured phase: all start together
//   measured                 the totals, reduced on every rank
#include "mpi/mpi_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harness/opt.h"
#include "harness/run_report.h"
#include "harness/runner.h"
#include "harness/test_params.h"
#include "io/io.h"
#include "mpi/mpi_clock.h"
#include "mpi/mpi_end.h"
#include "mpi/mpi_report.h"
#include "mpi/mpi_step.h"
#include "test/parts_text.h"
#include "test/run_choice.h"
#include "test/test_options.h"

enum { RANK_NAME_SIZE = 4096, RANK_WAIT_MS = 1, RANK_START_MARGIN_US = 100000 };

static char rank_file[RANK_NAME_SIZE];
static int rank_shared;         // the ranks use the same file names
static int64_t rank_starts[2];  // start of the warm-up and the measured phase
static int rank_phases;
static RunPart *rank_parts;  // rank 0: the ranks as the run report lists them

int rank_pattern(char *out, size_t size, const char *pattern, int rank) {
    size_t marker = std::strlen(RANK_MARKER);
    size_t n = 0;
    char number[16];
    int digits = std::snprintf(number, sizeof(number), "%d", rank);
    for (const char *p = pattern; *p != '\0';) {
        const char *piece = p;
        size_t length = 1;
        if (std::strncmp(p, RANK_MARKER, marker) == 0) {
            piece = number;
            length = (size_t)digits;
            p += marker;
        } else {
            ++p;
        }
        if (n + length >= size) return -1;
        std::memcpy(out + n, piece, length);
        n += length;
    }
    if (size == 0) return -1;
    out[n] = '\0';
    return 0;
}

static int meet(int failed, uint32_t wait_ms) {
    RankFigures mine{};
    mine.failed = failed;
    return mpi_step(&mine, wait_ms) == 0 ? 0 : -1;
}

static int before_prepare(const TestParams *params, IoEngineConfig *config) {
    rank_job.error_sink = params->error_sink;
    int failed = 0;
    if (config->file_name != nullptr) {
        rank_shared = std::strstr(config->file_name, RANK_MARKER) == nullptr;
        if (rank_pattern(rank_file, sizeof(rank_file), config->file_name, rank_job.rank) != 0) {
            std::fprintf(stderr, "rank %d: the file name is too long: %s\n", rank_job.rank,
                         config->file_name);
            failed = 1;
        }
        config->file_name = rank_file;
    }
    // The ranks go on with the engines' numbering: rank r's first engine is
    // engine r * workers of one big run, and starts where that one would.
    config->start_offset =
        (uint64_t)rank_job.rank * (uint64_t)params->workers * config->offset_step;

    // Files shared by all ranks are made (and, with -U, later removed) by rank 0
    // alone; the others find them ready.
    rank_end_watch();
    if (rank_shared && rank_job.rank != 0) {
        int rc = meet(failed, RANK_WAIT_MS);
        return failed ? -1 : rc;
    }
    if (failed) {
        meet(1, RANK_WAIT_MS);
        return -1;
    }
    return 0;
}

static int after_prepare(const TestParams *, int rc) {
    int failed = rc != 0;
    if (rank_shared && rank_job.rank == 0 && meet(failed, RANK_WAIT_MS) != 0) return -1;
    return meet(failed, RANK_WAIT_MS);
}

// The ranks meet, then all start at one moment of the job's clock, a little
// after the last of them was ready: leaving the meeting point on its own, the
// first rank out would start its workers while the others, on a busy
// machine, wait for a core to notice that the point has passed. A rank that
// comes out after that moment starts at once.
static int phase_start(const TestParams *) {
    RankFigures mine{};
    mine.start_us = rank_clock_us();
    if (mpi_step(&mine, RANK_WAIT_MS) != 0) return -1;
    int64_t start = 0;
    for (int r = 0; r < rank_job.size; ++r)
        if (rank_job.all[r].start_us > start) start = rank_job.all[r].start_us;
    rank_clock_wait_until(start + RANK_START_MARGIN_US);
    int64_t now = rank_clock_us();
    if (rank_phases < 2)
        rank_starts[rank_phases++] = now;
    else
        rank_starts[1] = now;
    return 0;
}

// Seconds between the earliest and the latest start of one phase.
static double start_spread(int warm) {
    int64_t low = 0;
    int64_t high = 0;
    for (int r = 0; r < rank_job.size; ++r) {
        int64_t t = warm ? rank_job.all[r].warm_start_us : rank_job.all[r].start_us;
        if (r == 0 || t < low) low = t;
        if (r == 0 || t > high) high = t;
    }
    return (double)(high - low) / 1000000.0;
}

// A line of the ranks' figures: through the run's debug sink when it has one
// (standard output may carry a document), else on standard output.
static void rank_line(const TestParams *params, const char *line) {
    if (params->debug_sink != nullptr) {
        params->debug_sink(line);
        return;
    }
    std::fputs(line, stdout);
    std::fflush(stdout);
}

// -v: the spread of the ranks' start times. The result line is followed by
// the job's line and one line per rank on standard output; a document there
// (a debug sink) leaves them to this, on the sink, before it.
static void print_ranks(const TestParams *params, const IoRunReport *report) {
    char line[512];
    if (params->debug_sink != nullptr && report != nullptr && report->part_count != 0) {
        RunOptions options = test_run_options();
        RunChoice choice;
        run_choose(&options, &choice);
        for (int32_t r = 0; r < report->part_count; ++r) {
            part_line(&report->parts[r], choice.routine, choice.unit, line, sizeof(line));
            rank_line(params, line);
        }
    }
    int n = std::snprintf(line, sizeof(line), "ranks: %d; start spread: %.6f sec;", rank_job.size,
                          start_spread(0));
    if (rank_phases == 2)
        n += std::snprintf(line + n, sizeof(line) - (size_t)n, " warm-up start spread: %.6f sec;",
                           start_spread(1));
    std::snprintf(line + n, sizeof(line) - (size_t)n, "\n");
    rank_line(params, line);
}

static int measured(TestParams *params, uint64_t *bytes, int32_t *requests, int32_t *flushes,
                    IoRunReport *report, IntervalSeries *intervals) {
    RankFigures mine{};
    mine.time_sec = params->time_sec;
    mine.wall_sec = params->wall_time_sec;
    mine.bytes = *bytes;
    mine.requests = (uint32_t)*requests;
    mine.flushes = (uint32_t)*flushes;
    mine.start_us = rank_starts[rank_phases > 0 ? rank_phases - 1 : 0];
    mine.warm_start_us = rank_phases == 2 ? rank_starts[0] : 0;
    if (mpi_step(&mine, RANK_WAIT_MS) != 0) return -1;
    rank_job.done = 1;

    // Totals over the longest measured time: a slow rank cannot raise the rate.
    uint64_t total_bytes = 0;
    int64_t total_requests = 0;
    int64_t total_flushes = 0;
    double longest = 0.0;
    double longest_wall = 0.0;
    for (int r = 0; r < rank_job.size; ++r) {
        const RankFigures *f = &rank_job.all[r];
        total_bytes += f->bytes;
        total_requests += f->requests;
        total_flushes += f->flushes;
        if (f->time_sec > longest) longest = f->time_sec;
        if (f->wall_sec > longest_wall) longest_wall = f->wall_sec;
    }
    *bytes = total_bytes;
    *requests = (int32_t)(uint32_t)total_requests;
    *flushes = (int32_t)(uint32_t)total_flushes;
    params->time_sec = (float)longest;
    params->wall_time_sec = (float)longest_wall;

    // The report (--json, --lat) of all ranks; rank 0's lists them. Every
    // rank makes every exchange, whatever an earlier one returned.
    int merged = 0;
    if (report != nullptr) {
        if (rank_job.rank == 0 && rank_parts == nullptr)
            rank_parts = (RunPart *)std::calloc((size_t)rank_job.size, sizeof(RunPart));
        merged = rank_report_merge(report, params->machine.host_name, total_bytes, total_requests,
                                   total_flushes, rank_parts);
        if (merged == 0 && rank_job.rank == 0) {
            report->parts = rank_parts;
            report->part_count = rank_job.size;
            report->start_spread_sec = start_spread(0);
            report->warm_spread_sec = rank_phases == 2 ? start_spread(1) : -1.0;
        }
    }

    // The intervals of all ranks, each rank's rows marked with it.
    if (intervals != nullptr && rank_intervals_merge(intervals) != 0) merged = -1;
    if (merged != 0) return -1;

    if (rank_job.rank == 0 && params->verbosity != 0) print_ranks(params, report);
    return 0;
}

void rank_hooks_install(void) {
    runner_hooks.before_prepare = before_prepare;
    runner_hooks.after_prepare = after_prepare;
    runner_hooks.phase_start = phase_start;
    runner_hooks.measured = measured;
}
