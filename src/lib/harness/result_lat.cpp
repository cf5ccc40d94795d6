// The latency line printed after the result line with --lat.
#include "harness/result_lat.h"

#include <cstdio>

static int direction(char *out, size_t size, const char *name, const LatHist *h) {
    LatSummary s;
    lat_summarize(h, &s);
    return std::snprintf(out, size,
                         "%s { %llu reqs; min %.3f; mean %.3f; p50 %.3f; p90 %.3f; p99 %.3f; "
                         "p99.9 %.3f; p99.99 %.3f; max %.3f } us;",
                         name, (unsigned long long)s.count, s.min_us, s.mean_us, s.p50_us, s.p90_us,
                         s.p99_us, s.p999_us, s.p9999_us, s.max_us);
}

int result_lat_format(char *out, size_t size, const LatHist *read, const LatHist *write) {
    return result_lat_format_named(out, size, "lat:", read, write);
}

int result_lat_format_named(char *out, size_t size, const char *label, const LatHist *read,
                            const LatHist *write) {
    size_t used = 0;
    const char *name[2] = {"read", "write"};
    const LatHist *h[2] = {read, write};
    int n = std::snprintf(out, size, "%s", label);
    if (n < 0) return 0;
    used = (size_t)n;
    bool any = false;
    for (int i = 0; i < 2; i++) {
        if (h[i] == nullptr || h[i]->count == 0) continue;
        if (used + 1 >= size) break;
        out[used++] = ' ';
        n = direction(out + used, size - used, name[i], h[i]);
        if (n < 0) break;
        used += (size_t)n < size - used ? (size_t)n : size - used - 1;
        any = true;
    }
    if (!any) {
        n = std::snprintf(out + used, size - used, " none;");
        if (n > 0) used += (size_t)n < size - used ? (size_t)n : size - used - 1;
    }
    return (int)used;
}

void print_latency(const LatHist *read, const LatHist *write) {
    print_latency_named("lat:", read, write);
}

void print_latency_named(const char *name, const LatHist *read, const LatHist *write) {
    char line[640];
    result_lat_format_named(line, sizeof line, name, read, write);
    std::printf("%s\n", line);
    std::fflush(stdout);
}
