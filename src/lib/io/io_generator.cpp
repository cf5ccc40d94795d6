// Access pattern generators: they fill the engine's circular list of
// request slots once, before the run.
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

uint64_t io_extra_req(IoEngine *e, io_action_t action, void *buf, int64_t index,
                      uint64_t address) {
    if (index < 0 || (uint64_t)index >= e->total) return address;
    io_req *slot = &e->reqs[index];
    if (e->extra_on && e->extra_size && ((uint64_t)index / 2) % e->extra_period == 0) {
        io_fill_req(e, slot, e->extra_size, action, buf, address);
        return address + e->extra_size;
    }
    slot->flags &= ~REQ_VALID;
    return address;
}

void io_gen_forward(IoEngine *e, io_action_t action, void *buf) {
    uint64_t a = e->pattern_offset;
    for (uint64_t i = 0; i < e->total; i += 2) {
        io_fill_req(e, &e->reqs[i], e->block_size, action, buf, a);
        a = io_extra_req(e, action, buf, (int64_t)i + 1, a + e->block_size);
    }
}

void io_gen_reverse(IoEngine *e, io_action_t action, void *buf) {
    uint64_t a = e->pattern_offset;
    for (int64_t j = (int64_t)e->total - 2; j >= 0; j -= 2) {
        io_fill_req(e, &e->reqs[j], e->block_size, action, buf, a);
        a = io_extra_req(e, action, buf, j + 1, a + e->block_size);
    }
}

void io_gen_interleave(IoEngine *e, io_action_t action, void *buf) {
    uint64_t a = e->pattern_offset;
    const uint64_t b = e->block_size, x = e->extra_size;
    for (uint64_t i = 0; i < e->total; i += 4) {
        io_fill_req(e, &e->reqs[i], b, action, buf, a);
        // A range of an odd number of pairs ends after one block and its extra.
        if (i + 2 < e->total) {
            io_fill_req(e, &e->reqs[i + 1], b, action, buf, a + b + x);
            io_extra_req(e, action, buf, (int64_t)i + 2, a + b);
            io_extra_req(e, action, buf, (int64_t)i + 3, a + 2 * b + x);
        } else {
            io_extra_req(e, action, buf, (int64_t)i + 1, a + b);
        }
        a += 2 * (b + x);
    }
}

void io_gen_random(IoEngine *e, io_action_t action, void *buf) {
    const uint64_t mask = ~(e->block_size + e->extra_size - 1);
    const uint64_t min_seek = (uint64_t)(int64_t)e->min_seek;
    uint64_t end = 0;
    for (uint64_t i = 0; i < e->total; i += 2) {
        uint64_t c = 0;
        // Only candidates just past the previous block are redrawn; when every
        // candidate is such (a tiny range), the last one is taken.
        for (int draw = 0; draw < IO_RANDOM_MAX_DRAWS; draw++) {
            uint64_t r = io_rand_range(0, e->range_end);
            c = (r & mask) + e->pattern_offset;
            if (i == 0 || c - e->block_size - end >= min_seek) break;
        }
        io_fill_req(e, &e->reqs[i], e->block_size, action, buf, c);
        end = c + e->block_size;
        io_extra_req(e, action, buf, (int64_t)i + 1, end);
    }
}

void io_gen_shuffle(IoEngine *e, io_action_t action, void *buf) {
    io_gen_forward(e, action, buf);
    // A single pair still draws its partner: every pair takes one draw, so a
    // seeded run's later draws (other engines, file growth) stay the same.
    if (e->total < 2) return;
    const uint64_t pairs = e->total / 2;
    for (uint64_t j = 0; j < e->total; j += 2) {
        uint64_t k = io_rand_range(0, pairs - 1);
        if (2 * k == j) continue;
        io_req *first = &e->reqs[j];
        io_req *second = first->next;
        io_req *target = &e->reqs[2 * k];
        // Unlink the pair, then put it, in order, right before the target.
        first->prev->next = second->next;
        second->next->prev = first->prev;
        io_req *before = target->prev;
        before->next = first;
        first->prev = before;
        second->next = target;
        target->prev = second;
    }
}

int io_pattern_build(IoEngine *e, io_action_t action) {
    uint64_t size = e->block_size + e->extra_size;
    // The kick writes 4 KiB from this buffer whatever the block size.
    if ((e->flags & ENG_KICK) && size < 4096) size = 4096;
    void *buf = io_buffer_alloc(e, size);
    if (!buf) return io_error(e, IO_ERR_NOMEM, "failed to alloc block buffer");

    if (e->total > SIZE_MAX / sizeof(io_req)) e->reqs = nullptr;
    else e->reqs = (io_req *)calloc((size_t)e->total ? (size_t)e->total : 1, sizeof(io_req));
    if (!e->reqs) return io_error(e, IO_ERR_NOMEM, "failed to alloc array of io_req");

    for (uint64_t i = 0; i < e->total; i++) {
        e->reqs[i].next = &e->reqs[(i + 1) % e->total];
        e->reqs[i].prev = &e->reqs[(i + e->total - 1) % e->total];
    }

    if (e->flags & ENG_REVERSE)
        io_gen_reverse(e, action, buf);
    else if (e->flags & ENG_INTERLEAVE)
        io_gen_interleave(e, action, buf);
    else if (!(e->flags & ENG_RANDOM))
        io_gen_forward(e, action, buf);
    else if (e->flags & ENG_SHUFFLE)
        io_gen_shuffle(e, action, buf);
    else
        io_gen_random(e, action, buf);

    e->cur = &e->reqs[0];
    return 0;
}
