// Engine set-up: parameter check, creation of the engine array and the
// initialisation of one engine.
#include <cstdio>
#include <cstdlib>

#include "io/io.h"
#include "io/io_merge.h"
#include "io/io_scenario.h"
#include "io/io_verify.h"
#include "lib_undo/lib_undo.h"
#include "time/truetime.h"

os_mutex_t io_mutex = nullptr;
uint64_t io_time_base = 0;

int io_params_check(IoEngineConfig *c, int32_t n) {
    if (c->cache_mode != IO_CACHE_ALL) {
        const uint64_t mask = ~(uint64_t)0xFFF;
        c->block_size &= mask;
        c->extra_size &= mask;
        c->start_offset &= mask;
        c->offset_step &= mask;
    }
    if (c->block_size == 0)
        return io_error(c, IO_ERR_PARAM, "test block size if invalid or not specified");
    // A range that starts at or after its end has nothing to run.
    if (c->start_offset >= c->range_end && c->range_end != 0)
        return io_error(c, IO_ERR_PARAM, "start offset is beyond the end of the test range");

    uint64_t d = c->nfiles ? (uint64_t)c->nfiles : 1;
    uint64_t stride = (c->block_size + c->extra_size) * d * (uint64_t)(n > 0 ? n : 1);
    if (stride == 0 || stride / d / (uint64_t)(n > 0 ? n : 1) != c->block_size + c->extra_size)
        return io_error(c, IO_ERR_PARAM, "test block size if invalid or not specified");
    if (c->range_end > c->start_offset)
        c->range_end = c->start_offset + ((c->range_end - c->start_offset) / stride) * stride;
    if (c->start_offset != 0 && c->range_end <= c->start_offset)
        return io_error(c, IO_ERR_PARAM, "start offset is beyond the end of the test range");

    if (c->sync_every_bytes == 0 && c->sync_mode != IO_SYNC_NONE) c->sync_every_bytes = 1;
    if (!c->dull && io_kind_writes(c->kind) && c->sync_mode == IO_SYNC_NONE) {
        c->sync_mode = IO_SYNC_DATA;
        c->sync_every_bytes = c->range_end / d;
        if (c->sync_every_bytes == 0) c->sync_every_bytes = 1;
    }
    if (c->scenario_file) c->gz_level = 0;
    return 0;
}

// Engine i's share of a run's request limit: the limit spread over the n
// engines, the first ones taking one more each for the remainder; an engine
// whose share is nothing gets IO_REQS_NONE.
static int32_t share_of_requests(int32_t total, int32_t n, int32_t i) {
    if (total <= 0) return total;
    int32_t share = total / n + (i < total % n ? 1 : 0);
    return share != 0 ? share : IO_REQS_NONE;
}

// Refuses, with a line naming the range and the bytes it needs, a run whose
// request patterns and buffers do not fit in the memory the process can
// still take (an allocation the system grants but cannot back ends in the
// out-of-memory killer, long after the files were prepared).
static int memory_check(const IoEngineConfig *c, int32_t engines, uint64_t need) {
    const uint64_t avail = os_mm_available();
    if (avail == 0 || need <= avail) return 0;
    const double mib = 1048576.0;
    if (c->scenario_file)
        return io_error(c, IO_ERR_NOMEM,
                        "the replay of %s needs %llu bytes (%.1f MiB) for its requests and the "
                        "original bytes under its writes (%d cop%s), more than the %llu bytes "
                        "(%.1f MiB) available",
                        c->scenario_file, (unsigned long long)need, (double)need / mib,
                        (int)engines, engines == 1 ? "y" : "ies", (unsigned long long)avail,
                        (double)avail / mib);
    return io_error(c, IO_ERR_NOMEM,
                    "a range of %llu bytes (%.2f GiB) in %llu-byte blocks needs %llu bytes "
                    "(%.1f MiB) for its request patterns and buffers, more than the %llu "
                    "bytes (%.1f MiB) available",
                    (unsigned long long)c->range_end, (double)c->range_end / (mib * 1024.0),
                    (unsigned long long)c->block_size, (unsigned long long)need, (double)need / mib,
                    (unsigned long long)avail, (double)avail / mib);
}

int io_engines_create(int32_t n, int32_t files, const IoEngineConfig *tmpl, IoEngineArray *array) {
    array->count = 0;
    array->engines = nullptr;

    IoEngineConfig copy = *tmpl;
    int rc = io_params_check(&copy, n);
    if (rc) return rc;
    if (n <= 0) return io_error(tmpl, IO_ERR_INTERNAL, "number of IO engines is < 0");
    if (files < n)
        return io_error(tmpl, IO_ERR_INTERNAL, "number of total parts < number of IO engines");
    rc = io_names_check(tmpl, (files / n) * n);
    if (rc) return rc;
    // Every engine's start must lie inside its range, and the patterns and
    // buffers of all engines must fit in memory; refuse before any engine
    // touches a file.
    // Engine 0 comes last, where its own start would have found a fault.
    uint64_t need = 0;
    for (int32_t k = 1; k <= n; k++) {
        const int32_t i = k % n;
        IoEngineConfig c = *tmpl;
        c.start_offset = tmpl->start_offset + (uint64_t)i * tmpl->offset_step;
        c.range_end = tmpl->range_end / (uint64_t)n;
        c.nfiles = files / n;
        rc = io_params_check(&c, 1);
        if (rc) return rc;
        uint64_t one = c.scenario_file ? 0 : io_pattern_need(&c);
        need = one > UINT64_MAX - need ? UINT64_MAX : need + one;
    }
    if (tmpl->scenario_file) {
        // Every engine loads the recording for its own files: one scan,
        // counted once per engine, which also refuses a recording that no
        // engine could load.
        IoEngineConfig c = *tmpl;
        c.range_end = tmpl->range_end / (uint64_t)n;
        c.nfiles = files / n;
        rc = io_params_check(&c, 1);
        if (rc) return rc;
        uint64_t one = 0;
        rc = io_scenario_need(&c, &one);
        if (rc) return rc;
        need = one > UINT64_MAX / (uint64_t)n ? UINT64_MAX : one * (uint64_t)n;
    }
    rc = memory_check(tmpl, n, need);
    if (rc) return rc;

    IoEngine *engines = (IoEngine *)calloc((size_t)n, sizeof(IoEngine));
    if (!engines) return io_error(tmpl, IO_ERR_NOMEM, "failed to allocate array of IO engines");
    array->engines = engines;

    for (int32_t i = 0; i < n; i++) {
        IoEngine *e = &engines[i];
        static_cast<IoEngineConfig &>(*e) = *tmpl;
        e->nfiles = files / n;
        e->first_file = i * e->nfiles;
        e->range_end = tmpl->range_end / (uint64_t)n;
        e->total_size = tmpl->total_size / (uint64_t)n;
        e->max_reqs = share_of_requests(tmpl->max_reqs, n, i);
        e->start_offset = tmpl->start_offset + (uint64_t)i * tmpl->offset_step;
        rc = io_engine_init(e);
        if (rc < 0) {
            io_engine_release(e);
            io_engines_destroy(array);
            return rc;
        }
        array->count = i + 1;
    }
    return 0;
}

static uint32_t engine_flags(const IoEngine *e) {
    const IoKind k = e->kind;
    uint32_t f = 0;
    if (!io_kind_ordered(k)) f |= ENG_RANDOM;
    if (k == IO_KIND_SHUF_READ || k == IO_KIND_SHUF_WRITE) f |= ENG_SHUFFLE;
    if (io_kind_writes(k)) f |= ENG_WRITE;
    if (e->io_type == IO_TYPE_PREAD) f |= ENG_POSITIONAL;
    if (k == IO_KIND_REV_READ || k == IO_KIND_REV_WRITE) f |= ENG_REVERSE;
    if (k == IO_KIND_ILV_READ || k == IO_KIND_ILV_WRITE) f |= ENG_INTERLEAVE;
    if (k == IO_KIND_KICK_READ || k == IO_KIND_KICK_WRITE) f |= ENG_KICK;
    if (e->io_type == IO_TYPE_AIO) f |= ENG_ASYNC;
    if (e->dull) f |= ENG_DULL;
    return f;
}

static void mark_last(IoEngine *e) {
    if (e->reqs && e->total > 0) e->reqs[e->total - 1].flags |= REQ_LAST;
}

static void set_time_base(IoEngine *e) {
    if (e->verbosity > 1 && io_time_base == 0) {
        TimeSample sample = {};
        char text[64];
        tt_gettime(&sample, nullptr, 0);
        format_time(&sample, text, sizeof text);
        io_log(e, "Host time: %s", text);
        uint64_t us = 0;
        if (tt_gettime_us(&us, e->verbosity) == 0) io_time_base = us;
    }
    e->time_base = io_time_base;
}

// Opens, sizes and positions the engine's files, holding the undo registry
// (an interrupt waits for the file at hand, then stops the preparation).
static int prepare_parts(IoEngine *e) {
    undo_hold();
    int rc = 0;
    for (int32_t i = 0; i < e->nparts && rc == 0; i++) {
        if (undo_stopping()) undo_park();
        rc = io_part_prepare(e, i);
    }
    undo_release();
    return rc;
}

int io_engine_init(IoEngine *e) {
    int rc = io_params_check(e, 1);
    if (rc) return rc;

    e->flags = 0;
    e->pattern_offset = e->start_offset;
    e->scenario_offset = e->start_offset;
    e->bytes = 0;
    e->reqs_issued = 0;
    e->syncs = 0;
    e->open_flags = e->cache_mode == IO_CACHE_ALL ? 0u : (uint32_t)OS_FILE_DIRECT;
    // Only an uncached open reads it (also the uncached second handle of
    // --mem-pressure).
    if (e->no_write_through) e->open_flags |= OS_FILE_NO_WRITE_THROUGH;

    if (e->shared && !io_mutex && os_mutex_init(&io_mutex) != 0) {
        io_mutex = nullptr;
        return io_error(e, IO_ERR_INTERNAL, "failed to initialize mutex");
    }
    // Until a worker is known to walk it alone (io_engine_for_worker).
    e->walk_lock = e->shared;

    e->flags = engine_flags(e);
    if (e->etrace) {
        fputs("=========== eTrace dump =============\n", stdout);
        fflush(stdout);
    }

    e->extra_period = 1;
    if (e->flags & ENG_KICK) {
        if (e->extra_every)
            e->kick_ms = (uint64_t)e->extra_every;
        else
            e->kick_every = (uint64_t)(int64_t)e->kick_bytes;
    } else if (e->extra_every) {
        e->extra_period = (uint64_t)e->extra_every;
    }
    e->extra_on =
        (e->kind == IO_KIND_ILV_READ || e->kind == IO_KIND_ILV_WRITE || e->extra_size) ? 1 : 0;

    e->total = io_pattern_slots(e);

    e->open_flags |= OS_FILE_READ;
    if (io_kind_writes(e->kind) || e->scenario_file) e->open_flags |= OS_FILE_WRITE;
    if (e->io_type == IO_TYPE_AIO) e->open_flags |= OS_FILE_ASYNC;
    if (e->read_ahead) e->open_flags |= OS_FILE_SEQUENTIAL;

    e->action = io_select_action(e);
    // Every mapped request maps its own chunk, so every one carries its
    // offset; a mapped write tagged with a flush writes its view out before
    // releasing it (io_next_req swaps the action of such a request).
    if (io_mmap_action(e->io_type, 0, IO_SYNC_NONE) != nullptr) e->always_seek = 1;
    if (io_mmap_kind(e->action) == 2 && e->sync_mode != IO_SYNC_NONE)
        e->action_flush = io_mmap_action(e->io_type, 1, e->sync_mode);
    const AioEngineOps *ops =
        e->engine_ops ? e->engine_ops : aio_engine_for(e->io_type, e->aio_threads);
    e->use_aio = ops->init != nullptr ? 1 : 0;
    e->cache_switch = e->cache_mode == IO_CACHE_READS || e->cache_mode == IO_CACHE_WRITES;
    e->pre_hooks = ((e->flags & ENG_KICK) || e->analyze || e->etrace || e->cache_switch) ? 1 : 0;
    e->write_extras = (e->sync_mode != IO_SYNC_NONE || e->mixed) ? 1 : 0;
    e->mix_write_bytes = 0;
    e->mix_writes = 0;

    e->buffers.prev = e->buffers.next = &e->buffers;
    e->nparts = e->nfiles ? e->nfiles : 1;
    e->part_size = e->range_end / (uint64_t)e->nparts;
    e->file_size = e->total_size / (uint64_t)e->nparts;
    if (e->part_size == 0)
        return io_error(e, IO_ERR_PARAM, "file size limit is too small or not specified");

    int merge_rc = 0;
    if (!e->file_name) {
        if (e->scenario_file && e->analyze) {
            rc = io_scenario_load(e, nullptr, e->scenario_file, e->scenario_flag);
            if (rc) return rc;
            if (e->merge)
                merge_rc = io_merge(e);
            else
                mark_last(e);
            io_analyze_init(e);
            return merge_rc;
        }
        return io_error(e, IO_ERR_NONAME, "%s", "");
    }

    e->parts = (IoFilePart *)calloc((size_t)e->nparts, sizeof(IoFilePart));
    if (!e->parts) return io_error(e, IO_ERR_NOMEM, "failed to alloc array of file parts");
    for (int32_t i = 0; i < e->nparts; i++) {
        e->parts[i].handle = OS_FILE_INVALID;
        e->parts[i].handle_direct = OS_FILE_INVALID;
    }
    rc = prepare_parts(e);
    if (rc) return rc;

    e->last_part = -1;
    io_log(e, "I/O engine access pattern preparation...");
    if (e->scenario_file)
        rc = io_scenario_load(e, e->file_name, e->scenario_file, e->scenario_flag);
    else
        rc = io_pattern_build(e, e->action);
    if (rc == 0 && e->mixed && !e->scenario_file) rc = io_pattern_mix(e);
    if (rc) return rc;
    if (e->verify) {
        // Stamps and checks need the one data buffer of a generated pattern.
        if (e->walk.form == IO_WALK_NONE || !e->walk.buf || (e->flags & ENG_KICK) ||
            e->extra_on || io_mmap_kind(e->action) != 0 || e->gz_level)
            return io_error(e, IO_ERR_PARAM,
                            "--verify checks generated blocks of one size, without mapping, "
                            "compression or kicks");
        rc = io_verify_init(e);
        if (rc) return rc;
    }

    if (e->fsync_thread_ms && (e->flags & ENG_WRITE)) {
        io_note(e, "async: %d", e->fsync_thread_ms);
        fflush(stdout);
        e->fsync_period_ms = e->fsync_thread_ms;
        e->fsync_stop = 0;
        if (os_thread_create(&e->fsync_thread, async_fsync_thread, e) != 0)
            return io_error(e, IO_ERR_INTERNAL, "failed to create async fsync thread");
        e->fsync_running = 1;
    }

    // Merging marks the end of the shortened list itself; a generated
    // pattern carries its mark (on the last block's extra slot, wherever a
    // shuffle put it).
    if (e->merge)
        merge_rc = io_merge(e);
    else if (e->scenario_file)
        mark_last(e);
    // After the end mark, which moves with its slot: workers then read the
    // slot array front to back. Only the shuffle links out of array order.
    if ((e->flags & ENG_SHUFFLE) && !e->scenario_file) io_pattern_relayout(e);

    if (e->analyze) io_analyze_init(e);

    if (e->use_aio) {
        undo_hold();
        rc = aio_engine_start(e);
        undo_release();
        if (rc) return rc;
        rc = io_verify_slots(e);
        if (rc) return rc;
    }

    set_time_base(e);
    io_log(e, "I/O engine started");
    return merge_rc;
}
