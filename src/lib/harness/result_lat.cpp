// The latency lines printed after the result line with --lat.
#include "harness/result_lat.h"

#include <cstdio>

// Appends what snprintf wrote, cut at the end of the buffer.
static void advance(size_t *used, size_t size, int n) {
    // snprintf returns the length it wanted, not what fitted. With size 100 and used 90, a piece
    // of 15 adds 9, so used stops at 99, on the terminator. A negative n adds nothing. Needs used
    // < size, as the subtraction is unsigned.
    if (n > 0) *used += (size_t)n < size - *used ? (size_t)n : size - *used - 1;
}

// Writes one item without a leading blank and returns its length without the terminator, so the
// caller can go on from there.
static size_t direction(char *out, size_t size, const char *name, const LatHist *h,
                        const LatPoints *points) {
    LatSummary s;
    lat_summarize(h, points, &s);
    size_t used = 0;
    advance(&used, size,
            std::snprintf(out, size, "%s { %llu reqs; min %.3f; mean %.3f;", name,
                          (unsigned long long)s.count, s.min_us, s.mean_us));
    // Stops once only the terminator's byte is left; a long list of percentiles is cut rather than
    // overrun.
    for (int32_t i = 0; i < s.points && used + 1 < size; i++) {
        char label[32];
        lat_point_label(label, sizeof label, s.pct[i]);
        advance(&used, size,
                std::snprintf(out + used, size - used, " p%s %.3f;", label, s.pct_us[i]));
    }
    if (used + 1 < size)
        advance(&used, size, std::snprintf(out + used, size - used, " max %.3f } us;", s.max_us));
    return used;
}

int result_lat_format(char *out, size_t size, const LatHist *read, const LatHist *write,
                      const LatPoints *points) {
    return result_lat_format_named(out, size, "lat:", read, write, points);
}

int result_lat_format_named(char *out, size_t size, const char *label, const LatHist *read,
                            const LatHist *write, const LatPoints *points) {
    size_t used = 0;
    const char *name[2] = {"read", "write"};
    const LatHist *h[2] = {read, write};
    int n = std::snprintf(out, size, "%s", label);
    if (n < 0) return 0;
    used = (size_t)n;
    bool any = false;
    for (int i = 0; i < 2; i++) {
        // A null histogram and an empty one are treated alike: the direction is left out.
        if (h[i] == nullptr || h[i]->count == 0) continue;
        if (used + 1 >= size) break;
        // The blank overwrites the terminator. The check above leaves at least one byte after it,
        // where direction writes a new one.
        out[used++] = ' ';
        used += direction(out + used, size - used, name[i], h[i], points);
        any = true;
    }
    if (!any) advance(&used, size, std::snprintf(out + used, size - used, " none;"));
    return (int)used;
}

// Unlike the read and write items, an empty histogram is not skipped here. The prefix carries its
// own trailing blank, since direction adds none.
int result_lat_flush_format(char *out, size_t size, const LatHist *flush, const LatPoints *points) {
    int n = std::snprintf(out, size, "lat: ");
    if (n < 0 || (size_t)n >= size) return 0;
    return n + (int)direction(out + n, size - (size_t)n, "flush", flush, points);
}

// Both lines are built in the same buffer, so the first must be printed before the second is
// formatted.
void print_latency(FILE *out, const LatHist *read, const LatHist *write, const LatHist *flush,
                   const LatPoints *points) {
    char line[RESULT_LAT_LINE_SIZE];
    result_lat_format(line, sizeof line, read, write, points);
    std::fprintf(out, "%s\n", line);
    if (flush != nullptr) {
        result_lat_flush_format(line, sizeof line, flush, points);
        std::fprintf(out, "%s\n", line);
    }
    std::fflush(out);
}
