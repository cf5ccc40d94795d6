// Worker-thread implementation of the asynchronous context.
//
// Submitted slots wait on a pending list that only the engine's thread
// touches; the next wait moves them to the work list (the kick) and wakes
// idle workers or starts one more. A worker runs the request's synchronous
// action with no lock held and appends the slot to the done list, from which
// the engine's thread takes completions oldest first. The work mutex guards
// the work list and the worker counts, the done mutex the done list; no
// thread holds both at once. Slots are preallocated and kept on a free list.
#include "io/io.h"
#include "io/io_aio.h"
#include "lib_undo/lib_undo.h"

#include <atomic>
#include <mutex>
#include <cstdlib>
#include <cstring>

namespace {

struct SlotList {
    AioSlot *head;
    AioSlot *tail;
};

void list_append(SlotList *l, AioSlot *s) {
    s->next = nullptr;
    s->prev = l->tail;
    if (l->tail)
        l->tail->next = s;
    else
        l->head = s;
    l->tail = s;
}

AioSlot *list_pop(SlotList *l) {
    AioSlot *s = l->head;
    if (!s) return nullptr;
    l->head = s->next;
    if (l->head)
        l->head->prev = nullptr;
    else
        l->tail = nullptr;
    s->next = s->prev = nullptr;
    return s;
}

struct ThreadState {
    int max_workers;
    int started;              // worker threads created so far
    int pending_count;        // engine thread only
    std::atomic<int> queued;  // handed to workers, not yet taken back
    int waiters;              // under done_mtx
    int idle;                 // under work_mtx
    int active;               // workers inside an action, under work_mtx
    int kick_needed;          // engine thread only
    int running;              // under work_mtx
    int alive;                // worker threads not yet left, under work_mtx
    AioSlot *orphan_slots;    // slot array of a pool left by teardown
    ThreadState *next_orphan;
    SlotList pending;
    SlotList work;  // under work_mtx
    SlotList done;  // under done_mtx
    os_mutex_t work_mtx;
    os_cond_t work_cond;
    os_mutex_t done_mtx;
    os_cond_t done_cond;
    os_thread_t *table;
    AioContext *ctx;
};

// Pools whose teardown found a worker blocked in a transfer: they are kept,
// slots included, until all their workers have left.
std::mutex orphans_mu;
ThreadState *orphans;

ThreadState *state_of(AioContext *ctx) {
    return static_cast<ThreadState *>(ctx->threads);
}

// Runs one request as the synchronous action would, from a worker thread.
// The positioned actions become their one-call forms, which leave the file
// position alone, so that workers sharing a descriptor do not race on it.
void run_slot(AioSlot *s) {
    io_req *req = s->req;
    os_io_fn action = req->action;
    int64_t *off = nullptr;
    if (req->flags & REQ_AT_OFFSET) {
        off = reinterpret_cast<int64_t *>(&s->offset);
        if (io_action_t positioned = io_action_of(action)->at_offset) action = positioned;
    }
    uint64_t start = s->offset;
    int r = action(s->handle, s->buf, s->size, off);
    if (r == 0) {
        s->bytes = s->size;
        s->status = 0;
        return;
    }
    int err = os_status_code(r);
    // A read that meets the end of the file is a short transfer: report
    // the bytes that arrived, as the kernel queue does.
    if (r == os_status(OS_ERROR_EOF) && off) {
        s->bytes = (uint32_t)(s->offset - start);
        s->status = 0;
        return;
    }
    s->bytes = 0;
    s->status = err ? err : os_error_code(OS_ERROR_IO);
}

void free_state(ThreadState *st) {
    if (st->work_mtx) os_mutex_destroy(st->work_mtx);
    if (st->done_mtx) os_mutex_destroy(st->done_mtx);
    if (st->work_cond) os_thread_cond_destroy(st->work_cond);
    if (st->done_cond) os_thread_cond_destroy(st->done_cond);
    free(st->orphan_slots);
    free(st->table);
    free(st);
}

int worker_main(void *arg) {
    ThreadState *st = static_cast<ThreadState *>(arg);
    os_mutex_lock(st->work_mtx);
    for (;;) {
        AioSlot *s = list_pop(&st->work);
        if (s) {
            st->active++;
            os_mutex_unlock(st->work_mtx);
            // Held per request: an interrupt closes the handles only after
            // the transfers in flight.
            undo_hold();
            run_slot(s);
            undo_release();
            os_mutex_lock(st->done_mtx);
            bool was_empty = st->done.head == nullptr;
            list_append(&st->done, s);
            if (was_empty && st->waiters) os_thread_cond_signal(st->done_cond);
            os_mutex_unlock(st->done_mtx);
            os_mutex_lock(st->work_mtx);
            st->active--;
            continue;
        }
        if (!st->running) break;
        st->idle++;
        os_thread_cond_wait(st->work_cond, st->work_mtx);
        st->idle--;
    }
    st->alive--;
    os_mutex_unlock(st->work_mtx);
    return 0;
}

void kick(ThreadState *st) {
    int moved = 0;
    os_mutex_lock(st->work_mtx);
    while (AioSlot *s = list_pop(&st->pending)) {
        list_append(&st->work, s);
        moved++;
    }
    st->queued += moved;
    st->pending_count = 0;
    st->kick_needed = 0;
    int idle = st->idle;
    os_mutex_unlock(st->work_mtx);
    if (moved == 0) return;
    // Idle workers take the new work: one signal per moved slot. Only when
    // every worker is busy does the pool grow, by one worker per kick, up
    // to the maximum.
    if (idle > 0) {
        for (int i = 0; i < moved; i++) os_thread_cond_signal(st->work_cond);
        return;
    }
    if (st->started >= st->max_workers) return;
    os_mutex_lock(st->work_mtx);
    st->alive++;
    os_mutex_unlock(st->work_mtx);
    if (os_thread_create(&st->table[st->started], worker_main, st) != 0) {
        os_mutex_lock(st->work_mtx);
        st->alive--;
        os_mutex_unlock(st->work_mtx);
        return;
    }
    st->started++;
}

int threads_wait(AioContext *ctx, AioSlot **out, uint64_t timeout_us) {
    ThreadState *st = state_of(ctx);
    *out = nullptr;
    if (st->kick_needed) kick(st);
    if (st->queued.load() == 0) {
        ctx->status = os_status(OS_ERROR_INVALID);
        return -1;
    }
    os_timeval deadline = {0, 0};
    if (timeout_us != AIO_WAIT_FOREVER) {
        os_gettimeofday(&deadline);
        uint64_t us = (uint64_t)deadline.tv_usec + timeout_us % 1000000ull;
        deadline.tv_sec += (int32_t)(timeout_us / 1000000ull + us / 1000000ull);
        deadline.tv_usec = (int32_t)(us % 1000000ull);
    }
    os_mutex_lock(st->done_mtx);
    int timed_out = 0;
    while (!st->done.head && !timed_out) {
        if (timeout_us == 0) {
            timed_out = 1;
            break;
        }
        st->waiters++;
        int r;
        if (timeout_us == AIO_WAIT_FOREVER)
            r = os_thread_cond_wait(st->done_cond, st->done_mtx);
        else
            r = os_thread_cond_timedwait(st->done_cond, st->done_mtx, &deadline);
        st->waiters--;
        if (r != 0 && !st->done.head) {
            if (r != os_status(OS_ERROR_TIMEOUT)) {
                os_mutex_unlock(st->done_mtx);
                ctx->status = r;
                return -1;
            }
            timed_out = 1;
        }
    }
    AioSlot *s = list_pop(&st->done);
    os_mutex_unlock(st->done_mtx);
    if (!s) return 0;
    st->queued--;
    *out = s;
    return 1;
}

AioSlot *threads_get_slot(AioContext *ctx) {
    AioSlot *s = ctx->free_head;
    if (!s) return nullptr;
    ctx->free_head = s->next;
    s->next = s->prev = nullptr;
    return s;
}

void threads_put_slot(AioContext *ctx, AioSlot *s) {
    if (!s) return;
    s->prev = nullptr;
    s->next = ctx->free_head;
    ctx->free_head = s;
}

int threads_submit(AioContext *ctx, AioSlot *slot, int write, aio_handle_t handle, void *buf,
                   uint32_t size, uint64_t *offset) {
    (void)write;  // the request's own action knows its direction
    ThreadState *st = state_of(ctx);
    slot->bytes = 0;
    slot->status = 0;
    slot->offset = offset ? *offset : 0;
    slot->handle = handle;
    slot->buf = buf;
    slot->size = size;
    list_append(&st->pending, slot);
    st->pending_count++;
    st->kick_needed = 1;
    return 0;
}

int threads_busy(AioContext *ctx) {
    ThreadState *st = state_of(ctx);
    return st->pending_count != 0 || st->queued.load() != 0;
}

int threads_attach(AioContext *ctx, aio_handle_t handle) {
    if (handle == OS_FILE_INVALID) {
        ctx->status = os_status(OS_ERROR_BADF);
        return -1;
    }
    return 0;
}

// The pool's stop: what no worker has taken yet (the pending and the work
// list) completes at once as a failed transfer; the transfers the workers
// run end as they would, one per worker at most.
void threads_cancel(AioContext *ctx) {
    ThreadState *st = state_of(ctx);
    if (!st || !st->work_mtx || !st->done_mtx) return;
    SlotList dropped = {nullptr, nullptr};
    int from_pending = 0;
    while (AioSlot *s = list_pop(&st->pending)) {
        list_append(&dropped, s);
        from_pending++;
    }
    st->pending_count = 0;
    st->kick_needed = 0;
    os_mutex_lock(st->work_mtx);
    while (AioSlot *s = list_pop(&st->work)) list_append(&dropped, s);
    os_mutex_unlock(st->work_mtx);
    if (!dropped.head) return;
    // Handed back through the done list like any completion.
    st->queued += from_pending;
    os_mutex_lock(st->done_mtx);
    while (AioSlot *s = list_pop(&dropped)) {
        s->bytes = 0;
        s->status = os_error_code(OS_ERROR_EXPIRED);
        list_append(&st->done, s);
    }
    if (st->waiters) os_thread_cond_broadcast(st->done_cond);
    os_mutex_unlock(st->done_mtx);
}

// Waits up to 10 seconds for the workers to finish the actions they hold.
// 0 when they are all idle, -1 when some action still blocks.
int settle_workers(ThreadState *st) {
    os_timeval deadline;
    os_gettimeofday(&deadline);
    deadline.tv_sec += (int32_t)(AIO_REAP_TIMEOUT_US / 1000000ull);
    for (;;) {
        os_mutex_lock(st->work_mtx);
        // Work nobody took yet is dropped: its slots are freed below.
        while (list_pop(&st->work)) {
        }
        int active = st->active;
        os_mutex_unlock(st->work_mtx);
        if (active == 0) return 0;
        os_timeval now;
        os_gettimeofday(&now);
        if (now.tv_sec > deadline.tv_sec ||
            (now.tv_sec == deadline.tv_sec && now.tv_usec >= deadline.tv_usec))
            return -1;
        os_sleep(1);
    }
}

void threads_destroy(AioContext *ctx) {
    ThreadState *st = state_of(ctx);
    if (st) {
        if (st->work_mtx && st->work_cond) {
            int stuck = settle_workers(st) != 0;
            os_mutex_lock(st->work_mtx);
            st->running = 0;
            os_mutex_unlock(st->work_mtx);
            os_thread_cond_broadcast(st->work_cond);
            if (stuck) {
                // A worker is blocked inside a transfer that does not end.
                // The pool stays allocated for it and is released by a
                // later sweep once its workers have left.
                st->orphan_slots = ctx->slots;
                {
                    std::lock_guard<std::mutex> g(orphans_mu);
                    st->next_orphan = orphans;
                    orphans = st;
                }
                memset(ctx, 0, sizeof(*ctx));
                return;
            }
        }
        for (int i = 0; i < st->started; i++) os_thread_join(&st->table[i]);
        free_state(st);
    }
    free(ctx->slots);
    memset(ctx, 0, sizeof(*ctx));
}

int threads_init(AioContext *ctx, int queue_len, int concurrency);

}  // namespace

const AioEngineOps aio_engine_threads = {
    .name = "threads",
    .label = "worker threads",
    .caps = AIO_CAP_THREAD_SAFE | AIO_CAP_POSITIONED,
    .platforms = AIO_ON_LINUX | AIO_ON_WINDOWS,
    .default_queue = 32,
    .init = threads_init,
    .submit = threads_submit,
    .reap = threads_wait,
    .cancel = threads_cancel,
    .teardown = threads_destroy,
    .register_buffer = nullptr,
    .attach = threads_attach,
    .get_slot = threads_get_slot,
    .put_slot = threads_put_slot,
    .busy = threads_busy,
};

int aio_threads_sweep(void) {
    std::lock_guard<std::mutex> g(orphans_mu);
    int left = 0;
    for (ThreadState **pp = &orphans; *pp;) {
        ThreadState *st = *pp;
        os_mutex_lock(st->work_mtx);
        int alive = st->alive;
        os_mutex_unlock(st->work_mtx);
        if (alive) {
            left++;
            pp = &st->next_orphan;
            continue;
        }
        *pp = st->next_orphan;
        for (int i = 0; i < st->started; i++) os_thread_join(&st->table[i]);
        free_state(st);
    }
    return left;
}

namespace {

int threads_init(AioContext *ctx, int queue_len, int concurrency) {
    aio_threads_sweep();
    ctx->queue_len = queue_len;
    ctx->concurrency = concurrency;
    if (queue_len <= 0 || concurrency <= 0) {
        threads_destroy(ctx);
        ctx->status = os_status(OS_ERROR_INVALID);
        return -1;
    }
    ThreadState *st = static_cast<ThreadState *>(calloc(1, sizeof(ThreadState)));
    if (!st) {
        threads_destroy(ctx);
        ctx->status = os_status(OS_ERROR_NOMEM);
        return -1;
    }
    ctx->threads = st;
    st->ctx = ctx;
    st->max_workers = concurrency;
    st->running = 1;
    st->queued = 0;
    // All four primitives are made before any result is looked at.
    int r1 = os_mutex_init(&st->work_mtx);
    int r2 = os_mutex_init(&st->done_mtx);
    int r3 = os_thread_cond_init(&st->work_cond);
    int r4 = os_thread_cond_init(&st->done_cond);
    if (r1 || r2 || r3 || r4) {
        if (r1) st->work_mtx = nullptr;
        if (r2) st->done_mtx = nullptr;
        if (r3) st->work_cond = nullptr;
        if (r4) st->done_cond = nullptr;
        threads_destroy(ctx);
        // A mutex that cannot be made lacks memory (the conditions say why).
        ctx->status = r4 ? r4 : r3 ? r3 : os_status(OS_ERROR_NOMEM);
        return -1;
    }
    st->table = static_cast<os_thread_t *>(calloc((size_t)concurrency, sizeof(os_thread_t)));
    ctx->slots = static_cast<AioSlot *>(calloc((size_t)queue_len, sizeof(AioSlot)));
    if (!st->table || !ctx->slots) {
        threads_destroy(ctx);
        ctx->status = os_status(OS_ERROR_NOMEM);
        return -1;
    }
    for (int i = queue_len - 1; i >= 0; i--) {
        ctx->slots[i].next = ctx->free_head;
        ctx->free_head = &ctx->slots[i];
    }
    return 0;
}

}  // namespace
