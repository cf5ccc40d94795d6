// Kernel-queue implementation of the asynchronous context on an I/O
// completion port.
//
// One port per context, used by one thread at a time. The slot's reserved
// head is the OVERLAPPED of its request, so a dequeued OVERLAPPED pointer is
// the slot. Completions are taken off the port in batches with
// GetQueuedCompletionStatusEx and handed out one per wait. Files must be
// opened overlapped (OS_FILE_ASYNC)
// and every request carries its offset: an overlapped handle has no file
// position to continue at.
#include "io/io_aio.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

static_assert(sizeof(OVERLAPPED) <= sizeof(((AioSlot *)nullptr)->sys),
              "the slot's head holds an OVERLAPPED");

namespace {

struct Port {
    HANDLE port;
    HANDLE *files;  // attached handles, for cancellation at teardown
    int nfiles;
    OVERLAPPED_ENTRY *batch;  // completions taken off the port, not yet handed out
    ULONG batch_len;
    ULONG batch_next;
    int inflight;  // submitted and not yet taken off the port
};

Port *port_of(AioContext *ctx) {
    return static_cast<Port *>(ctx->port);
}

OVERLAPPED *overlapped_of(AioSlot *slot) {
    return reinterpret_cast<OVERLAPPED *>(slot->sys);
}

DWORD wait_ms(uint64_t timeout_us) {
    if (timeout_us == AIO_WAIT_FOREVER) return INFINITE;
    uint64_t ms = timeout_us / 1000;
    return ms >= INFINITE ? INFINITE - 1 : (DWORD)ms;
}

// Finishes a slot whose OVERLAPPED came off the port: bytes and the Win32
// error code of a failed transfer. The OVERLAPPED's Internal word holds the
// system's NTSTATUS; GetOverlappedResult turns it into the error code that
// the error line prints.
AioSlot *port_finish(Port *p, OVERLAPPED *ov, DWORD bytes) {
    AioSlot *slot = reinterpret_cast<AioSlot *>(ov);
    p->inflight--;
    slot->bytes = (uint32_t)bytes;
    slot->status = 0;
    if (ov->Internal != 0) {
        DWORD moved = 0;
        if (!GetOverlappedResult(slot->handle, ov, &moved, FALSE)) {
            slot->status = (int32_t)GetLastError();
            slot->bytes = 0;
        }
    }
    return slot;
}

// Takes the completions that are there, at least one, off the port into
// the batch: 1, 0 on timeout, -1 on failure (the context's status set).
int port_take(AioContext *ctx, Port *p, DWORD ms) {
    ULONG n = 0;
    if (!GetQueuedCompletionStatusEx(p->port, p->batch, (ULONG)ctx->queue_len, &n, ms, FALSE))
        return GetLastError() == WAIT_TIMEOUT ? 0 : aio_fail(ctx, os_last_status());
    p->batch_len = n;
    p->batch_next = 0;
    return n > 0 ? 1 : 0;
}

int port_wait(AioContext *ctx, AioSlot **out, uint64_t timeout_us) {
    Port *p = port_of(ctx);
    *out = nullptr;
    if (p->batch_next == p->batch_len) {
        p->batch_len = p->batch_next = 0;
        int r = port_take(ctx, p, wait_ms(timeout_us));
        if (r <= 0) return r;
    }
    OVERLAPPED_ENTRY *e = &p->batch[p->batch_next++];
    *out = port_finish(p, e->lpOverlapped, e->dwNumberOfBytesTransferred);
    return 1;
}

int port_submit(AioContext *ctx, AioSlot *slot, int write, aio_handle_t handle, void *buf,
                uint32_t size, uint64_t *offset) {
    if (!offset) return aio_fail(ctx, -ERROR_INVALID_PARAMETER);
    OVERLAPPED *ov = overlapped_of(slot);
    memset(ov, 0, sizeof *ov);
    ov->Offset = (DWORD)*offset;
    ov->OffsetHigh = (DWORD)(*offset >> 32);
    slot->bytes = 0;
    slot->status = 0;
    slot->offset = *offset;
    slot->handle = handle;
    slot->buf = buf;
    slot->size = size;
    HANDLE h = (HANDLE)handle;
    // Done at once or under way, the completion comes through the port.
    BOOL ok = write ? WriteFile(h, buf, size, nullptr, ov) : ReadFile(h, buf, size, nullptr, ov);
    if (!ok && GetLastError() != ERROR_IO_PENDING) return aio_fail(ctx, os_last_status());
    port_of(ctx)->inflight++;
    return 0;
}

int port_attach(AioContext *ctx, aio_handle_t handle) {
    Port *p = port_of(ctx);
    HANDLE h = (HANDLE)handle;
    if (!p || h == INVALID_HANDLE_VALUE || h == nullptr)
        return aio_fail(ctx, -ERROR_INVALID_HANDLE);
    HANDLE *files = static_cast<HANDLE *>(realloc(p->files, sizeof(HANDLE) * (p->nfiles + 1)));
    if (!files) return aio_fail(ctx, -ERROR_NOT_ENOUGH_MEMORY);
    p->files = files;
    if (!CreateIoCompletionPort(h, p->port, 0, 0)) return aio_fail(ctx, os_last_status());
    p->files[p->nfiles++] = h;
    return 0;
}

// Cancels what is still under way and takes its completions off the port,
// for at most the reaping limit: the system writes into a slot until its
// request is complete.
void port_cancel_all(Port *p) {
    if (p->inflight <= 0) return;
    for (int i = 0; i < p->nfiles; i++) CancelIoEx(p->files[i], nullptr);
    DWORD deadline = GetTickCount() + (DWORD)(AIO_REAP_TIMEOUT_US / 1000);
    while (p->inflight > 0) {
        DWORD left = deadline - GetTickCount();
        if ((int32_t)left <= 0) break;
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED *ov = nullptr;
        GetQueuedCompletionStatus(p->port, &bytes, &key, &ov, left);
        if (!ov) break;
        p->inflight--;
    }
}

// Asks the system to cancel every transfer under way on the attached files;
// their completions still come through the port.
void port_cancel(AioContext *ctx) {
    Port *p = port_of(ctx);
    if (!p || p->inflight <= 0) return;
    for (int i = 0; i < p->nfiles; i++) CancelIoEx(p->files[i], nullptr);
}

void port_destroy(AioContext *ctx) {
    if (ctx->queue_len == 0) return;
    Port *p = port_of(ctx);
    bool settled = true;
    if (p) {
        if (p->port) {
            port_cancel_all(p);
            settled = p->inflight <= 0;
            CloseHandle(p->port);
        }
        free(p->files);
        free(p->batch);
        free(p);
    }
    // Slots whose requests the system still holds stay allocated: it may
    // yet write into them.
    if (settled) free(ctx->slots);
    memset(ctx, 0, sizeof(*ctx));
}

int port_init(AioContext *ctx, int queue_len, int concurrency) {
    if (queue_len <= 0) return aio_fail(ctx, -ERROR_INVALID_PARAMETER);
    ctx->queue_len = queue_len;
    ctx->concurrency = concurrency;

    Port *p = static_cast<Port *>(calloc(1, sizeof(Port)));
    if (p)
        p->batch =
            static_cast<OVERLAPPED_ENTRY *>(calloc((size_t)queue_len, sizeof(OVERLAPPED_ENTRY)));
    ctx->port = p;
    if (!p || !p->batch || aio_slots_make(ctx) != 0) {
        port_destroy(ctx);
        return aio_fail(ctx, -ERROR_NOT_ENOUGH_MEMORY);
    }
    p->port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, (DWORD)concurrency);
    if (!p->port) {
        int rc = os_last_status();
        port_destroy(ctx);
        return aio_fail(ctx, rc);
    }
    return 0;
}

}  // namespace

// Transfers on a completion port take the caller's buffer as it is: no
// buffer registration.
const AioEngineOps aio_engine_port = {
    .name = "iocp",
    .label = "completion port",
    .caps = AIO_CAP_KERNEL_QUEUE | AIO_CAP_POSITIONED,
    .platforms = AIO_ON_WINDOWS,
    .default_queue = 32,
    .init = port_init,
    .submit = port_submit,
    .reap = port_wait,
    .cancel = port_cancel,
    .teardown = port_destroy,
    .register_buffer = nullptr,
    .attach = port_attach,
    .get_slot = aio_slot_take,
    .put_slot = aio_slot_release,
    .busy = aio_slots_busy,
};
