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
#include "test/pace_note.h"
#include "test/repeat.h"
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
    w["direction"] = c->mix ? "mixed" : run_choice_writes(c) ? "write" : "read";
    if (c->mix) w["read_pct"] = c->mix_read_pct;
    if (c->rate_iops != 0) w["rate_iops"] = c->rate_iops;
    w["order"] = run_choice_random(c) ? "random" : "sequential";
    w["cache"] = e->cache_mode == IO_CACHE_ALL ? "cached" : "uncached";
    if (e->no_write_through && e->cache_mode != IO_CACHE_ALL) w["write_through"] = false;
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

// The figures of one direction; a percentile's key is its name in the
// latency line with "_us" ("p99.9_us").
ordered_json summary_json(const LatSummary &s) {
    ordered_json d;
    d["requests"] = s.count;
    d["min_us"] = s.min_us;
    d["mean_us"] = s.mean_us;
    d["stddev_us"] = s.stddev_us;
    for (int32_t i = 0; i < s.points; i++) {
        char label[32];
        lat_point_label(label, sizeof label, s.pct[i]);
        d[std::string("p") + label + "_us"] = s.pct_us[i];
    }
    d["max_us"] = s.max_us;
    return d;
}

// The figures and every bucket that holds a value: its bounds in
// nanoseconds (low included, high not) and its count.
ordered_json lat_json(const LatHist *h, const LatPoints *points) {
    LatSummary s;
    lat_summarize(h, points, &s);
    ordered_json d = summary_json(s);
    ordered_json buckets = ordered_json::array();
    for (uint32_t b = 0; b < (uint32_t)LAT_BUCKETS; b++) {
        if (h->buckets[b] == 0) continue;
        ordered_json bucket;
        bucket["low_ns"] = lat_bucket_low(b);
        bucket["high_ns"] = lat_bucket_high(b);
        bucket["count"] = h->buckets[b];
        buckets.push_back(bucket);
    }
    d["buckets"] = buckets;
    return d;
}

// The latency of the measured phase: each direction with requests, and in a
// flush mode the flushes apart.
ordered_json latency_json(const IoRunReport *report, const RunChoice *c) {
    ordered_json lat;
    const LatPoints *points = report->points;
    if (report->lat[LAT_READ].count != 0) lat["read"] = lat_json(&report->lat[LAT_READ], points);
    if (report->lat[LAT_WRITE].count != 0) lat["write"] = lat_json(&report->lat[LAT_WRITE], points);
    if (c->flush_mode != IO_SYNC_NONE) lat["flush"] = lat_json(&report->lat[LAT_FLUSH], points);
    return lat;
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
        if (p->lat[LAT_READ].count != 0 || p->lat[LAT_WRITE].count != 0 ||
            p->lat[LAT_FLUSH].count != 0) {
            ordered_json lat;
            if (p->lat[LAT_READ].count != 0) lat["read"] = summary_json(p->lat[LAT_READ]);
            if (p->lat[LAT_WRITE].count != 0) lat["write"] = summary_json(p->lat[LAT_WRITE]);
            if (p->lat[LAT_FLUSH].count != 0) lat["flush"] = summary_json(p->lat[LAT_FLUSH]);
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
    // Read before the document is written: writing it may leave a code of
    // its own (the C library's look at what standard output is).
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
    // The usual message and status on standard error, naming the code the
    // fatal path started with. Another hook before this one reads its own.
    if (g_next_fatal == (FatalHook)&harness_fatal) harness_fatal_code(code, "%s", message);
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

// The measured phase's totals and rates; `line` is the result line the run
// printed (or would have printed without --json).
ordered_json result_json(const RunDescription *run, const char *line) {
    const TestParams *params = run->params;
    double secs = params->time_sec;
    const IoWorkerCount *t = &run->report->total;
    ordered_json r;
    r["seconds"] = secs;
    if (params->wall_time_sec != 0.0f) r["wall_seconds"] = params->wall_time_sec;
    r["requests"] = t->requests;
    r["bytes"] = t->bytes;
    r["flushes"] = t->flushes;
    rates_json(&r, secs, t->requests, t->bytes, t->flushes);
    r["rate"] = params->rate;
    r["unit"] = run->choice->unit;
    r["result_line"] = line;
    const RunChoice *choice = run->choice;
    if (choice->mix) {
        // The reads are what the writes leave of the counts.
        ordered_json reads, writes;
        reads["requests"] = t->requests - t->writes;
        reads["bytes"] = t->bytes - t->write_bytes;
        writes["requests"] = t->writes;
        writes["bytes"] = t->write_bytes;
        r["reads"] = reads;
        r["writes"] = writes;
    }
    if (choice->rate_iops != 0) {
        ordered_json pace;
        pace["asked_iops"] = choice->rate_iops;
        pace["achieved_iops"] = pace_achieved_iops(run);
        pace["behind_sec"] = run->report->behind_sec;
        pace["kept"] = !pace_fell_behind(run);
        r["pace"] = pace;
    }
    return r;
}

ordered_json workers_json(const IoRunReport *report) {
    ordered_json workers = ordered_json::array();
    for (int32_t i = 0; i < report->workers; i++) {
        ordered_json w;
        w["requests"] = report->per_worker[i].requests;
        w["bytes"] = report->per_worker[i].bytes;
        w["flushes"] = report->per_worker[i].flushes;
        workers.push_back(w);
    }
    return workers;
}

// The repetitions of --repeat, as they ended.
ordered_json g_repetitions = ordered_json::array();

// The line of the repetitions' rates and the figures in it.
ordered_json repeat_json(const RepeatSummary *s, const char *unit) {
    char line[256];
    repeat_line_format(line, sizeof line, s, unit);
    ordered_json j;
    j["runs"] = s->runs;
    j["unit"] = unit;
    j["min"] = s->min;
    j["mean"] = s->mean;
    j["max"] = s->max;
    j["rsd_pct"] = s->rsd_pct;
    j["summary_line"] = line;
    return j;
}

// The document of a successful run; `line` is the result line the run
// would have printed without --json. After --repeat its result, workers and
// latency are those of the last repetition.
void json_document(const RunDescription *run, const char *line) {
    const TestParams *params = run->params;
    const RunChoice *choice = run->choice;
    const IoRunReport *report = run->report;
    ordered_json j = head();
    if (opt_label != nullptr) j["label"] = opt_label;
    j["workload"] = workload(run);
    j["result"] = result_json(run, line);
    j["workers"] = workers_json(report);
    if (params->counter_groups != 0) j["wide"] = wide_json(params);
    if (report->latency) {
        j["latency"] = latency_json(report, choice);
        if (choice->rate_iops != 0) {
            // Latency counts from each request's planned time; the service
            // time from its submission.
            ordered_json svc;
            const LatPoints *points = report->points;
            if (report->svc[LAT_READ].count != 0)
                svc["read"] = lat_json(&report->svc[LAT_READ], points);
            if (report->svc[LAT_WRITE].count != 0)
                svc["write"] = lat_json(&report->svc[LAT_WRITE], points);
            j["service_time"] = svc;
        }
    }
    if (run->repeat != nullptr) {
        j["repetitions"] = g_repetitions;
        j["repeat"] = repeat_json(run->repeat, choice->unit);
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
    // Each repetition sent its own.
    if (run->repeat == nullptr) send_result_notes(run->params, run->choice->unit);
}

// Each repetition: its result (with the line it would have printed), its
// workers and its latency, kept for the document.
void json_repetition(const RunDescription *run, int32_t index) {
    ResultText line{};
    result_build(&line, run->params, run->choice->unit);
    ordered_json r;
    r["run"] = index + 1;
    r["result"] = result_json(run, line.buffer != nullptr ? line.buffer : "");
    r["workers"] = workers_json(run->report);
    if (run->report->latency) r["latency"] = latency_json(run->report, run->choice);
    g_repetitions.push_back(r);
    result_free(&line);
    send_result_notes(run->params, run->choice->unit);
}

// A preset run: what the tests shared, then one entry per test.
void json_preset(const PresetRun *run) {
    ordered_json j = head();
    ordered_json w;
    w["preset"] = run->name;
    w["file"] = run->file != nullptr ? run->file : "";
    w["range_bytes"] = run->range_bytes;
    w["cache"] = "uncached";
    if (run->no_write_through) w["write_through"] = false;
    w["duration_sec"] = run->duration_sec;
    w["warmup_sec"] = run->warmup_sec;
    j["workload"] = w;
    ordered_json rows = ordered_json::array();
    for (int32_t i = 0; i < run->count; i++) {
        const PresetRow *p = &run->rows[i];
        ordered_json r;
        r["test"] = p->test.name;
        r["direction"] = p->test.write ? "write" : "read";
        r["order"] = p->test.random ? "random" : "sequential";
        r["block_bytes"] = p->test.block;
        r["queue_depth"] = p->test.queue;
        r["engine"] = p->engine;
        r["seconds"] = p->seconds;
        r["requests"] = p->requests;
        r["bytes"] = p->bytes;
        r["mib_per_sec"] = p->mib_per_sec;
        r["mb_per_sec"] = p->seconds > 0 ? (double)p->bytes / 1e6 / p->seconds : 0.0;
        r["iops"] = p->iops;
        if (p->has_lat) r["latency"] = summary_json(p->lat);
        rows.push_back(r);
    }
    j["preset"] = rows;
    if (run->machine != nullptr) j["machine"] = machine_json(run->machine);
    j["status"] = 0;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        j["errors"] = g_errors;
    }
    emit(j);
}

}  // namespace

extern const Reporter json_reporter = {
    .name = "json",
    .begin = json_begin,
    .error_line = json_error_line,
    .debug_line = json_debug_line,
    .wants_report = 1,
    .result = json_result,
    .preset = json_preset,
    .repetition = json_repetition,
};
