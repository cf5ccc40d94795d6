// The engine array after set-up: data buffers, picking a worker's engine,
// totals, finishing and teardown.
#include <cstdint>
#include <cstdlib>

#include "io/io.h"
#include "io/io_merge.h"
#include "io/io_pattern.h"
#include "io/io_verify.h"
#include "lib_undo/lib_undo.h"

// Puts node at the head of the engine's buffer list.
static void buffer_link(IoEngine *e, IoBuffer *node) {
    if (!e->buffers.next) e->buffers.prev = e->buffers.next = &e->buffers;
    node->prev = &e->buffers;
    node->next = e->buffers.next;
    e->buffers.next->prev = node;
    e->buffers.next = node;
}

void *io_buffer_alloc(IoEngine *e, uint64_t size) {
    uint32_t len = (uint32_t)size;
    IoBuffer *node = (IoBuffer *)malloc(sizeof(IoBuffer));
    if (!node) return nullptr;
    // A buffer of at least one large page starts on a large page, so that
    // large pages can cover all of it; smaller ones on a 4 KiB page.
    const uint64_t large = os_mm_large_page_size();
    const uint64_t align = (large > 4096 && len >= large) ? large : 4096;
    // Zeroed: a pattern need not write every byte, and whatever it leaves must
    // not carry old heap contents into the user's file.
    node->raw = calloc(1, (size_t)len + (size_t)align);
    if (!node->raw) {
        free(node);
        return nullptr;
    }
    buffer_link(e, node);

    uintptr_t at = ((uintptr_t)node->raw + (uintptr_t)align - 1) & ~(uintptr_t)(align - 1);
    // Before the fill touches the pages. A big uncached transfer is cut into
    // one device segment per physical piece of the buffer; with 4 KiB pages a
    // 16 MiB read became thousands of them and lost a third of the disk's
    // rate on this project's VM. Only a hint: small buffers stay as they are.
    os_mm_advise_large((void *)at, len);
    io_fill_pattern((void *)at, len, e->data_pattern);
    return (void *)at;
}

void *io_buffer_alloc_raw(IoEngine *e, uint64_t size) {
    const uint64_t align = 4096;
    if (size > (uint64_t)SIZE_MAX - align) return nullptr;
    IoBuffer *node = (IoBuffer *)malloc(sizeof(IoBuffer));
    if (!node) return nullptr;
    // Neither zeroed nor filled: its owner writes every byte it uses, and
    // pages it never touches cost no memory.
    node->raw = malloc((size_t)size + (size_t)align);
    if (!node->raw) {
        free(node);
        return nullptr;
    }
    buffer_link(e, node);
    return (void *)(((uintptr_t)node->raw + (uintptr_t)align - 1) & ~(uintptr_t)(align - 1));
}

static void buffers_free(IoEngine *e) {
    if (!e->buffers.next) return;
    IoBuffer *b = e->buffers.next;
    while (b != &e->buffers) {
        IoBuffer *next = b->next;
        free(b->raw);
        free(b);
        b = next;
    }
    e->buffers.prev = e->buffers.next = &e->buffers;
}

IoEngine *io_engine_for_worker(IoEngineArray *a, int32_t workers, int32_t index, int32_t *counter) {
    if (!a || a->count <= 0 || index < 0 || index >= workers) return nullptr;
    if (workers >= a->count || !counter) {
        IoEngine *e = &a->engines[index % a->count];
        // With no more workers than engines every engine has one walker, and
        // only that worker's thread ever reads or writes this flag.
        if (workers <= a->count) e->walk_lock = 0;
        return e;
    }
    bool lock = workers >= 2 && io_mutex;
    if (lock) os_mutex_lock(io_mutex);
    int32_t v = (*counter)++;
    if (lock) os_mutex_unlock(io_mutex);
    if (v < 0) v = -v;
    return &a->engines[v % a->count];
}

void io_engines_totals(IoEngineArray *a, uint64_t *bytes, int32_t *reqs, int32_t *syncs) {
    uint64_t b = 0;
    int32_t r = 0, s = 0;
    for (int32_t i = 0; a && i < a->count; i++) {
        b += a->engines[i].bytes;
        r += a->engines[i].reqs_issued;
        s += a->engines[i].syncs;
    }
    if (bytes) *bytes = b;
    if (reqs) *reqs = r;
    if (syncs) *syncs = s;
}

void io_engines_restart_count(IoEngineArray *a) {
    for (int32_t i = 0; a && i < a->count; i++) a->engines[i].reqs_issued = 0;
}

void io_engine_fail(IoEngine *e, int code) {
    if (e->req_error == 0) e->req_error = code != 0 ? code : IO_ERR_INTERNAL;
}

int io_engines_failed(const IoEngineArray *a) {
    for (int32_t i = 0; a && i < a->count; i++)
        if (a->engines[i].req_error != 0) return a->engines[i].req_error;
    return 0;
}

int io_engines_ready(IoEngineArray *a) {
    for (int32_t i = 0; a && i < a->count; i++) {
        IoEngine *e = &a->engines[i];
        // The loader warned already; a run would only fail at its first request.
        if (e->scenario_file && e->total == 0)
            return io_error(e, IO_ERR_PARSE, "%s", e->scenario_file);
    }
    return 0;
}

void io_engine_cancel(IoEngine *e) {
    if (e->use_aio) aio_engine_cancel(e);
}

int io_engine_finish(IoEngine *e) {
    if (e->use_aio && e->aio.ops) aio_engine_drain(e);
    if (!(e->flags & ENG_DULL) && (e->flags & ENG_WRITE)) return io_sync_parts(e, IO_SYNC_DATA);
    return 0;
}

void io_engine_release(IoEngine *e) {
    // Closing under the undo registry's hold: an interrupt meanwhile waits,
    // then finds the handles' close actions gone.
    undo_hold();
    io_log(e, "I/O engine finishing...");
    io_fsync_thread_stop(e);
    io_engine_finish(e);
    io_parts_close(e);
    if (e->use_aio) aio_engine_stop(e);
    if (e->analyzer) io_analyze_release(e);
    io_verify_release(e);
    free(e->parts);
    e->parts = nullptr;
    buffers_free(e);
    free(e->reqs);
    e->reqs = nullptr;
    e->cur = nullptr;
    io_walk_release(e);
    e->total = 0;
    undo_release();
}

int io_engines_destroy(IoEngineArray *a) {
    if (!a) return 0;
    for (int32_t i = 0; i < a->count; i++) io_engine_release(&a->engines[i]);
    free(a->engines);
    a->engines = nullptr;
    a->count = 0;
    return 0;
}
