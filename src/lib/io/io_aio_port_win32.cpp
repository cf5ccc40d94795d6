// The kernel's completion queue on Windows is a completion port, which this
// build does not drive yet: the context reports "not supported" as a kernel
// without io_uring does, and --aio-threaded (worker threads) is the
// asynchronous engine that works here.
#include <windows.h>

#include <cstdlib>

#include "io/io_aio.h"

namespace {

void port_destroy(AioContext* ctx)
{
    free(ctx->slots);
    ctx->slots = nullptr;
    ctx->free_head = nullptr;
    ctx->busy_head = nullptr;
    ctx->port = nullptr;
}

int port_attach(AioContext*, aio_handle_t)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
}

AioSlot* port_get_slot(AioContext*)
{
    return nullptr;
}

void port_put_slot(AioContext*, AioSlot*)
{
}

int port_submit(AioContext*, AioSlot*, int, aio_handle_t, void*, uint32_t, uint64_t*)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
}

int port_wait(AioContext*, AioSlot** slot, uint64_t)
{
    *slot = nullptr;
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
}

int port_busy(AioContext*)
{
    return 0;
}

} // namespace

int aio_port_init(AioContext* ctx, int queue_len, int concurrency)
{
    ctx->multi = 0;
    ctx->init = aio_port_init;
    ctx->destroy = port_destroy;
    ctx->attach = port_attach;
    ctx->get_slot = port_get_slot;
    ctx->put_slot = port_put_slot;
    ctx->submit = port_submit;
    ctx->wait = port_wait;
    ctx->busy = port_busy;
    ctx->queue_len = queue_len;
    ctx->concurrency = concurrency;
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
}

int aio_register_buffer(AioContext*, void*, uint64_t)
{
    return -1;
}
