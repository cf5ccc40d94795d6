// The I/O engine's public interface: what the runner and the test entry use.
//
// One IoEngine per worker owns its files (IoFilePart), a precomputed
// circular list of request slots (io_req) and its data buffers. The runner
// checks the configuration with io_params_check, creates the engines with
// io_engines_create, gives each worker its engine (io_engine_for_worker);
// each worker pulls requests with io_next_req and runs them with io_do_req,
// ends with io_engine_finish; io_engines_totals sums the counts and
// io_engines_destroy releases everything, also after a failed set-up.
//
// Functions return 0 or a negative IO_ERR_* code; the function that detects
// an error writes its line through io_error (to the configuration's
// error_out) and the code travels back unchanged.
#pragma once

#include <cstdint>

#include "io/io_records.h"
#include "io/io_types.h"

// Checks and completes a configuration for `engines` engines: uncached
// runs get sizes and offsets cut to 4 KiB, the range is cut to whole
// strides, write kinds without a flush mode get a data flush per pass
// (unless `dull`). IO_ERR_PARAM (its line written) for a block size or
// start offset that leaves nothing to run. Main thread.
int io_params_check(IoEngineConfig *config, int32_t engines);

// Creates `engines` engines over `files` files each from the template: each
// engine gets its share of the range, opens, creates and grows its files
// and builds its whole request list and data buffers. *array is reset
// first; on failure the engines made so far stay in it for
// io_engines_destroy. Main thread, before any worker starts.
int io_engines_create(int32_t engines, int32_t files, const IoEngineConfig *tmpl,
                      IoEngineArray *array);

// The engine of worker `index` of `workers`. With at least as many engines
// as workers each worker gets engine index % count to itself (and the
// engine skips the lock in io_next_req); with more workers, engines are
// handed out in turn from *counter under io_mutex. Null for an index out of
// range. Thread-safe.
IoEngine *io_engine_for_worker(IoEngineArray *array, int32_t workers, int32_t index,
                               int32_t *counter);

// The next slot of the engine's list, advancing it: a request (REQ_VALID)
// or a void slot to skip; REQ_LAST marks the end of one pass. Null after
// max_reqs requests or when the engine has no slots (an error line).
// A compact pattern (io_walk.h) passes over the void slots that do not end
// a pass, and hands out a record of the engine's own (of the calling
// thread's own on a shared engine): it holds its request until the same
// thread's next call for the engine; asynchronous submission copies it.
// Never allocates and makes no system call (except the lock below).
// Thread safety: an engine handed to one worker only is walked without a
// lock; a shared engine is walked under io_mutex.
io_req *io_next_req(IoEngine *engine);

// Runs one slot; a void slot returns 0 at once. Switches the file's cache
// mode when the request wants the other one, runs the kick, analyzer and
// trace hooks when set, then the stored action (or hands the request to the
// asynchronous context), writes the request line when verbose and runs the
// flush the slot is tagged with. 0, or the IO_ERR_* code of the first
// failure (its line already written).
// REQUIRES: req came from io_next_req on this engine. Never allocates.
// Thread safety: the engine's worker; workers sharing an engine share its
// files, whose cached and dirty flags they set.
int io_do_req(IoEngine *engine, io_req *req);

// Ends a worker's run on its engine: drains the asynchronous context and,
// for a writing engine that is not `dull`, flushes the written data: 0, or
// the status (os.h) of a flush that failed. The worker's thread.
int io_engine_finish(IoEngine *engine);

// Ends a worker's run early, at the deadline or on an interrupt: the
// requests still in flight are cancelled and reaped (those that complete
// still count), so that the run ends within moments whatever the queue
// depth. Nothing for a synchronous engine. The worker's thread, before
// io_engine_finish.
void io_engine_cancel(IoEngine *engine);
// Waits until os_mono_ns() reads until_ns, the planned time of a paced
// request; an asynchronous engine reaps the completions that come meanwhile,
// so that each is timed when it completes. A failed wait is recorded as the
// engine's failure (io_engine_fail). The engine's worker thread.
void io_engine_wait_until(IoEngine *engine, uint64_t until_ns);

// Sums the engines' bytes, requests and flushes (any output may be null).
// Main thread, after the workers ended.
void io_engines_totals(IoEngineArray *array, uint64_t *bytes, int32_t *reqs, int32_t *syncs);

// Starts every engine's request count again from 0, so that an engine's
// share of a request limit (`max_reqs`) is handed out afresh in the phase
// that follows: a warm-up does not spend the measured phase's requests.
// Bytes and flushes keep counting. Main thread, between phases.
void io_engines_restart_count(IoEngineArray *array);

// The code of the first failed request of any engine (io_engine_fail), 0
// when every request succeeded: a run with a failed request measured
// nothing it could report. Main thread, after the workers ended.
int io_engines_failed(const IoEngineArray *array);
// Records code as the engine's request failure unless one is recorded.
// REQUIRES: called by the thread that runs the engine's requests.
void io_engine_fail(IoEngine *engine, int code);
// 0 when every engine has requests to run; IO_ERR_PARSE (with its line)
// for a replay whose scenario gave none.
int io_engines_ready(IoEngineArray *array);

// Ends the data verification of a run (engines made with `verify`): a
// write run made with `verify_back` reads back every block it wrote, then
// one summary line gives the blocks checked and failed (standard output, or
// debug_out; with failures the error output). 0, or IO_ERR_VERIFY when any
// block failed. Main thread, after the workers ended.
int io_engines_verify(IoEngineArray *array);

// Releases every engine (files closed and deleted by remove_mode, buffers,
// slots, threads, contexts) and the array. Safe on a partly made or empty
// array. Main thread, after the workers ended.
int io_engines_destroy(IoEngineArray *array);

// The fixed text of an IO_ERR_* code.
const char *io_error_name(int code);
