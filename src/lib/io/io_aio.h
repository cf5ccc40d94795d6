// Asynchronous I/O context of an engine.
//
// Every engine with asynchronous I/O owns one AioContext, made by one
// engine record (AioEngineOps) whose operations it calls through:
//   - the completion queues of the kernel (io_uring or libaio on Linux, a
//     completion port on Windows): one submitting and reaping thread, no
//     locks;
//   - a pool of worker threads that run the request's synchronous action,
//     fed and drained through two lists guarded by mutexes and condition
//     variables.
// Request slots are allocated once by aio_init; submission and completion
// never allocate, and a completion carries its slot.
#pragma once

#include <cstdint>

#include "io/io_types.h"
#include "os/os.h"

struct IoEngine;
struct io_req;
struct AioContext;
struct AioSlot;

// File handle as the engine stores it.
typedef os_file_t aio_handle_t;

// Wait without a time limit.
constexpr uint64_t AIO_WAIT_FOREVER = ~0ull;
// Limit of aio_reap_one for one completion: 10 seconds.
constexpr uint64_t AIO_REAP_TIMEOUT_US = 10000000ull;
// The limit is waited out in slices of this length, checking for an interrupt.
constexpr uint64_t AIO_REAP_SLICE_US = 100000ull;

// One request slot. The first bytes are reserved for the system's own
// per-request record (the OVERLAPPED of a completion port), so a pointer to
// that record is a pointer to the slot.
struct AioSlot {
    alignas(8) unsigned char sys[32];
    io_req *req;          // request that occupies the slot
    uint64_t offset;      // the request's offset at submission
    aio_handle_t handle;  // target, buffer and length at submission
    void *buf;
    uint32_t size;
    uint32_t bytes;      // bytes transferred, written at completion
    int32_t status;      // 0 success, else the system's error code of the failed transfer
    uint64_t issued_ns;  // clock at submission (a paced request: its planned time), when timed
    uint64_t submit_ns;  // clock at submission of a paced request, when timed
    AioSlot *next;       // free / busy / pending / work / done lists
    AioSlot *prev;
};

typedef int (*aio_init_fn)(AioContext *ctx, int queue_len, int concurrency);
typedef void (*aio_destroy_fn)(AioContext *ctx);
typedef int (*aio_attach_fn)(AioContext *ctx, aio_handle_t handle);
typedef AioSlot *(*aio_get_slot_fn)(AioContext *ctx);
typedef void (*aio_put_slot_fn)(AioContext *ctx, AioSlot *slot);
typedef int (*aio_submit_fn)(AioContext *ctx, AioSlot *slot, int write, aio_handle_t handle,
                             void *buf, uint32_t size, uint64_t *offset);
typedef int (*aio_wait_fn)(AioContext *ctx, AioSlot **slot, uint64_t timeout_us);
typedef int (*aio_busy_fn)(AioContext *ctx);
typedef void (*aio_cancel_fn)(AioContext *ctx);
typedef int (*aio_register_fn)(AioContext *ctx, void *base, uint64_t len);

// What an engine can do (`caps` of its record).
enum : uint32_t {
    AIO_CAP_KERNEL_QUEUE = 1u << 0,  // the kernel holds the requests; one thread submits and reaps
    AIO_CAP_REG_BUFFERS = 1u << 1,   // a data buffer can be registered with the kernel
    AIO_CAP_THREAD_SAFE = 1u << 2,  // runs the actions on its own threads: they must be thread-safe
    AIO_CAP_POSITIONED = 1u << 3,   // every request carries its offset
};

// The platforms an engine builds on (`platforms` of its record).
enum : uint32_t {
    AIO_ON_LINUX = 1u << 0,
    AIO_ON_WINDOWS = 1u << 1,
};

// What init returns when the system refuses the engine itself (a kernel
// without it, a sandbox that forbids it), the context's status set: --aio
// then runs on the next kernel queue of the table.
constexpr int AIO_INIT_REFUSED = -2;

// One engine: how requests travel from the worker to the file. The
// synchronous and mapped engines have no operations (the worker runs the
// action itself); the asynchronous ones fill every operation but
// register_buffer, which is null when the engine has none. Records are
// constant and live for the whole process; aio_engine_table lists those of
// this platform.
struct AioEngineOps {
    const char *name = nullptr;   // the word --engine takes
    const char *label = nullptr;  // how the run's description names it
    uint32_t caps = 0;            // AIO_CAP_*
    uint32_t platforms = 0;       // AIO_ON_*
    int default_queue = 0;        // queue length when none is given; 0 for a synchronous engine
    aio_init_fn init = nullptr;   // null: no context, the worker runs the action
    aio_submit_fn submit = nullptr;
    aio_wait_fn reap = nullptr;
    // Asks every request in flight to end early; returns at once, the
    // requests still complete (cancelled or whole) through reap.
    aio_cancel_fn cancel = nullptr;
    aio_destroy_fn teardown = nullptr;
    aio_register_fn register_buffer = nullptr;
    aio_attach_fn attach = nullptr;
    aio_get_slot_fn get_slot = nullptr;
    aio_put_slot_fn put_slot = nullptr;
    aio_busy_fn busy = nullptr;
};

// The asynchronous state embedded in each IoEngine.
struct AioContext {
    int queue_len;    // number of request slots
    int concurrency;  // 1 for the kernel queue; worker threads at most
    void *port;       // kernel queue state (io_uring ring and its tables)
    AioSlot *slots;   // queue_len slots
    AioSlot *free_head;
    AioSlot *busy_head;
    const AioEngineOps *ops;  // the engine the context was made by
    void *threads;            // state of the worker-thread implementation
    uint8_t stalled;          // a wait timed out or failed: drains stop here
    uint8_t cancelled;        // aio_cancel ran: failed completions are dropped, not errors
    // The status (os.h) of the last operation that failed, kept on the
    // context for the error line: every operation that fails (init, attach,
    // submit, wait) sets it before it returns. 0 until one fails.
    int32_t status;
};

// How an operation fails: records status on the context, returns -1.
inline int aio_fail(AioContext *ctx, int status) {
    ctx->status = status;
    return -1;
}

// The engine records. Synchronous and mapped transfers exist everywhere,
// and so does the worker-thread pool; the others on their platforms only.
extern const AioEngineOps aio_engine_sync;
extern const AioEngineOps aio_engine_mapped;
extern const AioEngineOps aio_engine_threads;
// Linux: io_uring and libaio. Windows: the I/O completion port.
extern const AioEngineOps aio_engine_uring;
extern const AioEngineOps aio_engine_libaio;
extern const AioEngineOps aio_engine_port;
// The engines of this platform, the default kernel queue first.
extern const AioEngineOps *const aio_engine_table[];
extern const int aio_engine_count;

// The record named name (a table entry), null when there is none.
const AioEngineOps *aio_engine_find(const char *name);
// The record the classic options choose: the worker threads for a thread
// count, the platform's first kernel queue for operation type 2 (--aio),
// the mapped engine for types 4 to 11, else the synchronous one.
const AioEngineOps *aio_engine_for(IoType io_type, int32_t aio_threads);
// The next kernel queue of the table after ops, for a platform whose first
// one is switched off; null when there is none.
const AioEngineOps *aio_engine_fallback(const AioEngineOps *ops);

// The engine that ran in place of chosen: the fallback when the system
// refused chosen at set-up (aio_engine_start), else chosen itself. Main
// thread, after the engines were set up.
const AioEngineOps *aio_engine_ran(const AioEngineOps *chosen);

// Zeroes the context, records ops and runs its init. 0, or -1 (or
// AIO_INIT_REFUSED) with the context's status set.
int aio_init(AioContext *ctx, const AioEngineOps *ops, int queue_len, int concurrency);

// The remaining operations go through the context's record.
void aio_destroy(AioContext *ctx);
int aio_attach(AioContext *ctx, aio_handle_t handle);
AioSlot *aio_get_slot(AioContext *ctx);
void aio_put_slot(AioContext *ctx, AioSlot *slot);
int aio_submit(AioContext *ctx, AioSlot *slot, int write, aio_handle_t handle, void *buf,
               uint32_t size, uint64_t *offset);
int aio_wait(AioContext *ctx, AioSlot **slot, uint64_t timeout_us);
int aio_busy(AioContext *ctx);
// Asks the requests in flight to end (see AioEngineOps::cancel) and marks
// the context: what fails from here on is the cancellation, not an error.
void aio_cancel(AioContext *ctx);

// Releases worker pools that a teardown had to leave behind because a
// worker was blocked in a transfer, once their workers have left. Returns
// how many such pools remain. aio_threads_init sweeps as well.
int aio_threads_sweep(void);

// Slot lists of the kernel-queue implementations: aio_slots_make allocates
// queue_len zeroed slots, all free (0, or -1 when the allocation fails);
// aio_slot_take moves the first free slot to the front of the busy list
// (null when none is free); aio_slot_release moves a busy slot back to the
// front of the free list (a slot not on the busy list is left alone);
// aio_slots_busy is 1 while any slot is on the busy list.
int aio_slots_make(AioContext *ctx);
AioSlot *aio_slot_take(AioContext *ctx);
void aio_slot_release(AioContext *ctx, AioSlot *slot);
int aio_slots_busy(AioContext *ctx);

// Optional: tells the kernel queue about a data buffer that all requests
// use, so that transfers skip mapping it each time. 0 when registered, -1
// when the engine cannot (the requests then work as before).
int aio_register_buffer(AioContext *ctx, void *base, uint64_t len);

// Waits up to 10 seconds for one completion of the engine's context and
// finishes its request: status and length checks, post-request hooks, debug
// line. Returns 0 or IO_ERR_ASYNC (the error line is written). A dequeued
// slot always goes back to the free list, so draining ends.
// REQUIRES: the calling thread holds the undo registry (undo_hold): when an
// interrupt stops the transfers while it waits, it parks there.
int aio_reap_one(IoEngine *engine);

// Engine call points, for io_engine_init, io_do_req and io_engine_finish.
//
// aio_engine_start: the asynchronous set-up step of an engine whose record
// (engine_ops, or the one io_type and aio_threads choose) has a context:
// the record's queue default, the thread-safety check of the action,
// aio_init (falling back to the next kernel queue, with one line on
// standard error, when the system refuses an unnamed one), debug line,
// aio_attach of every part, buffer registration. 0 or the engine error
// code, its line written.
int aio_engine_start(IoEngine *engine);
// aio_do_req: hands one valid request to the context, reaping first while
// no slot is free. 0 or the engine error code, its line written.
int aio_do_req(IoEngine *engine, io_req *req);
// aio_engine_drain: reaps until nothing is in flight; reap errors are
// reported and otherwise ignored.
void aio_engine_drain(IoEngine *engine);
// aio_engine_cancel: cancels what is in flight and reaps it, for a run
// that ends at its deadline or on an interrupt: requests that complete
// still count, cancelled ones neither count nor fail the run.
void aio_engine_cancel(IoEngine *engine);
// aio_engine_stop: aio_destroy when the context was set up.
void aio_engine_stop(IoEngine *engine);
