// The hand-out of a compact pattern's requests: the common case inline for
// io_next_req, the rest in io_walk.cpp.
#pragma once

#include "io/io.h"

inline uint64_t io_walk_entry(const IoWalk *w, uint64_t i) {
    return w->wide ? static_cast<const uint64_t *>(w->table)[i]
                   : static_cast<const uint32_t *>(w->table)[i];
}

// The next request or pass end of a compact pattern whose `fast` is set,
// into out. A block of a pattern without extra requests is derived here;
// its slot partner is void and is passed over, unless it carries the pass
// mark. These forms pass every request's offset (a sequential form that
// continues at the file position takes io_walk_take). `primed`: out is the
// engine's own record, which io_walk_build primed with what all its
// requests share (size, buffer, action, and the file when there is one).
template <bool primed>
[[gnu::always_inline]] inline io_req *io_walk_next(IoEngine *e, io_req *out) {
    IoWalk *w = &e->walk;
    const uint64_t pos = w->pos;
    if (pos & 1) return io_walk_take(e, out);
    const uint64_t q = pos >> 1;
    uint64_t key = q, address;
    if (w->fast == IO_WALK_FAST_SHUFFLE32) {
        key = static_cast<const uint32_t *>(w->table)[q];
        address = e->pattern_offset + key * e->block_size;
    } else if (w->fast == IO_WALK_FAST_SHUFFLE64) {
        key = static_cast<const uint64_t *>(w->table)[q];
        address = e->pattern_offset + key * e->block_size;
    } else if (w->fast == IO_WALK_FAST_RANDOM32) {
        const uint64_t unit = static_cast<const uint32_t *>(w->table)[q];
        address = (unit << w->shift) + e->pattern_offset;
    } else if (w->fast == IO_WALK_FAST_RANDOM64) {
        address = (static_cast<const uint64_t *>(w->table)[q] << w->shift) + e->pattern_offset;
    } else if (w->fast == IO_WALK_FAST_REVERSE) {
        address = e->pattern_offset + (w->last_key - q) * e->block_size;
    } else {
        address = e->pattern_offset + q * e->block_size;
    }
    if (address < w->one_part_end) {
        if (!primed) out->file = e->parts;
        out->offset = address;
    } else {
        out->file = &e->parts[(address / e->part_size) % (uint64_t)e->nparts];
        out->offset = address % e->part_size;
    }
    if (!primed) {
        out->size = e->block_size;
        out->buf = w->buf;
        out->action = w->action;
    }
    out->flags = w->flags;
    const uint64_t next = key == w->last_key ? pos + 1 : pos + 2;
    w->pos = next >= e->total ? 0 : next;
    return out;
}
