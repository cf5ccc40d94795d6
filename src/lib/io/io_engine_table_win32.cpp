// The engines Windows offers: --aio takes the completion port.
#include "io/io_aio.h"

const AioEngineOps *const aio_engine_table[] = {
    &aio_engine_sync,
    &aio_engine_port,
    &aio_engine_threads,
    &aio_engine_mapped,
};
const int aio_engine_count = sizeof(aio_engine_table) / sizeof(aio_engine_table[0]);
