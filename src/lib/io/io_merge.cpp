// Joining of contiguous requests: runs of adjacent requests of one action on
// one file become one request of at most block_size bytes.
#include "io/io_merge.h"

#include <cstdio>
#include <cstring>

#include "io/io.h"
#include "io/io_scenario.h"

static bool can_merge(const IoEngine *engine, const io_req *a, const io_req *b) {
    // Requests on different files are never joined: the joined request would
    // carry the second file's bytes into the first file.
    return (a->flags & REQ_VALID) && (b->flags & REQ_VALID) && a->action == b->action &&
           a->file == b->file && b->offset == a->offset + a->size &&
           a->size + b->size <= engine->block_size &&
           (a->flags & REQ_OWN_BUF) == (b->flags & REQ_OWN_BUF);
}

// A request with a buffer of its own (a protected write) keeps its bytes:
// the joined request gets a buffer holding both requests' bytes in order.
static int join_own_buffers(IoEngine *engine, io_req *a, const io_req *b) {
    char *buf = static_cast<char *>(io_buffer_alloc(engine, a->size + b->size));
    if (!buf) return -1;
    memcpy(buf, a->buf, a->size);
    memcpy(buf + a->size, b->buf, b->size);
    a->buf = buf;
    return 0;
}

void io_mark_last(IoEngine *engine) {
    if (!engine->cur || engine->total == 0) return;
    io_req *r = engine->cur;
    for (uint64_t k = 0; k < engine->total; k++, r = r->next) r->flags &= ~uint32_t(REQ_LAST);
    engine->cur->prev->flags |= REQ_LAST;
}

int io_merge(IoEngine *engine) {
    if (!engine->cur || engine->total == 0) return 0;
    io_req *first = engine->cur;
    io_req *cur = first;
    while (cur->next != first) {
        io_req *n = cur->next;
        if (!can_merge(engine, cur, n)) {
            io_note(engine, "can't merge");
            cur = n;
            continue;
        }
        if ((cur->flags & REQ_OWN_BUF) && join_own_buffers(engine, cur, n) != 0)
            return io_error(engine, IO_ERR_NOMEM, "failed to alloc merged buffer");
        cur->size += n->size;
        io_note(engine, "merge: %lld", (long long)cur->size);
        n->prev->next = n->next;
        n->next->prev = n->prev;
        n->prev = n->next = nullptr;
        engine->total--;
    }
    fflush(stdout);

    uint64_t largest = 0;
    io_req *r = first;
    for (uint64_t k = 0; k < engine->total; k++, r = r->next)
        if (r->size > largest) largest = r->size;
    // The pass mark belongs on the request that now ends the list.
    io_mark_last(engine);
    void *buf = io_buffer_alloc(engine, largest);
    if (!buf) return io_error(engine, IO_ERR_NOMEM, "failed to alloc merged buffer");
    r = first;
    for (uint64_t k = 0; k < engine->total; k++, r = r->next)
        if (!(r->flags & REQ_OWN_BUF)) r->buf = buf;
    return 0;
}
