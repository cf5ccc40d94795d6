// A preset's run: one ordinary measured run per test, through the routines
// a single test uses, on the file the first test prepared (the later tests
// find it at its size and keep it; -U deletes it at exit as usual).
#include <cstdint>

#include "harness/run_report.h"
#include "harness/test_params.h"
#include "io/io_aio.h"
#include "io/io_engine.h"
#include "test/measure.h"
#include "test/preset.h"
#include "test/run_choice.h"
#include "test/test_engine.h"

namespace {

constexpr int32_t kMostTests = 16;
constexpr double kMiB = 1048576.0;

PresetRow g_rows[kMostTests];

// The engine of the tests with more than one request in flight: the kernel
// queue --engine names, else the platform's first one.
const AioEngineOps *deep_engine(void) {
    const AioEngineOps *named = test_named_engine();
    return named != nullptr ? named : aio_engine_for(IO_TYPE_AIO, 0);
}

}  // namespace

int preset_run(TestParams *params, const IoParams *io, PresetRun *run) {
    *run = PresetRun{};
    run->name = opt_preset;
    run->file = io->file_name;
    run->range_bytes = io->range_limit;
    run->duration_sec = params->duration_sec;
    run->warmup_sec = io->warmup_sec;
    run->no_write_through = io->config.no_write_through;
    IoRunReport *report = io->report;
    run->latency = report->latency;
    run->rows = g_rows;
    int32_t count = 0;
    const PresetTest *tests = preset_tests(&count);
    for (int32_t i = 0; i < count && i < kMostTests; i++) {
        const PresetTest *t = &tests[i];
        RunOptions o = {};
        o.write = t->write;
        o.rand = t->random;
        o.iops = t->random;
        o.size = (int64_t)t->block;
        RunChoice choice;
        run_choose(&o, &choice);

        // A single request in flight runs synchronously, as an application
        // reads and writes; deeper queues on the kernel queue engine.
        IoParams test_io = *io;
        bool deep = t->queue > 1;
        test_io.config.kind = choice.kind;
        test_io.config.sync_every_bytes = 0;
        test_io.config.io_type = deep ? IO_TYPE_AIO : IO_TYPE_PREAD;
        test_io.config.aio_queue = deep ? t->queue : 0;
        test_io.config.aio_threads = 0;
        test_io.config.engine_ops = deep ? test_named_engine() : nullptr;
        int rc = choice.routine == RUN_IOPS ? run_iops(params, &test_io, choice.block, choice.kind)
                                            : run_mbps(params, &test_io, choice.block, choice.kind);
        if (rc != 0) return rc;

        PresetRow *row = &g_rows[i];
        *row = PresetRow{};
        row->test = *t;
        row->engine = deep ? aio_engine_ran(deep_engine())->label : aio_engine_sync.label;
        row->seconds = params->time_sec;
        row->requests = (uint64_t)(uint32_t)report->total.requests;
        row->bytes = report->total.bytes;
        row->mib_per_sec = row->seconds > 0 ? (double)row->bytes / (double)kMiB / row->seconds : 0;
        row->iops = row->seconds > 0 ? (double)row->requests / row->seconds : 0;
        if (report->latency) {
            row->has_lat = 1;
            lat_summarize(&report->lat[t->write ? LAT_WRITE : LAT_READ], nullptr, &row->lat);
        }
        run->count = i + 1;
    }
    run->machine = &params->machine;
    return 0;
}
