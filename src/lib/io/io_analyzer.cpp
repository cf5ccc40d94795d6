// Request-stream analyzer: statistics of an engine's prepared list, and the
// run-time hooks that class each request by its throughput.
#include "io/io_analyzer.h"

#include <cstdio>

#include "io/io.h"
#include "time/clock.h"

// The analyzer is attached to the engine before the walk and detached again if a node cannot be
// allocated, so the later hooks see either a complete analysis or a null pointer. When the
// analyzer itself cannot be allocated, nothing is attached or printed.
void io_analyze_init(IoEngine *engine) {
    IoAnalyzer *an = io_analyzer_new();
    if (!an) return;
    engine->analyzer = an;
    printf("Initialize analyzer ... ");
    fflush(stdout);
    io_req *r = engine->cur;
    // The counter bounds the walk as well as the null check, so a list linked into a ring also
    // ends after `total` entries. Void slots count towards that total.
    for (uint64_t k = 0; r && k < engine->total; k++, r = r->next) {
        if (!(r->flags & REQ_VALID)) continue;  // a void slot is no request
        if (io_analyzer_add(an, r->offset, r->size, (r->flags & REQ_WRITE) != 0) != 0) {
            engine->analyzer = nullptr;
            io_analyzer_delete(an);
            fprintf(stderr, "Not enough memory for analyzer\n");
            return;
        }
    }
    io_analyzer_finish(an);
    printf("done\n");
    fflush(stdout);
}

// Microseconds of the local clock in 32-bit arithmetic, widened with sign:
// it wraps every 2^32 microseconds.
static int64_t analyzer_stamp(void) {
    os_timeval tv{};
    os_gettimeofday(&tv);
    // The product may wrap: 4295 s gives 4295000000, which is kept as 32704. From 2^31 upwards the
    // stamp turns negative, so 3000 s becomes -1294967296. Only differences between stamps mean
    // anything.
    uint32_t us = uint32_t(tv.tv_sec) * 1000000u + uint32_t(tv.tv_usec);
    return int64_t(int32_t(us));
}

// Index 0 is read and 1 is write, as in io_analyzer_add and the printed names. The caller must
// have checked that an analyzer is attached.
static IoAnalyzerStats *record_of(IoEngine *engine, const io_req *req) {
    return &engine->analyzer->stats[(req->flags & REQ_WRITE) ? 1 : 0];
}

// The stamp is stored per direction, not per request, so io_analyze_end measures from the latest
// start of the same direction.
void io_analyze_start(IoEngine *engine, io_req *req) {
    if (!engine->analyzer) return;
    record_of(engine, req)->start_us = analyzer_stamp();
}

// For example, a start of 2147483000 and an end of -2147483296 differ by -4294966296, which is
// 1000 us modulo 2^32. A request lasting 2^32 us or more, about 71 minutes, loses the whole
// multiples.
void io_analyze_end(IoEngine *engine, io_req *req) {
    if (!engine->analyzer) return;
    IoAnalyzerStats *rec = record_of(engine, req);
    // The difference is taken modulo 2^32, so a wrap of the stamp between
    // start and end still gives the true duration.
    uint32_t d = uint32_t(analyzer_stamp() - rec->start_us);
    io_analyzer_complete(rec, req->size, d);
}

static void emit(void (*out)(const char *), const char *line) {
    if (out)
        out(line);
    else
        printf("%s\n", line);
}

// One buffer is reused for each line, so a callback that keeps the text must copy it. Lines reach
// the callback without a newline.
void io_analyze_print(IoEngine *engine, void (*out)(const char *line)) {
    IoAnalyzer *an = engine->analyzer;
    if (!an) return;
    static const char *const names[2] = {"read", "write"};
    char line[512];
    for (int d = 0; d < 2; d++) {
        const IoAnalyzerStats &s = an->stats[d];
        const char *n = names[d];
        snprintf(line, sizeof line,
                 "analyzer %s: requests %u, bytes %llu, sectors %llu, unaligned %u", n, s.requests,
                 (unsigned long long)s.total_bytes, (unsigned long long)s.total_sectors,
                 s.unaligned);
        emit(out, line);
        snprintf(line, sizeof line,
                 "analyzer %s: sizes <4K %u, 4K-8K %u, 8K-32K %u, 32K-256K %u, 256K-1M %u, >1M %u",
                 n, s.size_classes[0], s.size_classes[1], s.size_classes[2], s.size_classes[3],
                 s.size_classes[4], s.size_classes[5]);
        emit(out, line);
        snprintf(line, sizeof line,
                 "analyzer %s: seeks %u, short %u, bytes %llu; <32K %u, 32K-128K %u, "
                 "128K-4M %u, 4M-64M %u, 64M-1G %u, >1G %u",
                 n, s.seeks, s.short_seeks, (unsigned long long)s.seek_bytes, s.seek_classes[0],
                 s.seek_classes[1], s.seek_classes[2], s.seek_classes[3], s.seek_classes[4],
                 s.seek_classes[5]);
        emit(out, line);
        snprintf(line, sizeof line,
                 "analyzer %s: new extents %u, fresh starts %u, fresh continuations %u, "
                 "fresh extents %u",
                 n, s.new_extents, s.fresh_starts, s.fresh_continuations, s.fresh_extents);
        emit(out, line);
        // `len` sums what snprintf returns, so each piece overwrites the previous terminator. The
        // sum must stay below the buffer size, or the remaining size would wrap; with ten-digit
        // counts, classes 0 to 16 take 229 characters.
        int len = snprintf(line, sizeof line, "analyzer %s: touched before", n);
        for (int c = 0; c < IO_AN_TOUCH_CLASSES; c++)
            len += snprintf(line + len, sizeof line - len, c < 16 ? " %d:%u" : " %d+:%u", c,
                            s.touch_classes[c]);
        snprintf(line + len, sizeof line - len, ", max touches %u", s.max_touches);
        emit(out, line);
        snprintf(line, sizeof line,
                 "analyzer %s: bytes/us <=1 %u, <=5 %u, <=10 %u, <=25 %u, <=50 %u, <=100 %u, "
                 ">100 %u; busy %llu us",
                 n, s.tput_classes[0], s.tput_classes[1], s.tput_classes[2], s.tput_classes[3],
                 s.tput_classes[4], s.tput_classes[5], s.tput_classes[6],
                 (unsigned long long)s.busy_us);
        emit(out, line);
    }
}

void io_analyze_release(IoEngine *engine) {
    if (!engine->analyzer) return;
    // Nothing else shows the statistics: print them when asked for debug
    // output, and always for a pure analysis (no files), whose only result
    // they are.
    if (engine->verbosity || !engine->file_name) io_analyze_print(engine, engine->debug_out);
    io_analyzer_delete(engine->analyzer);
    // With the pointer cleared, a second release and any later start or end hook return at once.
    engine->analyzer = nullptr;
}
