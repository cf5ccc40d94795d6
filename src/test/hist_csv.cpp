// --hist-csv FILE: the latency histograms' buckets as CSV.
#include "test/hist_csv.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "harness/fatal.h"
#include "os/os.h"

namespace {

// Null before hist_csv_open and after hist_csv_finish; hist_csv_add and hist_csv_finish then do
// nothing.
std::FILE *g_file;
// The caller's pointer, not a copy: the string must stay valid until hist_csv_finish, which names
// it when a write fails.
const char *g_path;
std::string g_rows;  // written at the end: standard output carries the result lines first

const char *const kNames[LAT_KINDS] = {"read", "write", "flush"};

}  // namespace

void hist_csv_open(const char *path) {
    g_path = path;
    if (std::strcmp(path, "-") == 0) {
        g_file = stdout;
        return;
    }
    g_file = std::fopen(path, "w");
    if (g_file == nullptr) {
        char text[OS_STRERROR_SIZE];
        os_strerror(os_status_code(os_last_status()), text);
        fatal_hook("can't open %s: %s\n", path, text);
    }
}

void hist_csv_add(const IoRunReport *report, int32_t run) {
    if (g_file == nullptr || report == nullptr) return;
    // Room for the longest row: 11 characters of run, 5 of name, three numbers of 20 digits, 4
    // commas and the newline make 81.
    char row[128];
    for (int32_t k = 0; k < LAT_KINDS; k++) {
        const LatHist *h = &report->lat[k];
        if (h->count == 0) continue;
        for (uint32_t b = 0; b < (uint32_t)LAT_BUCKETS; b++) {
            if (h->buckets[b] == 0) continue;
            std::snprintf(row, sizeof row, "%d,%s,%llu,%llu,%llu\n", run, kNames[k],
                          (unsigned long long)lat_bucket_low(b),
                          (unsigned long long)lat_bucket_high(b),
                          (unsigned long long)h->buckets[b]);
            g_rows += row;
        }
    }
}

void hist_csv_finish(bool to_stdout) {
    // With a named file open, a call with true returns here and keeps the rows for the call with
    // false.
    if (g_file == nullptr || (g_file == stdout) != to_stdout) return;
    std::fputs("run,direction,low_ns,high_ns,count\n", g_file);
    std::fwrite(g_rows.data(), 1, g_rows.size(), g_file);
    // Buffered output may fail only once flushed, and standard output is not closed here, so the
    // flush has to bring its errors out.
    bool failed = std::fflush(g_file) != 0 || std::ferror(g_file) != 0;
    if (g_file != stdout && std::fclose(g_file) != 0) failed = true;
    g_file = nullptr;
    g_rows.clear();
    if (failed) fatal_hook("can't write the latency histograms to %s\n", g_path);
}
