// The I/O test's body: engines, volume flushes, warm-up and measured phase.
#include <cstdlib>
#include <cstring>

#include "harness/diag.h"
#include "harness/progress.h"
#include "harness/run_report.h"
#include "harness/runner.h"
#include "harness/test_params.h"
#include "harness/worker.h"
#include "io/io_engine.h"
#include "os/os.h"
#include "sysinfo/sysinfo.h"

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
        if (lat != nullptr) {
            lat_reset(&lat[LAT_READ]);
            lat_reset(&lat[LAT_WRITE]);
        }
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
    lat_reset(&report->lat[LAT_READ]);
    lat_reset(&report->lat[LAT_WRITE]);
    for (int32_t i = 0; i < engines->count; i++) {
        const IoEngine *e = &engines->engines[i];
        IoWorkerCount *w = &report->per_worker[i];
        w->bytes = e->bytes - before[i].bytes;
        w->requests = (int32_t)((uint32_t)e->reqs_issued - (uint32_t)before[i].requests);
        w->flushes = (int32_t)((uint32_t)e->syncs - (uint32_t)before[i].flushes);
        report->total.bytes += w->bytes;
        report->total.requests += w->requests;
        report->total.flushes += w->flushes;
        if (e->lat != nullptr) {
            lat_merge(&report->lat[LAT_READ], &e->lat[LAT_READ]);
            lat_merge(&report->lat[LAT_WRITE], &e->lat[LAT_WRITE]);
        }
    }
    return 0;
}

static int test_body(TestParams *params, const IoParams *io, uint64_t block_size, int32_t kind,
                     int32_t sync_mode, uint64_t *bytes_out, int32_t *requests_out,
                     int32_t *flushes_out) {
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

    // Two histograms per engine when requests are timed; the counts at the start
    // of the measured phase, for the per-worker figures.
    IoRunReport *report = io->report;
    LatHist *hists = nullptr;
    IoWorkerCount *before = nullptr;
    if (report != nullptr) {
        before = (IoWorkerCount *)std::calloc((size_t)engines.count, sizeof(IoWorkerCount));
        if (report->latency)
            hists = (LatHist *)std::malloc(sizeof(LatHist) * 2 * (size_t)engines.count);
        if (before == nullptr || (report->latency && hists == nullptr)) {
            std::free(before);
            std::free(hists);
            io_engines_destroy(&engines);
            return IO_ERR_NOMEM;
        }
        for (int32_t i = 0; hists != nullptr && i < engines.count; i++)
            engines.engines[i].lat = &hists[2 * i];
        lat_clear(&engines);
    }

    Workload workload{};
    workload.body = config.verify ? io_worker_verify : io_body;
    workload.context = &engines;
    workload.loop_modes = LOOP_PER_WORKER;

    uint64_t warm_bytes = 0;
    int32_t warm_reqs = 0;
    int32_t warm_syncs = 0;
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
        progress_phase(PROGRESS_WARMUP, warm.duration_sec, 0, &engines);
        int warm_rc = run_phase(&warm, &workload);
        progress_phase(PROGRESS_IDLE, 0, 0, nullptr);
        sysinfo_free(&warm.machine);
        if (warm_rc != 0) {
            io_engines_destroy(&engines);
            std::free(before);
            std::free(hists);
            return -1;
        }
        // A request that failed in the warm-up fails the run as well.
        if ((rc = io_engines_failed(&engines)) != 0) {
            io_engines_destroy(&engines);
            std::free(before);
            std::free(hists);
            return rc;
        }
        // The measured phase gets the whole limit again.
        if (io->max_reqs != 0) io_engines_restart_count(&engines);
        io_engines_totals(&engines, &warm_bytes, &warm_reqs, &warm_syncs);
        for (int32_t i = 0; before != nullptr && i < engines.count; i++) {
            before[i].bytes = engines.engines[i].bytes;
            before[i].requests = engines.engines[i].reqs_issued;
            before[i].flushes = engines.engines[i].syncs;
        }
        if (hists != nullptr) lat_clear(&engines);
    }

    log_debug(params, "starting test...\n");
    // A request-limited run has no deadline: it shows its requests of the limit.
    if (params->loops != 0)
        progress_phase(PROGRESS_MEASURE, 0, io->max_reqs, &engines);
    else
        progress_phase(PROGRESS_MEASURE, params->duration_sec, 0, &engines);
    int phase_rc = run_phase(params, &workload);
    progress_phase(PROGRESS_IDLE, 0, 0, nullptr);
    if (phase_rc != 0) {
        io_engines_destroy(&engines);
        std::free(before);
        std::free(hists);
        return -1;
    }
    log_debug(params, "test complete\n");
    // Counts of a phase in which a request failed are no measurement: the
    // run fails with that request's code, after its error line.
    if ((rc = io_engines_failed(&engines)) == 0) rc = io_engines_verify(&engines);
    if (rc != 0) {
        io_engines_destroy(&engines);
        std::free(before);
        std::free(hists);
        return rc;
    }
    if (report != nullptr) {
        rc = report_fill(report, &engines, before);
        std::free(before);
        if (rc != 0) {
            io_engines_destroy(&engines);
            std::free(hists);
            log_error(params, "can't allocate the run report\n");
            return rc;
        }
    }

    uint64_t bytes = 0;
    int32_t reqs = 0;
    int32_t syncs = 0;
    io_engines_totals(&engines, &bytes, &reqs, &syncs);
    *bytes_out = bytes - warm_bytes;
    *requests_out = (int32_t)((uint32_t)reqs - (uint32_t)warm_reqs);
    *flushes_out = (int32_t)((uint32_t)syncs - (uint32_t)warm_syncs);
    if (runner_hooks.measured != nullptr &&
        runner_hooks.measured(params, bytes_out, requests_out, flushes_out, report) != 0) {
        io_engines_destroy(&engines);
        std::free(hists);
        return -1;
    }

    if (!io->no_sync) os_sync_all_volumes();
    io_engines_destroy(&engines);
    std::free(hists);
    return 0;
}

int io_test_body(TestParams *params, const IoParams *io, uint64_t block_size, int32_t kind,
                 int32_t sync_mode, uint64_t *bytes_out, int32_t *requests_out,
                 int32_t *flushes_out) {
    // The progress line covers the file preparation and both phases and is
    // erased before any result is printed.
    progress_start();
    int rc =
        test_body(params, io, block_size, kind, sync_mode, bytes_out, requests_out, flushes_out);
    progress_stop();
    return rc;
}
