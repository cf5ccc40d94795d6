// The text lines of the parts of a run.
#include "test/parts_text.h"

#include <cstdio>

double part_rate(const RunPart *part, int32_t routine) {
    // The factor is 2 to the power -20, bytes to MiB: 10485760 bytes over 2 seconds give 5.
    double count = routine == RUN_SYNCS  ? (double)part->flushes
                   : routine == RUN_IOPS ? (double)part->requests
                                         : (double)part->bytes * 0.00000095367431640625;
    // A part with no measured time counts as 0, which keeps the sum over the ranks finite.
    return part->seconds > 0.0 ? count / part->seconds : 0.0;
}

void part_line(const RunPart *part, int32_t routine, const char *unit, char *line, size_t size) {
    std::snprintf(line, size,
                  "rank %d: time: %.6f sec; rate: { %0.05f } %s; requests: %lld; bytes: %llu; "
                  "flushes: %lld;\n",
                  part->rank, part->seconds, part_rate(part, routine), unit,
                  (long long)part->requests, (unsigned long long)part->bytes,
                  (long long)part->flushes);
}

// Needs at least one part, since parts[0] is read before the loop; print_parts returns early when
// there are none.
void parts_aggregate_line(const IoRunReport *report, int32_t routine, const char *unit, char *line,
                          size_t size) {
    // Each rate uses its rank's own time: 100 requests in 1 s and 100 in 2 s sum to 150, not the
    // 100 that 200 requests over 2 s would give.
    double sum = 0.0;
    const RunPart *slowest = &report->parts[0];
    for (int32_t i = 0; i < report->part_count; i++) {
        const RunPart *p = &report->parts[i];
        sum += part_rate(p, routine);
        // On equal times the earlier part stays the slowest.
        if (p->seconds > slowest->seconds) slowest = p;
    }
    std::snprintf(line, size,
                  "aggregate of %d ranks: sum of their rates: { %0.05f } %s; slowest rank: %d, "
                  "%.6f sec;\n",
                  report->part_count, sum, unit, slowest->rank, slowest->seconds);
}

void print_parts(const RunDescription *run, FILE *out) {
    const IoRunReport *report = run->report;
    if (report == nullptr || report->part_count == 0) return;
    const RunChoice *c = run->choice;
    // Reused for each line; snprintf cuts a longer one, losing its line end.
    char line[512];
    parts_aggregate_line(report, c->routine, c->unit, line, sizeof(line));
    std::fputs(line, out);
    for (int32_t i = 0; i < report->part_count; i++) {
        part_line(&report->parts[i], c->routine, c->unit, line, sizeof(line));
        std::fputs(line, out);
    }
    std::fflush(out);
}
