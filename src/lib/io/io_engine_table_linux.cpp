// The engines Linux offers, io_uring first: --aio takes the first kernel
// queue and falls back to the next when the kernel refuses it.
#include "io/io_aio.h"

const AioEngineOps *const aio_engine_table[] = {
    &aio_engine_sync,    &aio_engine_uring,  &aio_engine_libaio,
    &aio_engine_threads, &aio_engine_mapped,
};
const int aio_engine_count = sizeof(aio_engine_table) / sizeof(aio_engine_table[0]);
