// The run's engine: the record the options choose from the platform's
// engine table (io/io_aio.h), its queue depth and the --engine option.
#pragma once

#include <cstdint>

struct AioEngineOps;

// --engine NAME; null when not given.
extern char *opt_engine;

// Acts on --engine after parsing: "help" lists the engine table on standard
// output and exits with 0; a name not in the table, or one that contradicts
// --aio, --aio-threaded or -i, is a usage error; otherwise the classic
// options are set as the engine runs (kernel queues as --aio, the worker
// threads as --aio-threaded 1 unless a count is given, mapped as -i 4
// unless a mapped type is given).
void test_choose_engine(void);

// The engine record the run uses (as chosen before a kernel queue's
// fallback at set-up).
const AioEngineOps *test_engine(void);
// The record --engine names; null without --engine.
const AioEngineOps *test_named_engine(void);

// The run's queue depth: -q, or the engine's default.
int32_t test_queue_depth(void);

// One warning line on standard error when an asynchronous run's -q is
// deeper than the blocks of a thread's range: the excess requests are the
// same blocks again.
void test_warn_queue(void);
