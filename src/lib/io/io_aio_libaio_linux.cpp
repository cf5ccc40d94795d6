// Kernel-queue engine on Linux's native asynchronous I/O (libaio), for
// machines where io_uring is missing or switched off: kernels built without
// it, kernel.io_uring_disabled, the seccomp profiles of container runtimes
// that refuse io_uring_setup.
//
// One kernel context per engine context, used by one thread at a time. Each
// slot has its own control block whose data word is the slot, so a
// completion finds its slot without a lookup. Every request is handed over
// on its own (one io_submit per request); the kernel issues it before the
// call returns, as io_uring does. Completions are taken off the kernel in
// batches and handed out one per wait. Transfers are truly asynchronous
// only on files opened uncached; a cached one completes inside io_submit.
// A request the kernel refuses at submission (a write on a read-only
// descriptor) completes with its error code at the next wait, as a failed
// transfer does on the other kernel queues.
#include "io/io_aio.h"

#include <libaio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>

namespace {

struct AioPort {
    io_context_t kctx;
    iocb *blocks;      // one control block per slot, same index
    io_event *events;  // completions taken off the kernel, not yet handed out
    int events_len;
    int events_next;
    AioSlot **refused;  // submissions the kernel refused, to complete at the next waits
    int nrefused;
    int inflight;  // submitted and not yet completed
};

AioPort *port_of(AioContext *ctx) {
    return static_cast<AioPort *>(ctx->port);
}

AioSlot *finish(AioPort *p, const io_event *ev) {
    AioSlot *slot = static_cast<AioSlot *>(ev->data);
    long res = (long)ev->res;
    p->inflight--;
    if (res < 0) {
        slot->bytes = 0;
        slot->status = (int32_t)-res;
    } else {
        slot->bytes = (uint32_t)res;
        slot->status = 0;
    }
    return slot;
}

// Takes what has completed (at least one, waiting up to timeout_us) into the
// batch: 1, 0 on timeout, -1 on failure.
int take(AioContext *ctx, AioPort *p, uint64_t timeout_us) {
    timespec ts;
    timespec *tsp = nullptr;
    if (timeout_us != AIO_WAIT_FOREVER) {
        ts.tv_sec = (time_t)(timeout_us / 1000000ull);
        ts.tv_nsec = (long)(timeout_us % 1000000ull) * 1000;
        tsp = &ts;
    }
    for (;;) {
        int n = io_getevents(p->kctx, 1, ctx->queue_len, p->events, tsp);
        if (n == -EINTR) continue;
        if (n < 0) return aio_fail(ctx, n);
        p->events_len = n;
        p->events_next = 0;
        return n > 0 ? 1 : 0;
    }
}

int libaio_wait(AioContext *ctx, AioSlot **out, uint64_t timeout_us) {
    AioPort *p = port_of(ctx);
    *out = nullptr;
    if (p->nrefused > 0) {
        p->inflight--;
        *out = p->refused[--p->nrefused];
        return 1;
    }
    if (p->events_next == p->events_len) {
        p->events_len = p->events_next = 0;
        if (p->inflight <= 0) return 0;
        int r = take(ctx, p, timeout_us);
        if (r <= 0) return r;
    }
    *out = finish(p, &p->events[p->events_next++]);
    return 1;
}

int libaio_submit(AioContext *ctx, AioSlot *slot, int write, aio_handle_t handle, void *buf,
                  uint32_t size, uint64_t *offset) {
    AioPort *p = port_of(ctx);
    if (!offset) return aio_fail(ctx, -EINVAL);  // no file position to continue at
    iocb *cb = &p->blocks[slot - ctx->slots];
    if (write)
        io_prep_pwrite(cb, handle, buf, size, (long long)*offset);
    else
        io_prep_pread(cb, handle, buf, size, (long long)*offset);
    cb->data = slot;
    slot->bytes = 0;
    slot->status = 0;
    slot->offset = *offset;
    int r;
    do {
        r = io_submit(p->kctx, 1, &cb);
    } while (r == -EINTR || r == -EAGAIN);
    p->inflight++;
    if (r == 1) return 0;
    // Refused: a completion with the kernel's error code.
    slot->status = r < 0 ? -r : EIO;
    p->refused[p->nrefused++] = slot;
    return 0;
}

int libaio_attach(AioContext *ctx, aio_handle_t handle) {
    if (!port_of(ctx) || handle < 0 || fcntl(handle, F_GETFD) < 0) return aio_fail(ctx, -EBADF);
    return 0;
}

// The kernel cancels file transfers only where a driver supports it; what
// it cannot cancel completes as usual and is reaped like any completion.
void libaio_cancel(AioContext *ctx) {
    AioPort *p = port_of(ctx);
    if (!p || p->inflight <= 0) return;
    for (AioSlot *s = ctx->busy_head; s; s = s->next) {
        if (s->status != 0) continue;  // refused at submission, not in the kernel
        io_event ev;
        io_cancel(p->kctx, &p->blocks[s - ctx->slots], &ev);
    }
}

void libaio_destroy(AioContext *ctx) {
    if (ctx->queue_len == 0) return;
    AioPort *p = port_of(ctx);
    if (p) {
        if (p->kctx) {
            libaio_cancel(ctx);
            // Waits for what is still in the kernel: nothing lands in a
            // buffer after teardown.
            io_destroy(p->kctx);
        }
        free(p->blocks);
        free(p->events);
        free(p->refused);
        free(p);
    }
    free(ctx->slots);
    memset(ctx, 0, sizeof(*ctx));
}

int libaio_init(AioContext *ctx, int queue_len, int concurrency) {
    if (queue_len <= 0) return aio_fail(ctx, -EINVAL);
    ctx->queue_len = queue_len;
    ctx->concurrency = concurrency;
    AioPort *p = static_cast<AioPort *>(calloc(1, sizeof(AioPort)));
    ctx->port = p;
    if (p) {
        p->blocks = static_cast<iocb *>(calloc((size_t)queue_len, sizeof(iocb)));
        p->events = static_cast<io_event *>(calloc((size_t)queue_len, sizeof(io_event)));
        p->refused = static_cast<AioSlot **>(calloc((size_t)queue_len, sizeof(AioSlot *)));
    }
    if (!p || !p->blocks || !p->events || !p->refused || aio_slots_make(ctx) != 0) {
        libaio_destroy(ctx);
        return aio_fail(ctx, -ENOMEM);
    }
    int r = io_setup((unsigned)queue_len, &p->kctx);
    if (r < 0) {
        p->kctx = nullptr;
        libaio_destroy(ctx);
        return aio_fail(ctx, r);
    }
    return 0;
}

}  // namespace

const AioEngineOps aio_engine_libaio = {
    .name = "libaio",
    .label = "libaio",
    .caps = AIO_CAP_KERNEL_QUEUE | AIO_CAP_POSITIONED,
    .platforms = AIO_ON_LINUX,
    .default_queue = 32,
    .init = libaio_init,
    .submit = libaio_submit,
    .reap = libaio_wait,
    .cancel = libaio_cancel,
    .teardown = libaio_destroy,
    .attach = libaio_attach,
    .get_slot = aio_slot_take,
    .put_slot = aio_slot_release,
    .busy = aio_slots_busy,
};
