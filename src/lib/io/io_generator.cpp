// Filling request slots, and the set-up of an engine's generated pattern.
#include <cstdlib>

#include "io/io.h"
#include "io/io_pattern.h"

int io_fill_req(IoEngine *e, io_req *slot, uint64_t size, io_action_t action, void *buf,
                uint64_t address) {
    int32_t p = (int32_t)((address / e->part_size) % (uint64_t)e->nparts);
    slot->file = e->parts ? &e->parts[p] : nullptr;
    slot->offset = address % e->part_size;
    slot->size = size;
    slot->action = action;
    slot->buf = buf;

    uint32_t f = slot->flags & ~(REQ_WRITE | REQ_SYNC_MASK | REQ_LAST);
    f |= REQ_VALID | REQ_AT_OFFSET;
    if (io_action_is_write(action)) f |= REQ_WRITE;

    int same = p == e->last_part;
    e->last_part = p;
    const uint32_t seeking = ENG_RANDOM | ENG_POSITIONAL | ENG_REVERSE | ENG_KICK | ENG_ASYNC;
    if (e->gz_level)
        f &= ~REQ_AT_OFFSET;
    else if (same && !(e->flags & seeking) && !e->always_seek)
        f &= ~REQ_AT_OFFSET;
    slot->flags = f;
    return same;
}

int io_pattern_build(IoEngine *e, io_action_t action) {
    uint64_t size = e->block_size + e->extra_size;
    // The kick writes 4 KiB from this buffer whatever the block size.
    if ((e->flags & ENG_KICK) && size < 4096) size = 4096;
    void *buf = io_buffer_alloc(e, size);
    if (!buf) return io_error(e, IO_ERR_NOMEM, "failed to alloc block buffer");

    int rc = io_walk_build(e, action, buf);
    // Merging and the analyzer take full slot records.
    if (rc == 0 && (e->merge || e->analyze)) rc = io_walk_materialize(e);
    return rc;
}
