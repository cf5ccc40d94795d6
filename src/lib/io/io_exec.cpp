// Executing one request: cache mode, hooks, the stored action, debug and
// error lines, the tagged flush.
#include <atomic>

#include "io/io.h"
#include "io/io_lat.h"
#include "io/io_merge.h"
#include "time/mono_clock.h"
#include "time/truetime.h"

int io_pre_req(IoEngine *e, io_req *req) {
    // An engine that reads through the cache and writes around it (or the
    // reverse) moves each file's handle to the mode of the request at hand.
    if (e->cache_switch) {
        IoFilePart *file = req->file;
        const int want_cached =
            (req->flags & REQ_WRITE) ? (e->cache_mode >> 1) & 1 : e->cache_mode & 1;
        if (want_cached != file->cached) {
            if (int rc = os_file_set_cache_mode(file->handle, want_cached); rc != 0)
                return io_os_error(e, IO_ERR_SPECIAL, os_status_code(rc), "%s", file->path);
            file->cached = want_cached;
        }
    }
    if (e->flags & ENG_KICK) io_kick(e, req);
    if (e->analyze) io_analyze_start(e, req);
    if (e->etrace) io_etrace_req(e, req);
    return 0;
}

// The flush of a timed engine, into its flush histogram; lat_flush_ns tells
// the worker how much of the write's time it took (two clock reads per
// flush, none per request).
static int timed_sync(IoEngine *e, int mode) {
    uint64_t t0 = os_mono_ns();
    int rc = io_sync_parts(e, mode);
    uint64_t ns = os_mono_ns() - t0;
    lat_record(&e->lat[LAT_FLUSH], ns);
    e->lat_flush_ns = ns;
    return rc;
}

// The hooks and the tagged flush of a request that has any of them.
[[gnu::noinline]] static int post_req_work(IoEngine *e, io_req *req) {
    if (e->etrace) io_etrace_end(e, req);
    if (e->analyze) io_analyze_end(e, req);
    uint32_t mode = (req->flags & REQ_SYNC_MASK) >> REQ_SYNC_SHIFT;
    if ((req->flags & REQ_WRITE) && mode != 0) {
        int rc = e->lat != nullptr ? timed_sync(e, (int)mode) : io_sync_parts(e, (int)mode);
        if (rc != 0) return io_os_error(e, IO_ERR_SYNC, os_status_code(rc), "%s", req->file->path);
    }
    return 0;
}

int io_post_req(IoEngine *e, io_req *req) {
    // Most requests have no trace or analyzer hook and no flush tag; the test
    // is small enough to be inlined where requests complete, so they pay no
    // call for it.
    if (!e->etrace && !e->analyze && !(req->flags & REQ_SYNC_MASK)) return 0;
    return post_req_work(e, req);
}

static void request_line(IoEngine *e, io_req *req, int rc, uint64_t t0) {
    char line[512];
    if (e->verbosity > 1) {
        uint64_t t1 = 0;
        tt_gettime_us(&t1, e->verbosity);
        io_req_line(line, sizeof line, req, rc == 0, 1, (int64_t)(t0 - e->time_base),
                    (int64_t)(t1 - t0));
    } else {
        io_req_line(line, sizeof line, req, rc == 0, 0, 0, 0);
    }
    io_log(e, "%s", line);
}

[[gnu::hot]] int io_do_req(IoEngine *e, io_req *req) {
    if (!(req->flags & REQ_VALID)) return 0;
    if (!req->buf || !req->action || !req->file)
        return io_error(e, IO_ERR_INTERNAL,
                        "io_do_req: wrong io_req: !io->buf || !io->action || !io->file");

    IoFilePart *file = req->file;
    if (e->pre_hooks) {
        if (int rc = io_pre_req(e, req); rc != 0) return rc;
    }
    if (req->flags & REQ_WRITE)
        std::atomic_ref<uint8_t>(file->dirty).store(1, std::memory_order_relaxed);

    if (e->use_aio) return aio_do_req(e, req);

    uint64_t t0 = 0;
    if (e->verbosity > 1) tt_gettime_us(&t0, e->verbosity);
    // The slot keeps its offset: a short transfer advances only this copy.
    int64_t offset = (int64_t)req->offset;
    int rc = req->action(file->handle, req->buf, (uint32_t)req->size,
                         (req->flags & REQ_AT_OFFSET) ? &offset : nullptr);
    if (e->verbosity) request_line(e, req, rc, t0);
    if (rc != 0)
        return io_req_error(
            e,
            (e->mixed ? req->flags & REQ_WRITE : e->flags & ENG_WRITE) ? IO_ERR_WRITE : IO_ERR_READ,
            os_status_code(rc), req, "%s", "");
    return io_post_req(e, req);
}
