// The engine of the run: chosen by --engine, --aio, --aio-threaded or -i
// from the platform's engine table, its description and its queue.
#include "test/test_engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harness/opt.h"
#include "harness/usage.h"
#include "io/io_aio.h"
#include "io/io_types.h"
#include "test/test_features.h"
#include "test/test_options.h"

// Resolves the engine named on the command line to a record of the engine table and brings the
// older options into line with it. test_choose_engine acts on the parsed options and may set
// opt_aio, opt_aio_threads and opt_io_type. test_engine works from those globals at the time of
// the call, and the queue functions go through it, so they have to come after that step.
char *opt_engine;

namespace {

// What a capability flag is called in the engine list.
struct CapName {
    uint32_t cap;
    const char *text;
};
const CapName cap_names[] = {
    {AIO_CAP_KERNEL_QUEUE, "kernel queue"},
    {AIO_CAP_REG_BUFFERS, "registered buffers"},
    {AIO_CAP_THREAD_SAFE, "thread-safe actions"},
    {AIO_CAP_POSITIONED, "positioned transfers"},
};

[[noreturn]] void list_engines(void) {
    for (int i = 0; i < aio_engine_count; i++) {
        const AioEngineOps *e = aio_engine_table[i];
        std::printf("%-10s %s", e->name, e->label);
        // The first matching flag is introduced by a colon and later ones by a comma, so an engine
        // without any of these flags gets no colon at all.
        const char *sep = ": ";
        for (const CapName &c : cap_names)
            if (e->caps & c.cap) {
                std::printf("%s%s", sep, c.text);
                sep = ", ";
            }
        if (e->default_queue != 0) std::printf("; queue %d by default", e->default_queue);
        std::printf("\n");
    }
    std::exit(0);
}

}  // namespace

void test_choose_engine(void) {
    if (opt_engine == nullptr) return;
    if (std::strcmp(opt_engine, "help") == 0) list_engines();
    const AioEngineOps *e = aio_engine_find(opt_engine);
    if (e == nullptr)
        opt_usage(test_long_options,
                  "--engine %s: no such engine here (--engine help lists them)\n", opt_engine);
    // opt_usage ends the process, so e is not null from here on.
    bool queue = (e->caps & AIO_CAP_KERNEL_QUEUE) != 0;
    if ((opt_aio && !queue) || (opt_aio_threads != 0 && e != &aio_engine_threads))
        opt_usage(test_long_options, "--engine %s does not take %s\n", opt_engine,
                  opt_aio ? "--aio" : "--aio-threaded");
    bool mapped_type = io_type_mapped(io_type_from_number(opt_io_type));
    // -i 0 is the default and looks the same whether typed or not, so it passes this test with any
    // engine. -i 1 with the mapped engine, or -i 4 with another one, is refused.
    if ((e == &aio_engine_mapped) != mapped_type && opt_io_type != IO_TYPE_PREAD)
        opt_usage(test_long_options, "--engine %s does not take -i %d\n", opt_engine, opt_io_type);
    // The engine's own way to run: kernel queues as --aio, the pool as
    // --aio-threaded (one thread unless given), mapped as -i 4.
    if (queue) opt_aio = 1;
    if (e == &aio_engine_threads && opt_aio_threads == 0) opt_aio_threads = 1;
    if (e == &aio_engine_mapped && !mapped_type) opt_io_type = IO_TYPE_MMAP;
}

const AioEngineOps *test_engine(void) {
    if (opt_engine != nullptr) {
        const AioEngineOps *e = aio_engine_find(opt_engine);
        if (e != nullptr) return e;
    }
    return aio_engine_for(test_io_type(), opt_aio_threads);
}

const AioEngineOps *test_named_engine(void) {
    return opt_engine != nullptr ? aio_engine_find(opt_engine) : nullptr;
}

int32_t test_queue_depth(void) {
    return opt_queue != 0 ? opt_queue : test_engine()->default_queue;
}

void test_warn_queue(void) {
    const AioEngineOps *e = test_engine();
    if (e->init == nullptr || opt_replay != nullptr || opt_queue == 0) return;
    uint64_t block = default_block_size();
    // The worker count is never 0, so the division holds. With 64 MiB, 4 threads and 1 MiB blocks
    // a thread has 16 blocks: -q 32 warns, -q 16 does not.
    uint64_t range = (uint64_t)opt_limit / (uint64_t)test_worker_count();
    uint64_t blocks = block != 0 ? range / block : 0;
    int32_t depth = opt_queue;
    if (blocks == 0 || (uint64_t)(uint32_t)depth <= blocks) return;
    std::fprintf(stderr,
                 "warning: -q %d is deeper than the %llu blocks of %lluKB in each thread's range: "
                 "the queue keeps the same blocks in flight more than once\n",
                 depth, (unsigned long long)blocks, (unsigned long long)(block >> 10));
}
