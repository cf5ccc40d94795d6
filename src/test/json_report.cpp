// --json: the run as one JSON document on standard output instead of the
// result line. The banner, debug and error lines then go to standard error;
// error lines are also kept for the document of a failed run, which a fatal
// error prints (its error lines and exit status) before it goes on to the
// fatal path that was set before (the usual message and exit).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "harness/fatal.h"
#include "harness/header.h"
#include "harness/result.h"
#include "os/os.h"
#include "sysinfo/pdh.h"
#include "io/io_aio.h"
#include "test/reporter.h"
#include "test/test_engine.h"
#include "test/test_options.h"

using nlohmann::ordered_json;

namespace {

std::mutex g_lock;                       // guards g_errors
std::vector<std::string> g_errors;       // error lines of the run, in order
std::vector<std::string> g_args;         // the command line without the program
FatalHook g_next_fatal = harness_fatal;  // the fatal path before json_begin

std::string trimmed(const char *text) {
    std::string s = text != nullptr ? text : "";
    while (!s.empty() && (s.front() == '\n' || s.front() == ' ')) s.erase(s.begin());
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The workload as the run's records define it, every figure with its unit
// in the key.
ordered_json workload(const RunDescription *run) {
    const RunChoice *c = run->choice;
    const IoParams *io = run->io;
    const IoEngineConfig *e = &io->config;
    ordered_json w;
    w["file"] = io->file_name != nullptr ? io->file_name : "";
    w["files"] = io->file_count;
    w["workers"] = run->params->workers;
    w["range_bytes"] = run->range_bytes;
    w["block_bytes"] = c->block;
    w["direction"] = run_choice_writes(c) ? "write" : "read";
    w["order"] = run_choice_random(c) ? "random" : "sequential";
    w["cache"] = e->cache_mode == IO_CACHE_ALL ? "cached" : "uncached";
    w["flush"] = run_choice_flush_name(c);
    if (c->flush_mode != IO_SYNC_NONE)
        w["writes_per_flush"] = (uint64_t)(c->sync_every_bytes / c->block);
    // The record of the engine that ran (a kernel queue's fallback included).
    const AioEngineOps *engine = aio_engine_ran(test_engine());
    w["engine"] = engine->label;
    if (e->aio_threads != 0) w["engine_threads"] = e->aio_threads;
    if (engine->init != nullptr) w["queue_depth"] = test_queue_depth();
    w["duration_sec"] = io->max_reqs != 0 ? 0 : run->params->duration_sec;
    w["warmup_sec"] = io->warmup_sec;
    w["request_limit"] = io->max_reqs;
    w["offset_step_bytes"] = e->offset_step;
    w["cpu_mask"] = run->params->cpu_mask;
    w["unit"] = c->unit;
    if (run->intervals != nullptr) w["interval_ms"] = run->intervals->interval_ms;
    return w;
}

ordered_json summary_json(const LatSummary &s) {
    ordered_json d;
    d["requests"] = s.count;
    d["min_us"] = s.min_us;
    d["mean_us"] = s.mean_us;
    d["p50_us"] = s.p50_us;
    d["p90_us"] = s.p90_us;
    d["p99_us"] = s.p99_us;
    d["p99.9_us"] = s.p999_us;
    d["p99.99_us"] = s.p9999_us;
    d["max_us"] = s.max_us;
    return d;
}

ordered_json lat_json(const LatHist *h) {
    LatSummary s;
    lat_summarize(h, &s);
    return summary_json(s);
}

// Requests, bytes and flushes per second, and the rate in the run's unit.
void rates_json(ordered_json *r, double secs, int64_t requests, uint64_t bytes, int64_t flushes) {
    (*r)["iops"] = secs > 0 ? (double)requests / secs : 0.0;
    (*r)["mib_per_sec"] = secs > 0 ? (double)bytes / 1048576.0 / secs : 0.0;
    (*r)["mb_per_sec"] = secs > 0 ? (double)bytes / 1e6 / secs : 0.0;
    (*r)["flushes_per_sec"] = secs > 0 ? (double)flushes / secs : 0.0;
}

// Every part with its own totals and rates, in the result's words.
ordered_json parts_json(const IoRunReport *report, const RunChoice *c) {
    ordered_json parts = ordered_json::array();
    for (int32_t i = 0; i < report->part_count; i++) {
        const RunPart *p = &report->parts[i];
        ordered_json r;
        r["rank"] = p->rank;
        r["host"] = p->host != nullptr ? p->host : "";
        r["workers"] = p->workers;
        r["seconds"] = p->seconds;
        if (p->wall_seconds != 0.0) r["wall_seconds"] = p->wall_seconds;
        r["requests"] = p->requests;
        r["bytes"] = p->bytes;
        r["flushes"] = p->flushes;
        rates_json(&r, p->seconds, p->requests, p->bytes, p->flushes);
        r["rate"] = c->routine == RUN_SYNCS  ? r["flushes_per_sec"]
                    : c->routine == RUN_IOPS ? r["iops"]
                                             : r["mib_per_sec"];
        if (p->lat[LAT_READ].count != 0 || p->lat[LAT_WRITE].count != 0) {
            ordered_json lat;
            if (p->lat[LAT_READ].count != 0) lat["read"] = summary_json(p->lat[LAT_READ]);
            if (p->lat[LAT_WRITE].count != 0) lat["write"] = summary_json(p->lat[LAT_WRITE]);
            r["latency"] = lat;
        }
        parts.push_back(r);
    }
    return parts;
}

// What each interval did, in time order: the sum over the workers first,
// then (with --interval-workers) each worker's row.
ordered_json intervals_json(const IntervalSeries *series) {
    ordered_json rows = ordered_json::array();
    for (int32_t i = 0; i < series->count; i++) {
        const IntervalRow *r = &series->rows[i];
        ordered_json row;
        row["phase"] = r->warmup ? "warmup" : "measure";
        row["rank"] = r->rank;
        if (r->worker >= 0)
            row["worker"] = r->worker;
        else
            row["worker"] = "all";
        row["start_sec"] = r->start_sec;
        row["end_sec"] = r->end_sec;
        row["requests"] = r->requests;
        row["bytes"] = r->bytes;
        row["flushes"] = r->flushes;
        row["rate"] = r->rate;
        if (r->has_lat) {
            ordered_json lat;
            lat["mean_us"] = r->lat_mean_us;
            lat["p50_us"] = r->lat_p50_us;
            lat["p99_us"] = r->lat_p99_us;
            lat["max_us"] = r->lat_max_us;
            row["latency"] = lat;
        }
        rows.push_back(row);
    }
    return rows;
}

// The counters of the wide output, under the names of its "ru" fields.
ordered_json wide_json(const TestParams *p) {
    const PdhUsage *u = &p->counters_usage;
    const double mib = 1.0 / 1048576.0;
    double secs = p->time_sec;
    ordered_json w;
    w["pid"] = (int)os_getpid();
    w["time_error_pct"] = p->time_error_pct;
    w["cpu_user_pct"] = u->cpu[PDH_CPU_USER];
    w["cpu_privileged_pct"] = u->cpu[PDH_CPU_PRIV];
    w["cpu_softirq_pct"] = u->cpu[PDH_CPU_SOFT];
    w["cpu_idle_pct"] = u->cpu[PDH_CPU_IDLE];
    w["disk_reads"] = u->disk_totals[PDH_DT_READS];
    w["disk_read_mib"] = (double)u->disk_totals[PDH_DT_READ_BYTES] * mib;
    w["disk_reads_per_sec"] = u->disk[PDH_DISK_READS];
    w["disk_read_mib_per_sec"] = u->disk[PDH_DISK_READ_BYTES] * mib;
    w["disk_writes"] = u->disk_totals[PDH_DT_WRITES];
    w["disk_write_mib"] = (double)u->disk_totals[PDH_DT_WRITE_BYTES] * mib;
    w["disk_writes_per_sec"] = u->disk[PDH_DISK_WRITES];
    w["disk_write_mib_per_sec"] = u->disk[PDH_DISK_WRITE_BYTES] * mib;
    w["context_switches_per_sec"] = secs > 0 ? (double)u->os[PDH_OS_CSW] / secs : 0.0;
    w["threads_per_sec"] = secs > 0 ? (double)(int64_t)u->os[PDH_OS_THR_DELTA] / secs : 0.0;
    return w;
}

ordered_json machine_json(const MachineInfo *m) {
    ordered_json j;
    j["host"] = m->host_name != nullptr ? m->host_name : "";
    j["os"] = m->os_description != nullptr ? m->os_description : "";
    j["cpu"] = m->cpu_name != nullptr ? m->cpu_name : "";
    j["cpus"] = m->cpu_count;
    j["packages"] = m->packages;
    j["cores_per_package"] = m->cores_per_package;
    j["threads_per_core"] = m->threads_per_core;
    j["memory_mib"] = m->memory_mb;
    j["numa_nodes"] = m->numa_nodes;
    j["environment"] = m->environment != nullptr ? m->environment : "";
    return j;
}

// The fields every document starts with.
ordered_json head() {
    ordered_json j;
    j["program"] = "diskpulse";
    j["version"] = HARNESS_VERSION;
    j["command_line"] = g_args;
    return j;
}

void emit(const ordered_json &j) {
    // Invalid UTF-8 in a file name or an error text is replaced, not thrown.
    std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

[[noreturn]] void json_fatal(const char *format, ...) DP_NORETURN_PTR DP_PRINTF(1, 2);

void json_fatal(const char *format, ...) {
    int code = os_get_errno();
    char message[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    ordered_json j = head();
    j["status"] = (int)HARNESS_EXIT_FATAL;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        std::vector<std::string> errors = g_errors;
        errors.push_back(trimmed(message));
        j["errors"] = errors;
    }
    emit(j);
    // The usual message and status on standard error.
    os_set_errno(code);
    g_next_fatal("%s", message);
}

void json_begin(int argc, char **argv) {
    g_args.assign(argv + 1, argv + argc);
    g_next_fatal = fatal_hook;
    fatal_hook = json_fatal;
}

// Both write to standard error; the error line is also kept.
// Thread safety: callable from any thread.
void json_error_line(const char *text) {
    std::string line = trimmed(text);
    std::fprintf(stderr, "error: %s\n", line.c_str());
    std::lock_guard<std::mutex> hold(g_lock);
    g_errors.push_back(line);
}

void json_debug_line(const char *text) {
    std::fputs(text, stderr);
    size_t n = std::string(text).size();
    if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stderr);
}

// The document of a successful run; `line` is the result line the run
// would have printed without --json.
void json_document(const RunDescription *run, const char *line) {
    const TestParams *params = run->params;
    const RunChoice *choice = run->choice;
    const IoRunReport *report = run->report;
    ordered_json j = head();
    if (opt_label != nullptr) j["label"] = opt_label;
    j["workload"] = workload(run);
    double secs = params->time_sec;
    const IoWorkerCount *t = &report->total;
    ordered_json r;
    r["seconds"] = secs;
    if (params->wall_time_sec != 0.0f) r["wall_seconds"] = params->wall_time_sec;
    r["requests"] = t->requests;
    r["bytes"] = t->bytes;
    r["flushes"] = t->flushes;
    rates_json(&r, secs, t->requests, t->bytes, t->flushes);
    r["rate"] = params->rate;
    r["unit"] = choice->unit;
    r["result_line"] = line;
    j["result"] = r;
    ordered_json workers = ordered_json::array();
    for (int32_t i = 0; i < report->workers; i++) {
        ordered_json w;
        w["requests"] = report->per_worker[i].requests;
        w["bytes"] = report->per_worker[i].bytes;
        w["flushes"] = report->per_worker[i].flushes;
        workers.push_back(w);
    }
    j["workers"] = workers;
    if (params->counter_groups != 0) j["wide"] = wide_json(params);
    if (report->latency) {
        ordered_json lat;
        if (report->lat[LAT_READ].count != 0) lat["read"] = lat_json(&report->lat[LAT_READ]);
        if (report->lat[LAT_WRITE].count != 0) lat["write"] = lat_json(&report->lat[LAT_WRITE]);
        j["latency"] = lat;
    }
    if (run->intervals != nullptr) j["intervals"] = intervals_json(run->intervals);
    if (report->part_count != 0) {
        j["start_spread_sec"] = report->start_spread_sec;
        if (report->warm_spread_sec >= 0) j["warmup_start_spread_sec"] = report->warm_spread_sec;
        j["ranks"] = parts_json(report, choice);
    }
    j["machine"] = machine_json(&params->machine);
    j["status"] = 0;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        j["errors"] = g_errors;
    }
    emit(j);
}

void json_result(const RunDescription *run) {
    ResultText line{};
    result_build(&line, run->params, run->choice->unit);
    json_document(run, line.buffer != nullptr ? line.buffer : "");
    result_free(&line);
    send_result_notes(run->params, run->choice->unit);
}

}  // namespace

extern const Reporter json_reporter = {
    .name = "json",
    .begin = json_begin,
    .error_line = json_error_line,
    .debug_line = json_debug_line,
    .wants_report = 1,
    .result = json_result,
};
