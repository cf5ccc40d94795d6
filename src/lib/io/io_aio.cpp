// Dispatch of the asynchronous context: aio_init picks the implementation by
// the context's flag, the other entry points call through its pointers.
#include "io/io_aio.h"

#include <cstring>

int aio_init(AioContext* ctx, int queue_len, int concurrency)
{
    uint8_t multi = ctx->multi;
    memset(ctx, 0, sizeof(*ctx));
    if (multi)
        return aio_threads_init(ctx, queue_len, concurrency);
    return aio_port_init(ctx, queue_len, concurrency);
}

void aio_destroy(AioContext* ctx)
{
    if (ctx->destroy)
        ctx->destroy(ctx);
}

int aio_attach(AioContext* ctx, aio_handle_t handle)
{
    return ctx->attach(ctx, handle);
}

AioSlot* aio_get_slot(AioContext* ctx)
{
    return ctx->get_slot(ctx);
}

void aio_put_slot(AioContext* ctx, AioSlot* slot)
{
    ctx->put_slot(ctx, slot);
}

int aio_submit(AioContext* ctx, AioSlot* slot, int write, aio_handle_t handle,
               void* buf, uint32_t size, uint64_t* offset)
{
    return ctx->submit(ctx, slot, write, handle, buf, size, offset);
}

int aio_wait(AioContext* ctx, AioSlot** slot, uint64_t timeout_us)
{
    return ctx->wait(ctx, slot, timeout_us);
}

int aio_busy(AioContext* ctx)
{
    // A context whose wait gave up (timeout or failure) reports nothing in
    // flight, so that every drain loop ends; teardown cancels what is left.
    if (!ctx->busy || ctx->stalled)
        return 0;
    return ctx->busy(ctx);
}
