// The I/O test's body: engines, volume flushes, warm-up and measured phase
// (repeated when asked).
#include <cstdlib>
#include <new>
#include <cstring>

#include "harness/diag.h"
#include "harness/interval_timer.h"
#include "harness/progress.h"
#include "harness/run_report.h"
#include "harness/runner.h"
#include "harness/test_params.h"
#include "harness/worker.h"
#include "io/io_engine.h"
#include "os/os.h"
#include "sysinfo/sysinfo.h"

int (*runner_repetition)(TestParams *params, int32_t index, uint64_t bytes, int32_t requests,
                         int32_t flushes, IoRunReport *report);

[[gnu::hot]] static int io_body(WorkerSlot *slot) {
    return io_worker(slot);
}

void run_report_free(IoRunReport *report) {
    std::free(report->per_worker);
    report->per_worker = nullptr;
    report->workers = 0;
}

// Empties the engines' latency histograms (before the measured phase).
static void lat_clear(IoEngineArray *engines) {
    for (int32_t i = 0; i < engines->count; i++) {
        LatHist *lat = engines->engines[i].lat;
        LatHist *svc = engines->engines[i].svc;
        if (svc != nullptr) {
            lat_reset(&svc[LAT_READ]);
            lat_reset(&svc[LAT_WRITE]);
        }
        if (lat != nullptr)
            for (int32_t k = 0; k < LAT_KINDS; k++) lat_reset(&lat[k]);
    }
}

// Per-worker counts of the measured phase (the counts at its start taken
// off) and the merged histograms. 0, or IO_ERR_NOMEM.
static int report_fill(IoRunReport *report, IoEngineArray *engines, const IoWorkerCount *before) {
    run_report_free(report);
    report->per_worker =
        (IoWorkerCount *)std::calloc((size_t)engines->count, sizeof(IoWorkerCount));
    if (report->per_worker == nullptr) return IO_ERR_NOMEM;
    report->workers = engines->count;
    report->total = IoWorkerCount{};
    for (int32_t k = 0; k < LAT_KINDS; k++) lat_reset(&report->lat[k]);
    lat_reset(&report->svc[LAT_READ]);
    lat_reset(&report->svc[LAT_WRITE]);
    report->behind_sec = 0;
    for (int32_t i = 0; i < engines->count; i++) {
        const IoEngine *e = &engines->engines[i];
        IoWorkerCount *w = &report->per_worker[i];
        w->bytes = e->bytes - before[i].bytes;
        w->requests = (int32_t)((uint32_t)e->reqs_issued - (uint32_t)before[i].requests);
        w->flushes = (int32_t)((uint32_t)e->syncs - (uint32_t)before[i].flushes);
        report->total.bytes += w->bytes;
        report->total.requests += w->requests;
        report->total.flushes += w->flushes;
        w->write_bytes = e->mix_write_bytes - before[i].write_bytes;
        w->writes = (int32_t)((uint32_t)e->mix_writes - (uint32_t)before[i].writes);
        report->total.write_bytes += w->write_bytes;
        report->total.writes += w->writes;
        if ((double)e->pace_behind_ns / 1e9 > report->behind_sec)
            report->behind_sec = (double)e->pace_behind_ns / 1e9;
        if (e->svc != nullptr) {
            lat_merge(&report->svc[LAT_READ], &e->svc[LAT_READ]);
            lat_merge(&report->svc[LAT_WRITE], &e->svc[LAT_WRITE]);
        }
        if (e->lat != nullptr)
            for (int32_t k = 0; k < LAT_KINDS; k++) lat_merge(&report->lat[k], &e->lat[k]);
    }
    return 0;
}

// Releases what the body made and returns rc.
static int body_end(IoEngineArray *engines, IoWorkerCount *before, LatHist *hists, int rc) {
    io_engines_destroy(engines);
    std::free(before);
    std::free(hists);
    return rc;
}

// Where the next measured phase starts counting: the request limit handed
// out afresh, the engines' counts taken as its start (in total and, for the
// report, per engine) and the histograms emptied.
static void phase_restart(IoEngineArray *engines, const IoParams *io, IoWorkerCount *before,
                          LatHist *hists, IoWorkerCount *base) {
    if (io->max_reqs != 0) io_engines_restart_count(engines);
    io_engines_totals(engines, &base->bytes, &base->requests, &base->flushes);
    for (int32_t i = 0; before != nullptr && i < engines->count; i++) {
        before[i].bytes = engines->engines[i].bytes;
        before[i].requests = engines->engines[i].reqs_issued;
        before[i].flushes = engines->engines[i].syncs;
        before[i].write_bytes = engines->engines[i].mix_write_bytes;
        before[i].writes = engines->engines[i].mix_writes;
    }
    if (hists != nullptr) lat_clear(engines);
}

// One measured phase: its totals from `base` on (and the report, when asked
// for), after the launcher's measured hook. 0, or -1 or the failed request's
// code.
static int measured_phase(TestParams *params, const IoParams *io, IoEngineArray *engines,
                          Workload *workload, const IoWorkerCount *before,
                          const IoWorkerCount *base, uint64_t *bytes_out, int32_t *requests_out,
                          int32_t *flushes_out, IntervalTimer *timer) {
    log_debug(params, "starting test...\n");
    if (timer != nullptr) timer->warmup = 0;
    // A request-limited run has no deadline: it shows its requests of the limit.
    if (params->loops != 0)
        progress_phase(PROGRESS_MEASURE, 0, io->max_reqs, engines);
    else
        progress_phase(PROGRESS_MEASURE, params->duration_sec, 0, engines);
    int phase_rc = run_phase(params, workload);
    progress_phase(PROGRESS_IDLE, 0, 0, nullptr);
    if (phase_rc != 0) return -1;
    log_debug(params, "test complete\n");
    // Counts of a phase in which a request failed are no measurement: the
    // run fails with that request's code, after its error line.
    int rc = io_engines_failed(engines);
    if (rc == 0) rc = io_engines_verify(engines);
    if (rc != 0) return rc;
    if (timer != nullptr && timer->series->lost) {
        log_error(params, "can't allocate the interval rows\n");
        return IO_ERR_NOMEM;
    }
    IoRunReport *report = io->report;
    if (report != nullptr && (rc = report_fill(report, engines, before)) != 0) {
        log_error(params, "can't allocate the run report\n");
        return rc;
    }

    uint64_t bytes = 0;
    int32_t reqs = 0;
    int32_t syncs = 0;
    io_engines_totals(engines, &bytes, &reqs, &syncs);
    *bytes_out = bytes - base->bytes;
    *requests_out = (int32_t)((uint32_t)reqs - (uint32_t)base->requests);
    *flushes_out = (int32_t)((uint32_t)syncs - (uint32_t)base->flushes);
    if (runner_hooks.measured != nullptr &&
        runner_hooks.measured(params, bytes_out, requests_out, flushes_out, report,
                              timer != nullptr ? timer->series : nullptr) != 0)
        return -1;
    return 0;
}

static int test_body(TestParams *params, const IoParams *io, uint64_t block_size, IoKind kind,
                     IoSyncMode sync_mode, uint64_t *bytes_out, int32_t *requests_out,
                     int32_t *flushes_out, IntervalTimer *timer) {
    IoEngineConfig config = io->config;
    config.file_name = io->file_name;
    config.total_size = io->range_limit;
    config.range_end = io->range_limit;
    config.kind = kind;
    config.sync_mode = sync_mode;
    config.verbosity = params->verbosity;
    config.block_size = block_size;
    config.kick_bytes = io->kick_bytes;
    config.data_pattern = io->data_pattern;
    config.read_ahead = io->read_ahead != 0 ? 1 : 0;
    config.shared = 1;
    config.busy_every = 1;
    config.min_seek = 0x100000;
    config.create_mode = IO_CREATE_GROW;
    config.remove_mode = IO_REMOVE_NONE;
    config.mem_pressure = io->mem_pressure;
    config.dull = io->dull;
    config.error_out = params->error_sink;
    config.debug_out = params->debug_sink;
    config.max_reqs = io->max_reqs;
    config.req_delay_ms = io->req_delay_ms;

    if (runner_hooks.before_prepare != nullptr && runner_hooks.before_prepare(params, &config) != 0)
        return -1;

    log_debug(params, "preparing %d I/O engines...\n", io->engine_count);
    IoEngineArray engines{};
    int rc = io_engines_create(io->engine_count, io->file_count, &config, &engines);
    if (rc == 0) {
        rc = io_engines_ready(&engines);
        if (rc != 0) io_engines_destroy(&engines);
    }
    if (rc == 0 && !io->no_sync) {
        log_debug(params, "syncing caches and flushing fs journal...\n");
        os_sync_all_volumes();
    }
    if (runner_hooks.after_prepare != nullptr && runner_hooks.after_prepare(params, rc) != 0) {
        if (rc == 0) io_engines_destroy(&engines);
        return rc != 0 ? rc : -1;
    }
    if (rc != 0) return rc;

    // LAT_KINDS histograms per engine when requests are timed; the counts at the start
    // of the measured phase, for the per-worker figures.
    IoRunReport *report = io->report;
    LatHist *hists = nullptr;
    IoWorkerCount *before = nullptr;
    if (report != nullptr) {
        before = (IoWorkerCount *)std::calloc((size_t)engines.count, sizeof(IoWorkerCount));
        // A paced run's service times take two more per engine.
        const size_t per = LAT_KINDS + (config.pace_period_ns ? 2 : 0);
        if (report->latency)
            hists = (LatHist *)std::malloc(sizeof(LatHist) * per * (size_t)engines.count);
        if (before == nullptr || (report->latency && hists == nullptr)) {
            std::free(before);
            std::free(hists);
            io_engines_destroy(&engines);
            return IO_ERR_NOMEM;
        }
        for (int32_t i = 0; hists != nullptr && i < engines.count; i++) {
            engines.engines[i].lat = &hists[per * (size_t)i];
            if (config.pace_period_ns) engines.engines[i].svc = &hists[per * (size_t)i + LAT_KINDS];
        }
        lat_clear(&engines);
    }

    Workload workload{};
    workload.body = config.verify ? io_worker_verify : io_body;
    workload.context = &engines;
    workload.loop_modes = LOOP_PER_WORKER;
    if (timer != nullptr) {
        timer->engines = &engines;
        workload.phase_began = interval_timer_begin;
        workload.phase_ended = interval_timer_end;
        workload.observer = timer;
    }

    // The engines' counts where the measured phase starts: after a warm-up,
    // and again before each repetition of the phase.
    IoWorkerCount base{};
    if (io->warmup_sec > 0) {
        log_debug(params, "warming up for %d sec...\n", io->warmup_sec);
        // The warm-up works on a copy; with a loop count it runs by loops too.
        // A request limit bounds the measured phase only: the warm-up then runs
        // by time, ending early once an engine has handed out its share.
        TestParams warm;
        std::memcpy(&warm, params, sizeof(warm));
        std::memset(&warm.machine, 0, sizeof(warm.machine));
        warm.duration_sec = io->warmup_sec;
        if (io->max_reqs != 0) warm.loops = 0;
        if (timer != nullptr) timer->warmup = 1;
        progress_phase(PROGRESS_WARMUP, warm.duration_sec, 0, &engines);
        int warm_rc = run_phase(&warm, &workload);
        progress_phase(PROGRESS_IDLE, 0, 0, nullptr);
        sysinfo_free(&warm.machine);
        if (warm_rc != 0) return body_end(&engines, before, hists, -1);
        // A request that failed in the warm-up fails the run as well.
        if ((rc = io_engines_failed(&engines)) != 0) return body_end(&engines, before, hists, rc);
        phase_restart(&engines, io, before, hists, &base);
    }

    int32_t phases = io->repeat > 1 ? io->repeat : 1;
    for (int32_t phase = 0; phase < phases; phase++) {
        if (phase != 0) {
            phase_restart(&engines, io, before, hists, &base);
            params->wall_time_sec = 0.0f;
        }
        rc = measured_phase(params, io, &engines, &workload, before, &base, bytes_out, requests_out,
                            flushes_out, timer);
        if (rc != 0) return body_end(&engines, before, hists, rc);
        if (io->repeat > 0 && runner_repetition != nullptr) {
            // The repetition's lines go out between phases: the progress line
            // is erased for them and drawn again for the next phase.
            progress_stop();
            rc = runner_repetition(params, phase, *bytes_out, *requests_out, *flushes_out, report);
            if (rc != 0) return body_end(&engines, before, hists, -1);
            if (phase + 1 < phases) progress_start();
        }
    }

    if (!io->no_sync) os_sync_all_volumes();
    return body_end(&engines, before, hists, 0);
}

int io_test_body(TestParams *params, const IoParams *io, uint64_t block_size, IoKind kind,
                 IoSyncMode sync_mode, uint64_t *bytes_out, int32_t *requests_out,
                 int32_t *flushes_out) {
    // The progress line covers the file preparation and both phases and is
    // erased before any result is printed.
    progress_start();
    // The timer lives for both phases; a series asked for is filled afresh.
    IntervalTimer *timer = nullptr;
    if (io->intervals != nullptr && io->intervals->interval_ms > 0) {
        interval_series_free(io->intervals);
        timer = new (std::nothrow) IntervalTimer{};
        if (timer == nullptr) {
            progress_stop();
            return IO_ERR_NOMEM;
        }
        timer->series = io->intervals;
    }
    int rc = test_body(params, io, block_size, kind, sync_mode, bytes_out, requests_out,
                       flushes_out, timer);
    if (timer != nullptr) {
        interval_timer_free(timer);
        delete timer;
    }
    progress_stop();
    return rc;
}
