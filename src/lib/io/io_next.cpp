// Handing out requests during the run: the next slot, the busy loop, flush
// tagging and the kick.
#include <atomic>

#include "compiler/compiler.h"
#include "io/io.h"
#include "io/io_walk_take.h"

// Takes the next slot (from a compact pattern into `rec`, else the slot at
// `cur`) and moves on; a request (not a void slot) is counted, with the
// engine's byte count before it in `before`. `flags` receives the slot's
// flags as taken, read before the counts are stored: the stores are atomic,
// and the compiler would read the flags a second time after them.
template <bool own_record>
static inline io_req *take_slot(IoEngine *e, io_req *rec, int32_t *issued, uint64_t *before,
                                uint32_t *flags) {
    io_req *req;
    if (e->walk.fast != IO_WALK_SLOW) {
        req = io_walk_next<own_record>(e, rec);
    } else if (e->walk.form != IO_WALK_NONE) {
        req = io_walk_take(e, rec);
    } else {
        req = e->cur;
        e->cur = req->next;
    }
    *flags = req->flags;
    if (*flags & REQ_VALID) {
        // Only this worker writes the counts; the progress thread reads them
        // meanwhile. Relaxed stores are plain moves on x86 and arm64: nothing
        // is added per request.
        *issued = e->reqs_issued + 1;
        *before = e->bytes;
        std::atomic_ref<int32_t>(e->reqs_issued).store(*issued, std::memory_order_relaxed);
        std::atomic_ref<uint64_t>(e->bytes).store(*before + req->size, std::memory_order_relaxed);
    }
    return req;
}

// Whether a request just taken (with these flags) has work of the optional
// kinds below. write_extras is one byte set at start for the flush mode and
// the mix, so a run with neither tests what it always did.
static inline bool wants_extras(const IoEngine *e, uint32_t flags) {
    return e->busy_loops || ((flags & REQ_WRITE) && e->write_extras);
}

// The busy loop and the flush tag of a request just taken; out of line, so
// that the plain case stays a few instructions.
[[gnu::noinline]] static void take_extras(IoEngine *e, io_req *req, int32_t issued,
                                          uint64_t before) {
    if (e->busy_loops && (e->busy_every == 0 || issued % e->busy_every == 0)) {
        io_log(e, "busyloop %lld", (long long)e->busy_loops);
        io_busy_loop(e->busy_loops);
    }

    if ((req->flags & REQ_WRITE) && e->mixed) {
        // A mixed engine's writes apart; its flush period counts only them.
        // Atomic: a shared engine's workers come here outside the lock.
        std::atomic_ref<int32_t>(e->mix_writes).fetch_add(1, std::memory_order_relaxed);
        before = std::atomic_ref<uint64_t>(e->mix_write_bytes)
                     .fetch_add(req->size, std::memory_order_relaxed);
    }
    if ((req->flags & REQ_WRITE) && e->sync_mode) {
        uint64_t every = e->sync_every_bytes;
        bool tagged = (before + req->size) / every != before / every;
        if (!tagged) {
            req->flags &= ~REQ_SYNC_MASK;
        } else {
            req->flags = (req->flags & ~REQ_SYNC_MASK) |
                         (((uint32_t)e->sync_mode << REQ_SYNC_SHIFT) & REQ_SYNC_MASK);
            // Read by the interval timer while the worker runs.
            std::atomic_ref<int32_t>(e->syncs).store(e->syncs + 1, std::memory_order_relaxed);
        }
        // A mapped write flushes its own view when tagged; the flush of the
        // engine's files after it covers the views already released.
        if (e->action_flush && (req->action == e->action || req->action == e->action_flush))
            req->action = tagged ? e->action_flush : e->action;
    }
}

// The slot of an engine that several workers walk, under the process-wide
// lock. Each worker thread keeps the request it took in a record of its own.
[[gnu::noinline]] static io_req *next_locked(IoEngine *e) {
    static thread_local io_req rec;
    if (os_mutex_lock(io_mutex) != 0) {
        io_error(e, IO_ERR_INTERNAL, "io_next_req: failed to get mutex");
        return nullptr;
    }
    int32_t issued = 0;
    uint64_t before = 0;
    uint32_t flags = 0;
    io_req *req = take_slot<false>(e, &rec, &issued, &before, &flags);
    if (os_mutex_unlock(io_mutex) != 0) {
        io_error(e, IO_ERR_INTERNAL, "io_next_req: failed to release mutex");
        return nullptr;
    }
    if ((flags & REQ_VALID) && wants_extras(e, flags)) take_extras(e, req, issued, before);
    return req;
}

[[gnu::hot]] io_req *io_next_req(IoEngine *e) {
    if (e->max_reqs && (e->reqs_issued == e->max_reqs || e->max_reqs == IO_REQS_NONE))
        return nullptr;
    if (e->total == 0) {
        io_error(e, IO_ERR_INTERNAL, "io_next_req: desc->total == 0");
        return nullptr;
    }
    // The process-wide lock lets several workers walk one engine; an engine
    // with a single walker skips it (half the cost of a cached request).
    if (e->walk_lock) return next_locked(e);
    int32_t issued = 0;
    uint64_t before = 0;
    uint32_t flags = 0;
    io_req *req = take_slot<true>(e, &e->handed, &issued, &before, &flags);
    if ((flags & REQ_VALID) && wants_extras(e, flags)) take_extras(e, req, issued, before);
    return req;
}

void io_busy_loop(uint64_t n) {
    while (n) {
        uint64_t c = n <= 0x7FFFFFFF ? n : 0x7FFFFFFF;
        for (uint64_t i = 0; i < c; i++) DP_KEEP(i);
        n -= c;
    }
}

void io_kick(IoEngine *e, io_req *req) {
    if (!(e->flags & ENG_WRITE)) return;
    if (e->kick_ms) {
        os_timeval tv;
        if (os_gettimeofday(&tv) != 0) return;
        uint64_t t = (uint64_t)tv.tv_sec * 1000 + (uint64_t)tv.tv_usec / 1000;
        if (e->last_kick_ms != 0 && t - e->kick_ms < e->last_kick_ms) return;
        e->last_kick_ms = t;
    } else {
        e->kick_count += req->size;
        if (e->kick_count < e->kick_every) return;
        e->kick_count = 0;
    }
    int64_t k = e->range_end > 4096 ? (int64_t)(e->range_end - 4096) : 0;
    io_log(e, "kick:        %5lld KB   %7llx @ %9llx fd %d", 4LL, 4096ULL, (unsigned long long)k,
           io_fd(req->file->handle));
    req->action(req->file->handle, req->buf, 4096, &k);
}
