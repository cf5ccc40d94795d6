// --csv FILE: the run as rows of a CSV table, beside the main output. One
// header row, then with --interval one row per interval (and per worker with
// --interval-workers), then one summary row. An existing file gets the rows
// appended under its header, which must be this table's own, so that a sweep
// of runs (told apart by --label) makes one table. `-` is standard output;
// the result lines then go to standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness/fatal.h"
#include "harness/result.h"
#include "io/io_aio.h"
#include "os/os.h"
#include "test/reporter.h"
#include "test/test_engine.h"
#include "test/test_options.h"

namespace {

// The columns, in order; the README and the man page describe each.
const char kHeader[] =
    "label,row,phase,rank,worker,start_sec,end_sec,requests,bytes,flushes,rate,unit,"
    "lat_mean_us,lat_p50_us,lat_p99_us,lat_max_us,direction,order,block_bytes,workers,flush,"
    "engine,file";

std::FILE *g_out;      // the table, open from csv_begin to csv_result
bool g_stdout;         // g_out is standard output
std::string g_header;  // the file's first line when it had one

// A field as CSV quotes it: within double quotes (doubled inside) when it
// holds a comma, a quote or a line break.
std::string quoted(const char *text) {
    std::string s = text != nullptr ? text : "";
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

// The file's first line without its line end, or "" when it is empty or
// cannot be read.
std::string first_line(const char *path) {
    std::FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return "";
    std::string line;
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') line += (char)c;
    std::fclose(f);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void csv_begin(int, char **) {
    g_stdout = std::strcmp(opt_csv, "-") == 0;
    if (g_stdout) {
        g_out = stdout;
        std::fputs(kHeader, g_out);
        std::fputc('\n', g_out);
        return;
    }
    // Opened now, before anything is run: a file that cannot take the rows,
    // or holds another table, is refused before the run, not after it.
    g_out = std::fopen(opt_csv, "ab");
    if (g_out == nullptr) fatal_hook("--csv %s: can't open the file for appending\n", opt_csv);
    long size = std::fseek(g_out, 0, SEEK_END) == 0 ? std::ftell(g_out) : -1;
    if (size > 0) {
        g_header = first_line(opt_csv);
        if (g_header != kHeader) {
            std::fclose(g_out);
            g_out = nullptr;
            os_error_reported();
            fatal_hook(
                "--csv %s: the file holds another table; its header is\n  %s\nand this "
                "version's is\n  %s\nappend to a table of these columns or name a new file\n",
                opt_csv, g_header.c_str(), kHeader);
        }
    }
    // A process beside the one that writes the files (an MPI job's other
    // ranks) checks the file as that one does, then leaves it to it: the
    // rows it writes are those of all processes.
    if (!reporter_writes_files) {
        std::fclose(g_out);
        g_out = nullptr;
        return;
    }
    if (size <= 0) {
        std::fputs(kHeader, g_out);
        std::fputc('\n', g_out);
    }
}

// Standard error, as the text lines with `--csv -`.
void csv_error_line(const char *text) {
    std::fprintf(stderr, "error: %s", text);
    size_t n = std::strlen(text);
    if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stderr);
}

void csv_debug_line(const char *text) {
    std::fputs(text, stderr);
    size_t n = std::strlen(text);
    if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stderr);
}

// The columns after the latency: the workload, the same on every row.
std::string workload_fields(const RunDescription *run) {
    const RunChoice *c = run->choice;
    char text[256];
    std::snprintf(text, sizeof text, "%s,%s,%llu,%d,%s,", run_choice_writes(c) ? "write" : "read",
                  run_choice_random(c) ? "random" : "sequential", (unsigned long long)c->block,
                  run->params->workers, run_choice_flush_name(c));
    const char *file = run->io->file_name;
    return text + quoted(aio_engine_ran(test_engine())->label) + "," + quoted(file);
}

struct Figures {
    const char *row;
    int32_t warmup;
    int32_t rank;
    int32_t worker;  // -1: all
    double start_sec;
    double end_sec;
    uint64_t requests;
    uint64_t bytes;
    uint64_t flushes;
    double rate;
    int32_t has_lat;
    double lat[4];  // mean, p50, p99, max
};

void write_row(const char *unit, const Figures &f, const std::string &tail) {
    char worker[16] = "all";
    if (f.worker >= 0) std::snprintf(worker, sizeof worker, "%d", f.worker);
    char lat[128] = ",,,";
    if (f.has_lat)
        std::snprintf(lat, sizeof lat, "%.3f,%.3f,%.3f,%.3f", f.lat[0], f.lat[1], f.lat[2],
                      f.lat[3]);
    std::fprintf(g_out, "%s,%s,%s,%d,%s,%.6f,%.6f,%llu,%llu,%llu,%.3f,%s,%s,%s\n",
                 quoted(opt_label).c_str(), f.row, f.warmup ? "warmup" : "measure", f.rank, worker,
                 f.start_sec, f.end_sec, (unsigned long long)f.requests,
                 (unsigned long long)f.bytes, (unsigned long long)f.flushes, f.rate,
                 quoted(unit).c_str(), lat, tail.c_str());
}

// The latency of the run over both directions.
bool summary_latency(const IoRunReport *report, double out[4]) {
    if (report == nullptr || !report->latency) return false;
    LatHist *both = (LatHist *)std::malloc(sizeof(LatHist));
    if (both == nullptr) return false;
    lat_reset(both);
    lat_merge(both, &report->lat[LAT_READ]);
    lat_merge(both, &report->lat[LAT_WRITE]);
    LatSummary s;
    lat_summarize(both, nullptr, &s);
    out[0] = s.mean_us;
    out[1] = lat_percentile_ns(both, 50.0) / 1000.0;
    out[2] = lat_percentile_ns(both, 99.0) / 1000.0;
    out[3] = s.max_us;
    std::free(both);
    return true;
}

void csv_result(const RunDescription *run) {
    if (g_out == nullptr) return;
    std::string tail = workload_fields(run);
    const IntervalSeries *series = run->intervals;
    for (int32_t i = 0; series != nullptr && i < series->count; i++) {
        const IntervalRow *r = &series->rows[i];
        Figures f{"interval",   r->warmup,
                  r->rank,      r->worker,
                  r->start_sec, r->end_sec,
                  r->requests,  r->bytes,
                  r->flushes,   r->rate,
                  r->has_lat,   {r->lat_mean_us, r->lat_p50_us, r->lat_p99_us, r->lat_max_us}};
        write_row(run->choice->unit, f, tail);
    }
    const IoRunReport *report = run->report;
    Figures f{};
    f.row = "summary";
    f.worker = -1;
    f.end_sec = run->params->time_sec;
    if (report != nullptr) {
        f.requests = (uint64_t)report->total.requests;
        f.bytes = report->total.bytes;
        f.flushes = (uint64_t)report->total.flushes;
    }
    f.rate = run->params->rate;
    f.has_lat = summary_latency(report, f.lat) ? 1 : 0;
    write_row(run->choice->unit, f, tail);
    bool failed = std::fflush(g_out) != 0 || std::ferror(g_out) != 0;
    if (!g_stdout) failed = std::fclose(g_out) != 0 || failed;
    g_out = nullptr;
    if (failed) fatal_hook("--csv %s: can't write the rows\n", opt_csv);
}

// A preset run: one row per test, named in the row column ("SEQ1M Q8T1"),
// its rate in MB/s for the sequential tests and in iops for the random ones,
// its latency over the test's direction with --lat.
void csv_preset(const PresetRun *run) {
    if (g_out == nullptr) return;
    for (int32_t i = 0; i < run->count; i++) {
        const PresetRow *r = &run->rows[i];
        const bool random = r->test.random != 0;
        Figures f{};
        f.row = r->test.name;
        f.worker = -1;
        f.end_sec = r->seconds;
        f.requests = r->requests;
        f.bytes = r->bytes;
        f.rate = random ? r->iops : r->mib_per_sec;
        if (r->has_lat) {
            f.has_lat = 1;
            f.lat[0] = r->lat.mean_us;
            for (int32_t k = 0; k < r->lat.points; k++) {
                if (r->lat.pct[k] == 50.0) f.lat[1] = r->lat.pct_us[k];
                if (r->lat.pct[k] == 99.0) f.lat[2] = r->lat.pct_us[k];
            }
            f.lat[3] = r->lat.max_us;
        }
        char tail[512];
        std::snprintf(tail, sizeof tail, "%s,%s,%llu,1,none,%s,%s", r->test.write ? "write" : "read",
                      random ? "random" : "sequential", (unsigned long long)r->test.block,
                      quoted(r->engine).c_str(), quoted(run->file).c_str());
        write_row(random ? "iops" : "MB/s", f, tail);
    }
    bool failed = std::fflush(g_out) != 0 || std::ferror(g_out) != 0;
    if (!g_stdout) failed = std::fclose(g_out) != 0 || failed;
    g_out = nullptr;
    if (failed) fatal_hook("--csv %s: can't write the rows\n", opt_csv);
}

}  // namespace

extern const Reporter csv_reporter = {
    .name = "csv",
    .begin = csv_begin,
    .error_line = csv_error_line,
    .debug_line = csv_debug_line,
    .wants_report = 1,
    .result = csv_result,
    .preset = csv_preset,
    .repetition = nullptr,
};
