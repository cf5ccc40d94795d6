// Kernel-queue implementation of the asynchronous context on io_uring.
//
// One ring per context, used by one thread at a time. A slot pointer travels
// as the request's user data, so a completion finds its slot without a
// lookup. Submissions are collected in the submission ring and handed to the
// kernel in batches: when the waiting thread finds no completion ready, or
// when enough of them have piled up. Attached descriptors are registered with
// the ring, and so is the engine's data buffer when it is announced, which
// spares the kernel a descriptor lookup and a page mapping per request.
#include "io/io_aio.h"

#include <liburing.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>

namespace {

struct UringPort {
    io_uring ring;
    int *files;  // attached descriptors, in attach order
    int nfiles;
    int files_registered;
    int *fd_index;  // descriptor -> registered index, -1 when none
    int fd_index_len;
    char *buf_base;  // registered data buffer, null when none
    uint64_t buf_len;
    unsigned batch;        // submit early once this many are waiting
    uint64_t batch_bytes;  // bytes of the entries waiting to be submitted
    int inflight;          // submitted and not yet completed
};

// Entries waiting in the submission ring are handed to the kernel once they
// hold this many bytes. The kernel issues a submitted transfer before the
// call returns, and waits for the device's queue to take it: a call that
// hands over thousands of large transfers blocks for as long as the device
// needs to read them (4096 reads of 16 MiB kept a call for half a minute),
// past any deadline or interrupt. 64 MiB takes a few tens of milliseconds on
// a fast disk and is what the default queue of 16 MiB blocks hands over in
// one batch anyway; small requests fill the ring before they reach it.
constexpr uint64_t kBatchBytes = 64ull << 20;

UringPort *port_of(AioContext *ctx) {
    return static_cast<UringPort *>(ctx->port);
}

// Entries prepared and not yet consumed by the kernel.
unsigned uring_unsubmitted(UringPort *p) {
    return io_uring_sq_ready(&p->ring);
}

// 0, or the status of a refused hand-over.
int uring_submit_pending(UringPort *p) {
    p->batch_bytes = 0;
    while (uring_unsubmitted(p)) {
        int r = io_uring_submit(&p->ring);
        if (r < 0) {
            if (r == -EINTR) continue;
            return r;
        }
        if (r == 0) break;
    }
    return 0;
}

uint64_t now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000ull + (uint64_t)ts.tv_nsec / 1000;
}

// Takes one completion off the ring into its slot. 1 with a slot, 0 when the
// completion was not one of ours (dropped).
int uring_take(UringPort *p, io_uring_cqe *cqe, AioSlot **out) {
    AioSlot *slot = reinterpret_cast<AioSlot *>(io_uring_cqe_get_data(cqe));
    int res = cqe->res;
    io_uring_cqe_seen(&p->ring, cqe);
    if (!slot || (uint64_t)(uintptr_t)slot == LIBURING_UDATA_TIMEOUT) return 0;
    p->inflight--;
    if (res < 0) {
        slot->bytes = 0;
        slot->status = -res;
    } else {
        slot->bytes = (uint32_t)res;
        slot->status = 0;
    }
    *out = slot;
    return 1;
}

int uring_wait(AioContext *ctx, AioSlot **out, uint64_t timeout_us) {
    UringPort *p = port_of(ctx);
    io_uring_cqe *cqe = nullptr;
    *out = nullptr;

    if (uring_unsubmitted(p) >= p->batch) {
        if (int rc = uring_submit_pending(p); rc < 0) return aio_fail(ctx, rc);
    }

    for (;;) {
        if (io_uring_peek_cqe(&p->ring, &cqe) == 0 && cqe) {
            if (uring_take(p, cqe, out)) return 1;
            continue;
        }
        break;
    }

    uint64_t deadline = timeout_us == AIO_WAIT_FOREVER ? 0 : now_us() + timeout_us;
    for (;;) {
        __kernel_timespec ts;
        __kernel_timespec *tsp = nullptr;
        if (timeout_us != AIO_WAIT_FOREVER) {
            uint64_t now = now_us();
            uint64_t left = deadline > now ? deadline - now : 0;
            ts.tv_sec = (long long)(left / 1000000ull);
            ts.tv_nsec = (long long)(left % 1000000ull) * 1000;
            tsp = &ts;
        }
        cqe = nullptr;
        int r = io_uring_submit_and_wait_timeout(&p->ring, &cqe, 1, tsp, nullptr);
        if (r >= 0) {
            if (cqe) {
                if (uring_take(p, cqe, out)) return 1;
                continue;
            }
        } else if (r == -ETIME) {
            if (io_uring_peek_cqe(&p->ring, &cqe) == 0 && cqe && uring_take(p, cqe, out)) return 1;
            return 0;
        } else if (r != -EINTR && r != -EAGAIN && r != -EBUSY) {
            return aio_fail(ctx, r);
        }
        if (tsp && now_us() >= deadline) return 0;
    }
}

int uring_submit(AioContext *ctx, AioSlot *slot, int write, aio_handle_t handle, void *buf,
                 uint32_t size, uint64_t *offset) {
    UringPort *p = port_of(ctx);
    io_uring_sqe *sqe = io_uring_get_sqe(&p->ring);
    if (!sqe) {
        if (int rc = uring_submit_pending(p); rc < 0) return aio_fail(ctx, rc);
        sqe = io_uring_get_sqe(&p->ring);
        if (!sqe) return aio_fail(ctx, -EBUSY);
    }
    slot->bytes = 0;
    slot->status = 0;
    slot->offset = offset ? *offset : 0;

    int fd = handle;
    unsigned flags = 0;
    if (p->files_registered && handle >= 0 && handle < p->fd_index_len &&
        p->fd_index[handle] >= 0) {
        fd = p->fd_index[handle];
        flags = IOSQE_FIXED_FILE;
    }
    char *b = static_cast<char *>(buf);
    bool fixed =
        p->buf_base && b >= p->buf_base && (uint64_t)(b - p->buf_base) + size <= p->buf_len;
    // Without an offset the transfer continues at the file position.
    uint64_t off = offset ? *offset : (uint64_t)-1;
    if (write) {
        if (fixed)
            io_uring_prep_write_fixed(sqe, fd, buf, size, off, 0);
        else
            io_uring_prep_write(sqe, fd, buf, size, off);
    } else {
        if (fixed)
            io_uring_prep_read_fixed(sqe, fd, buf, size, off, 0);
        else
            io_uring_prep_read(sqe, fd, buf, size, off);
    }
    sqe->flags |= flags;
    io_uring_sqe_set_data(sqe, slot);
    p->inflight++;
    p->batch_bytes += size;
    // A failed hand-over leaves the entries in the ring; the next wait tries
    // again and reports the error.
    if (p->batch_bytes >= kBatchBytes) uring_submit_pending(p);
    return 0;
}

int uring_attach(AioContext *ctx, aio_handle_t handle) {
    UringPort *p = port_of(ctx);
    if (!p || handle < 0 || fcntl(handle, F_GETFD) < 0) return aio_fail(ctx, -EBADF);
    int *files = static_cast<int *>(realloc(p->files, sizeof(int) * (p->nfiles + 1)));
    if (!files) return aio_fail(ctx, -ENOMEM);
    p->files = files;
    p->files[p->nfiles++] = handle;
    if (handle >= p->fd_index_len) {
        int len = handle + 1;
        int *idx = static_cast<int *>(realloc(p->fd_index, sizeof(int) * len));
        if (!idx) return aio_fail(ctx, -ENOMEM);
        for (int i = p->fd_index_len; i < len; i++) idx[i] = -1;
        p->fd_index = idx;
        p->fd_index_len = len;
    }
    // Register the whole table again: attaching happens at set-up only.
    // A ring that refuses registration still works with plain descriptors.
    if (p->files_registered) {
        io_uring_unregister_files(&p->ring);
        p->files_registered = 0;
    }
    for (int i = 0; i < p->fd_index_len; i++) p->fd_index[i] = -1;
    if (io_uring_register_files(&p->ring, p->files, p->nfiles) == 0) {
        p->files_registered = 1;
        for (int i = 0; i < p->nfiles; i++)
            if (p->fd_index[p->files[i]] < 0) p->fd_index[p->files[i]] = i;
    }
    return 0;
}

// Asks the kernel to cancel every request of the ring. Transfers the kernel
// has not started end with ECANCELED; those a device already holds complete
// as they would. Returns without waiting: the completions come through the
// wait as usual.
void uring_cancel_request(UringPort *p) {
    if (p->inflight <= 0) return;
    io_uring_sqe *sqe = io_uring_get_sqe(&p->ring);
    if (!sqe) {
        uring_submit_pending(p);
        sqe = io_uring_get_sqe(&p->ring);
    }
    if (!sqe) return;
    io_uring_prep_cancel64(sqe, 0, IORING_ASYNC_CANCEL_ANY);
    io_uring_sqe_set_data(sqe, nullptr);
    uring_submit_pending(p);
}

void uring_cancel(AioContext *ctx) {
    if (UringPort *p = port_of(ctx)) uring_cancel_request(p);
}

// Cancels whatever is still in the kernel and waits a bounded time for the
// cancellations, so that no transfer lands in a buffer after teardown.
void uring_cancel_all(UringPort *p) {
    if (p->inflight <= 0) return;
    uring_cancel_request(p);
    uint64_t deadline = now_us() + AIO_REAP_TIMEOUT_US;
    while (p->inflight > 0) {
        uint64_t now = now_us();
        if (now >= deadline) break;
        uint64_t left = deadline - now;
        __kernel_timespec ts;
        ts.tv_sec = (long long)(left / 1000000ull);
        ts.tv_nsec = (long long)(left % 1000000ull) * 1000;
        io_uring_cqe *cqe = nullptr;
        int r = io_uring_submit_and_wait_timeout(&p->ring, &cqe, 1, &ts, nullptr);
        if (r == -ETIME) break;
        if (r < 0 && r != -EINTR && r != -EAGAIN && r != -EBUSY) break;
        if (cqe) {
            void *data = io_uring_cqe_get_data(cqe);
            io_uring_cqe_seen(&p->ring, cqe);
            if (data && (uint64_t)(uintptr_t)data != LIBURING_UDATA_TIMEOUT) p->inflight--;
        }
    }
}

void uring_destroy(AioContext *ctx) {
    if (ctx->queue_len == 0) return;
    UringPort *p = port_of(ctx);
    if (p) {
        uring_submit_pending(p);
        uring_cancel_all(p);
        io_uring_queue_exit(&p->ring);
        free(p->files);
        free(p->fd_index);
        free(p);
    }
    free(ctx->slots);
    memset(ctx, 0, sizeof(*ctx));
}

int uring_init(AioContext *ctx, int queue_len, int concurrency) {
    if (queue_len <= 0) return aio_fail(ctx, -EINVAL);
    ctx->queue_len = queue_len;
    ctx->concurrency = concurrency;

    UringPort *p = static_cast<UringPort *>(calloc(1, sizeof(UringPort)));
    if (!p) {
        uring_destroy(ctx);
        return aio_fail(ctx, -ENOMEM);
    }
    // The submission ring need not hold the whole queue (a full ring is
    // flushed to the kernel); the completion ring holds every request in
    // flight.
    unsigned sq = queue_len < 4096 ? (unsigned)queue_len : 4096u;
    unsigned cq = queue_len < 65536 ? (unsigned)queue_len : 65536u;
    if (cq < 2 * sq) cq = 2 * sq;
    const unsigned base = IORING_SETUP_CQSIZE | IORING_SETUP_CLAMP;
    const unsigned tries[] = {
        base | IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN,
        base,
    };
    int r = -ENOSYS;
    for (unsigned flags : tries) {
        io_uring_params params;
        memset(&params, 0, sizeof(params));
        params.flags = flags;
        params.cq_entries = cq;
        r = io_uring_queue_init_params(sq, &p->ring, &params);
        if (r != -EINVAL) break;
    }
    if (r < 0) {
        free(p);
        ctx->port = nullptr;
        uring_destroy(ctx);
        aio_fail(ctx, r);
        return r == -ENOSYS || r == -EPERM ? AIO_INIT_REFUSED : -1;
    }
    ctx->port = p;
    p->batch = (unsigned)(queue_len / 8 > 1 ? queue_len / 8 : 1);

    if (aio_slots_make(ctx) != 0) {
        uring_destroy(ctx);
        return aio_fail(ctx, -ENOMEM);
    }
    return 0;
}

int uring_register_buffer(AioContext *ctx, void *base, uint64_t len) {
    if (!ctx->port || !base || len == 0 || len > (1ull << 30)) return -1;
    UringPort *p = port_of(ctx);
    if (p->buf_base) {
        io_uring_unregister_buffers(&p->ring);
        p->buf_base = nullptr;
        p->buf_len = 0;
    }
    iovec iov;
    iov.iov_base = base;
    iov.iov_len = (size_t)len;
    if (io_uring_register_buffers(&p->ring, &iov, 1) != 0) return -1;
    p->buf_base = static_cast<char *>(base);
    p->buf_len = len;
    return 0;
}

}  // namespace

const AioEngineOps aio_engine_uring = {
    .name = "io_uring",
    .label = "io_uring",
    .caps = AIO_CAP_KERNEL_QUEUE | AIO_CAP_REG_BUFFERS,
    .platforms = AIO_ON_LINUX,
    .default_queue = 32,
    .init = uring_init,
    .submit = uring_submit,
    .reap = uring_wait,
    .cancel = uring_cancel,
    .teardown = uring_destroy,
    .register_buffer = uring_register_buffer,
    .attach = uring_attach,
    .get_slot = aio_slot_take,
    .put_slot = aio_slot_release,
    .busy = aio_slots_busy,
};
