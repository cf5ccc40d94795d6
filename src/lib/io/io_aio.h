// Asynchronous I/O context of an engine.
//
// Every engine with asynchronous I/O owns one AioContext. The context is a
// small dispatch record: eight operations chosen by aio_init, with two
// implementations behind them:
//   - the completion queue of the kernel (io_uring on Linux, a completion port
//     on Windows): one submitting and reaping thread, no locks;
//   - a pool of worker threads that run the request's synchronous action,
//     fed and drained through two lists guarded by mutexes and condition
//     variables.
// Request slots are allocated once by aio_init; submission and completion
// never allocate, and a completion carries its slot.
#pragma once

#include <cstdint>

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
// Default queue length of an engine whose aio_queue setting is 0.
constexpr int AIO_DEFAULT_QUEUE = 32;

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
    int32_t status;      // 0 success, else the error code (os_get_errno) of the failed transfer
    uint64_t issued_ns;  // clock at submission, when the engine times requests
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

// The asynchronous state embedded in each IoEngine.
struct AioContext {
    int queue_len;    // number of request slots
    int concurrency;  // 1 for the kernel queue; worker threads at most
    void *port;       // kernel queue state (io_uring ring and its tables)
    AioSlot *slots;   // queue_len slots
    AioSlot *free_head;
    AioSlot *busy_head;
    aio_init_fn init;
    aio_destroy_fn destroy;
    aio_attach_fn attach;
    aio_get_slot_fn get_slot;
    aio_put_slot_fn put_slot;
    aio_submit_fn submit;
    aio_wait_fn wait;
    aio_busy_fn busy;
    void *threads;    // state of the worker-thread implementation
    uint8_t multi;    // 0 kernel queue, 1 worker threads
    uint8_t stalled;  // a wait timed out or failed: drains stop here
};

// Dispatcher: reads ctx->multi, zeroes the context, installs the operations
// of that implementation and runs its init. 0, or -1 with the error code set (os_get_errno).
int aio_init(AioContext *ctx, int queue_len, int concurrency);

// The remaining operations go through the context's pointers.
void aio_destroy(AioContext *ctx);
int aio_attach(AioContext *ctx, aio_handle_t handle);
AioSlot *aio_get_slot(AioContext *ctx);
void aio_put_slot(AioContext *ctx, AioSlot *slot);
int aio_submit(AioContext *ctx, AioSlot *slot, int write, aio_handle_t handle, void *buf,
               uint32_t size, uint64_t *offset);
int aio_wait(AioContext *ctx, AioSlot **slot, uint64_t timeout_us);
int aio_busy(AioContext *ctx);

// The implementations' own init, for tests and for the dispatcher: the
// kernel's completion queue (io_uring here) and the worker threads.
int aio_port_init(AioContext *ctx, int queue_len, int concurrency);
int aio_threads_init(AioContext *ctx, int queue_len, int concurrency);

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
// when the context cannot (the requests then work as before).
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
// aio_engine_start: the asynchronous set-up step of an engine whose io_type
// is 2 or whose aio_threads is not 0 (queue default, implementation flag,
// thread-safety check of the action, aio_init, debug line, aio_attach of
// every part). 0 or the engine error code, its line written.
int aio_engine_start(IoEngine *engine);
// aio_do_req: hands one valid request to the context, reaping first while
// no slot is free. 0 or the engine error code, its line written.
int aio_do_req(IoEngine *engine, io_req *req);
// aio_engine_drain: reaps until nothing is in flight; reap errors are
// reported and otherwise ignored.
void aio_engine_drain(IoEngine *engine);
// aio_engine_stop: aio_destroy when the context was set up.
void aio_engine_stop(IoEngine *engine);
