// The engine records' look-up and the dispatch of the asynchronous context:
// aio_init runs the chosen record's init, the other entry points call
// through the record the context keeps.
#include "io/io_aio.h"

#include <cstdlib>
#include <cstring>

// The synchronous engines: the worker runs the request's action itself.
const AioEngineOps aio_engine_sync = {
    .name = "sync",
    .label = "sync",
    .caps = AIO_CAP_POSITIONED,
    .platforms = AIO_ON_LINUX | AIO_ON_WINDOWS,
};
const AioEngineOps aio_engine_mapped = {
    .name = "mmap",
    .label = "mmap",
    .caps = AIO_CAP_POSITIONED,
    .platforms = AIO_ON_LINUX | AIO_ON_WINDOWS,
};

const AioEngineOps *aio_engine_find(const char *name) {
    for (int i = 0; name && i < aio_engine_count; i++)
        if (strcmp(aio_engine_table[i]->name, name) == 0) return aio_engine_table[i];
    return nullptr;
}

// The order of the tests is the precedence: a thread count of 4 picks the pool even for
// IO_TYPE_AIO or a mapped type.
const AioEngineOps *aio_engine_for(IoType io_type, int32_t aio_threads) {
    if (aio_threads != 0) return &aio_engine_threads;
    if (io_type == IO_TYPE_AIO) {
        for (int i = 0; i < aio_engine_count; i++)
            if (aio_engine_table[i]->caps & AIO_CAP_KERNEL_QUEUE) return aio_engine_table[i];
        // With no kernel queue in the table the pool runs, and as aio_threads is 0 here,
        // aio_engine_start gives it a concurrency of 1.
        return &aio_engine_threads;
    }
    if (io_type_mapped(io_type)) return &aio_engine_mapped;
    return &aio_engine_sync;
}

const AioEngineOps *aio_engine_fallback(const AioEngineOps *ops) {
    int i = 0;
    while (i < aio_engine_count && aio_engine_table[i] != ops) i++;
    // Starts one past ops, so repeated fallbacks move down the table and come to an end. For an
    // ops not in the table, i is already aio_engine_count and the result is null.
    for (i++; i < aio_engine_count; i++)
        if (aio_engine_table[i]->caps & AIO_CAP_KERNEL_QUEUE) return aio_engine_table[i];
    return nullptr;
}

int aio_init(AioContext *ctx, const AioEngineOps *ops, int queue_len, int concurrency) {
    // Whatever the context held is dropped without release, so one in use has to go through
    // aio_destroy first.
    memset(ctx, 0, sizeof(*ctx));
    if (!ops || !ops->init) {
        ctx->status = os_status(OS_ERROR_NOTSUP);
        return -1;
    }
    ctx->ops = ops;
    return ops->init(ctx, queue_len, concurrency);
}

void aio_destroy(AioContext *ctx) {
    if (ctx->ops && ctx->ops->teardown) ctx->ops->teardown(ctx);
}

// Neither this nor the slot, submit and wait calls below check ops: they need a context whose
// aio_init returned 0.
int aio_attach(AioContext *ctx, aio_handle_t handle) {
    return ctx->ops->attach(ctx, handle);
}

AioSlot *aio_get_slot(AioContext *ctx) {
    return ctx->ops->get_slot(ctx);
}

void aio_put_slot(AioContext *ctx, AioSlot *slot) {
    ctx->ops->put_slot(ctx, slot);
}

int aio_submit(AioContext *ctx, AioSlot *slot, int write, aio_handle_t handle, void *buf,
               uint32_t size, uint64_t *offset) {
    return ctx->ops->submit(ctx, slot, write, handle, buf, size, offset);
}

// The callers read 0 as nothing finished within timeout_us, a negative value as a failed wait, and
// otherwise take the completed slot.
int aio_wait(AioContext *ctx, AioSlot **slot, uint64_t timeout_us) {
    return ctx->ops->reap(ctx, slot, timeout_us);
}

int aio_busy(AioContext *ctx) {
    // A context whose wait gave up (timeout or failure) reports nothing in
    // flight, so that every drain loop ends; teardown cancels what is left.
    if (!ctx->ops || ctx->queue_len == 0 || ctx->stalled) return 0;
    return ctx->ops->busy(ctx);
}

void aio_cancel(AioContext *ctx) {
    if (!ctx->ops || ctx->queue_len == 0) return;
    // Marked before the engine is asked, so a transfer that fails from then on is dropped by
    // complete_slot rather than reported.
    ctx->cancelled = 1;
    if (ctx->ops->cancel) ctx->ops->cancel(ctx);
}

int aio_register_buffer(AioContext *ctx, void *base, uint64_t len) {
    if (!ctx->ops || !ctx->ops->register_buffer || ctx->queue_len == 0) return -1;
    return ctx->ops->register_buffer(ctx, base, len);
}

int aio_slots_make(AioContext *ctx) {
    ctx->slots = static_cast<AioSlot *>(calloc((size_t)ctx->queue_len, sizeof(AioSlot)));
    if (!ctx->slots) return -1;
    // Pushing from the last slot down leaves the free list in array order: for queue_len 3 the
    // pushes are 2, 1, 0, and slot 0 is taken first.
    for (int i = ctx->queue_len - 1; i >= 0; i--) {
        ctx->slots[i].next = ctx->free_head;
        ctx->free_head = &ctx->slots[i];
    }
    return 0;
}

AioSlot *aio_slot_take(AioContext *ctx) {
    AioSlot *s = ctx->free_head;
    if (!s) return nullptr;
    ctx->free_head = s->next;
    s->prev = nullptr;
    s->next = ctx->busy_head;
    if (ctx->busy_head) ctx->busy_head->prev = s;
    ctx->busy_head = s;
    return s;
}

void aio_slot_release(AioContext *ctx, AioSlot *s) {
    if (!ctx->busy_head || !s) return;
    // A null prev means the head of the busy list or a slot that is already free; the comparison
    // with busy_head tells them apart, so a second release changes nothing.
    if (s->prev)
        s->prev->next = s->next;
    else if (ctx->busy_head == s)
        ctx->busy_head = s->next;
    else
        return;  // not on the busy list
    if (s->next) s->next->prev = s->prev;
    s->prev = nullptr;
    s->next = ctx->free_head;
    ctx->free_head = s;
}

int aio_slots_busy(AioContext *ctx) {
    return ctx->busy_head != nullptr;
}
