// Dispatch of the asynchronous context: aio_init picks the implementation by
// the context's flag, the other entry points call through its pointers.
#include "io/io_aio.h"

#include <cstdlib>
#include <cstring>

int aio_init(AioContext *ctx, int queue_len, int concurrency) {
    uint8_t multi = ctx->multi;
    memset(ctx, 0, sizeof(*ctx));
    if (multi) return aio_threads_init(ctx, queue_len, concurrency);
    return aio_port_init(ctx, queue_len, concurrency);
}

void aio_destroy(AioContext *ctx) {
    if (ctx->destroy) ctx->destroy(ctx);
}

int aio_attach(AioContext *ctx, aio_handle_t handle) {
    return ctx->attach(ctx, handle);
}

AioSlot *aio_get_slot(AioContext *ctx) {
    return ctx->get_slot(ctx);
}

void aio_put_slot(AioContext *ctx, AioSlot *slot) {
    ctx->put_slot(ctx, slot);
}

int aio_submit(AioContext *ctx, AioSlot *slot, int write, aio_handle_t handle, void *buf,
               uint32_t size, uint64_t *offset) {
    return ctx->submit(ctx, slot, write, handle, buf, size, offset);
}

int aio_wait(AioContext *ctx, AioSlot **slot, uint64_t timeout_us) {
    return ctx->wait(ctx, slot, timeout_us);
}

int aio_busy(AioContext *ctx) {
    // A context whose wait gave up (timeout or failure) reports nothing in
    // flight, so that every drain loop ends; teardown cancels what is left.
    if (!ctx->busy || ctx->stalled) return 0;
    return ctx->busy(ctx);
}

int aio_slots_make(AioContext *ctx) {
    ctx->slots = static_cast<AioSlot *>(calloc((size_t)ctx->queue_len, sizeof(AioSlot)));
    if (!ctx->slots) return -1;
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
