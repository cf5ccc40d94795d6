// The engine's side of asynchronous I/O: set-up of the context, submission
// of one request, reaping of one completion, draining and teardown.
#include "io/io.h"
#include "io/io_aio.h"
#include "io/io_lat.h"
#include "io/io_verify.h"
#include "lib_undo/lib_undo.h"
#include "time/mono_clock.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Announces the engine's data buffer to the kernel queue: the span that the
// valid requests cover.
void register_data_buffer(IoEngine *engine) {
    char *lo = nullptr;
    char *hi = nullptr;
    for (uint64_t i = 0; i < engine->total; i++) {
        const io_req *r = &engine->reqs[i];
        if (!(r->flags & REQ_VALID) || !r->buf) continue;
        char *b = static_cast<char *>(r->buf);
        char *e = b + (uint32_t)r->size;
        if (!lo || b < lo) lo = b;
        if (!hi || e > hi) hi = e;
    }
    if (lo && hi > lo) aio_register_buffer(&engine->aio, lo, (uint64_t)(hi - lo));
}

// The span of the compact pattern's buffer that its requests cover: the
// block, or the extra request where that is longer.
uint64_t compact_buffer_span(const IoEngine *engine) {
    uint32_t span = (uint32_t)engine->block_size;
    if (engine->walk.extras && (uint32_t)engine->extra_size > span)
        span = (uint32_t)engine->extra_size;
    return span;
}

}  // namespace

namespace {

// The kernel queue the system refused this run and the one that stands in
// for it. Written by the main thread at set-up, before any worker starts.
const AioEngineOps *replaced_from;
const AioEngineOps *replaced_by;

}  // namespace

const AioEngineOps *aio_engine_ran(const AioEngineOps *chosen) {
    return chosen == replaced_from && replaced_by ? replaced_by : chosen;
}

int aio_engine_start(IoEngine *engine) {
    const AioEngineOps *ops = engine->engine_ops;
    bool named = ops != nullptr;
    if (!named) ops = aio_engine_for(engine->io_type, engine->aio_threads);
    if (!ops->init) return 0;
    if (engine->aio_queue == 0) engine->aio_queue = ops->default_queue;
    if ((ops->caps & AIO_CAP_THREAD_SAFE) && !io_action_thread_safe(io_select_action(engine)))
        return io_error(engine, IO_ERR_PARAM,
                        "can't use multithreaded async i/o with not thread safe i/o action");

    int concurrency = engine->aio_threads ? engine->aio_threads : 1;
    int rc = aio_init(&engine->aio, ops, engine->aio_queue, concurrency);
    const AioEngineOps *next = nullptr;
    while (rc == AIO_INIT_REFUSED && !named && (next = aio_engine_fallback(ops))) {
        // One line for the run, however many engines find the queue refused.
        if (replaced_from != ops) {
            char text[OS_STRERROR_SIZE];
            int err = os_status_code(engine->aio.status);
            fprintf(stderr, "%s is not available (errno=%d: %s): running on %s\n", ops->label, err,
                    os_strerror(err, text), next->label);
            replaced_from = ops;
            replaced_by = next;
        }
        ops = next;
        rc = aio_init(&engine->aio, ops, engine->aio_queue, concurrency);
    }
    if (rc < 0)
        return io_os_error(engine, IO_ERR_ASYNC, os_status_code(engine->aio.status),
                           "failed to init async i/o engine");
    if (engine->verbosity)
        io_log(engine, "async i/o engine started, queue length = %d", engine->aio.queue_len);

    for (int32_t i = 0; i < engine->nparts; i++) {
        if (aio_attach(&engine->aio, engine->parts[i].handle) < 0) {
            int rc = io_os_error(engine, IO_ERR_ASYNC, os_status_code(engine->aio.status),
                                 "failed to register file in async i/o engine");
            // The engine is not marked as using the context, so its teardown
            // would not release it: release it here.
            aio_destroy(&engine->aio);
            return rc;
        }
    }
    // A request waits in its context slot: a copy of it lives as long.
    engine->walk.held = (io_req *)calloc((size_t)engine->aio.queue_len, sizeof(io_req));
    if (!engine->walk.held) {
        aio_destroy(&engine->aio);
        return io_error(engine, IO_ERR_NOMEM, "failed to alloc async request copies");
    }
    if (!(ops->caps & AIO_CAP_REG_BUFFERS))
        ;  // transfers take the buffers as they are
    else if (engine->reqs)
        register_data_buffer(engine);
    else if (engine->walk.form != IO_WALK_NONE && engine->total != 0)
        aio_register_buffer(&engine->aio, engine->walk.buf, compact_buffer_span(engine));
    engine->use_aio = 1;
    return 0;
}

static int complete_slot(IoEngine *engine, AioSlot *slot);

// A wait for completions that failed: what is in flight is given up, the
// drain stops and teardown cancels it.
static int wait_failed(IoEngine *engine, int r) {
    AioContext *ctx = &engine->aio;
    ctx->stalled = 1;
    return io_os_error(engine, IO_ERR_ASYNC, r < 0 ? os_status_code(ctx->status) : 0,
                       "error while waiting for asio completion");
}

int aio_reap_one(IoEngine *engine) {
    AioContext *ctx = &engine->aio;
    AioSlot *slot = nullptr;
    // Waited for in slices: once an interrupt stops the transfers (a pool
    // thread parks before its next one), the completion this thread waits
    // for may never come, so it parks too and lets the files be closed.
    int r = 0;
    for (uint64_t waited = 0; r == 0 && waited < AIO_REAP_TIMEOUT_US; waited += AIO_REAP_SLICE_US) {
        r = aio_wait(ctx, &slot, AIO_REAP_SLICE_US);
        if (r == 0 && undo_stopping()) {
            aio_cancel(ctx);
            undo_park();
        }
    }
    if (r == 0) {
        // Nothing came back in time: what is in flight is given up, the
        // drain stops and teardown cancels it.
        ctx->stalled = 1;
        return io_os_error(engine, IO_ERR_ASYNC, os_error_code(OS_ERROR_EXPIRED),
                           "timeout while waiting for asio completion");
    }
    if (r < 0 || !slot) return wait_failed(engine, r);
    return complete_slot(engine, slot);
}

// The outcome of one completed slot: its latency, its error or the work after
// it; the slot is put back in any case.
static int complete_slot(IoEngine *engine, AioSlot *slot) {
    AioContext *ctx = &engine->aio;
    io_req *req = slot->req;
    if (engine->lat) {
        const uint64_t now = os_mono_ns();
        const int d = (req->flags & REQ_WRITE) ? LAT_WRITE : LAT_READ;
        lat_record(&engine->lat[d], now - slot->issued_ns);
        if (engine->svc) lat_record(&engine->svc[d], now - slot->submit_ns);
    }
    int ret = 0;
    if (slot->status != 0 && ctx->cancelled) {
        // Cancelled at the run's end: neither transferred nor failed.
    } else if (slot->status != 0) {
        ret = io_req_error(engine, IO_ERR_ASYNC, slot->status, req, "%s", "");
    } else if (slot->bytes != (uint32_t)req->size) {
        ret = io_req_error(engine, IO_ERR_ASYNC, 0, req, ", partial %s - retsize 0x%x",
                           (req->flags & REQ_WRITE) ? "write" : "read", slot->bytes);
    } else {
        if (engine->verify_state) io_verify_after(engine, req);
        io_post_req(engine, req);
        if (engine->verbosity)
            io_log(engine, "%s AIO complete   %5.1f MB   %7llx @ %9llx fd %d",
                   (req->flags & REQ_WRITE) ? "write" : "read", (double)req->size / 1048576.0,
                   (unsigned long long)req->size, (unsigned long long)req->offset,
                   io_fd(req->file->handle));
    }
    if (ret != 0) io_engine_fail(engine, ret);
    // Whatever the outcome, the slot is free again, so a drain always ends.
    aio_put_slot(ctx, slot);
    return ret;
}

int aio_do_req(IoEngine *engine, io_req *req) {
    AioContext *ctx = &engine->aio;
    AioSlot *slot;
    while (!(slot = aio_get_slot(ctx))) {
        int r = aio_reap_one(engine);
        if (r) return r;
    }
    // The request may be the engine's hand-out record, which the next
    // hand-out overwrites.
    io_req *held = &engine->walk.held[slot - ctx->slots];
    *held = *req;
    req = held;
    // Verified requests each have the slot's own buffer, stamped for a write.
    if (engine->verify_state) io_verify_submit(engine, req, (int32_t)(slot - ctx->slots));
    slot->req = req;
    if (engine->lat) {
        // A paced request is timed from its planned time: a submission held
        // up by a full queue counts as the wait it is.
        slot->submit_ns = os_mono_ns();
        slot->issued_ns = engine->pace_period_ns ? engine->pace_plan_ns : slot->submit_ns;
    }
    // The direction is the request's own: a replayed scenario mixes reads
    // and writes in one engine.
    if (aio_submit(ctx, slot, (req->flags & REQ_WRITE) != 0, req->file->handle, req->buf,
                   (uint32_t)req->size, &req->offset) < 0) {
        aio_put_slot(ctx, slot);
        return io_os_error(engine, IO_ERR_ASYNC, os_status_code(ctx->status),
                           "failed to submit asio request");
    }
    return 0;
}

void io_engine_wait_until(IoEngine *engine, uint64_t until_ns) {
    AioContext *ctx = &engine->aio;
    if (engine->use_aio && ctx->queue_len != 0) {
        for (uint64_t now = os_mono_ns(); now < until_ns && aio_busy(ctx); now = os_mono_ns()) {
            AioSlot *slot = nullptr;
            int r = aio_wait(ctx, &slot, (until_ns - now + 999) / 1000);
            if (r == 0) break;
            if (r < 0 || !slot) {
                io_engine_fail(engine, wait_failed(engine, r));
                return;
            }
            complete_slot(engine, slot);
        }
    }
    os_mono_sleep_until(until_ns);
}

void aio_engine_drain(IoEngine *engine) {
    if (engine->aio.queue_len == 0) return;
    while (aio_busy(&engine->aio)) aio_reap_one(engine);
}

void aio_engine_cancel(IoEngine *engine) {
    if (engine->aio.queue_len == 0 || !aio_busy(&engine->aio)) return;
    aio_cancel(&engine->aio);
    aio_engine_drain(engine);
}

void aio_engine_stop(IoEngine *engine) {
    // A context that was never set up, or whose init failed, has queue
    // length 0 and nothing to release.
    aio_destroy(&engine->aio);
    free(engine->walk.held);
    engine->walk.held = nullptr;
    engine->use_aio = 0;
}
