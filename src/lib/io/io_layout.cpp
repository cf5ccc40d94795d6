// Laying the request slots out in the order the list walks them.
//
// A shuffled pattern links the slot pairs in a random order, so a worker
// that follows the list jumps across the whole slot array once per request;
// on a cached read that costs a cache miss per slot, a tenth of a request's
// time. Moving each slot to its walk position lets the worker read the
// array front to back. Nothing a request carries changes: the same slots
// come in the same order, with their flags (REQ_LAST included) moving with
// them.
#include <cstdint>

#include "io/io.h"

// While slots move, each slot's walk position is kept in its `prev`; the
// links are rebuilt from the array order afterwards.
static uint64_t walk_pos(const io_req *slot) {
    return (uint64_t)(uintptr_t)slot->prev;
}

// Puts back the `prev` links of the first `count` slots a walk from `cur`
// numbered, when the list turns out not to be laid out.
static void restore_links(IoEngine *e, io_req *cur_prev, uint64_t count) {
    io_req *r = e->cur;
    r->prev = cur_prev;
    for (uint64_t k = 1; k < count; k++) {
        r->next->prev = r;
        r = r->next;
    }
}

int io_pattern_relayout(IoEngine *e) {
    if (!e->reqs || e->total < 2 || e->cur != &e->reqs[0]) return 0;
    const uint64_t total = e->total;

    // One walk numbers the slots and checks the list: only a list that
    // closes after exactly `total` slots is laid out (a merge may have
    // unlinked slots, and those stay where they are). The slots move by
    // pairs when the list keeps every pair together (half the scattered
    // accesses), else one by one.
    io_req *const cur_prev = e->cur->prev;
    bool in_order = true;
    bool pairs = total % 2 == 0;
    io_req *r = e->cur;
    uint64_t numbered = 0;
    bool closed = false;
    while (numbered < total) {
        if (r == nullptr || r < e->reqs || r >= e->reqs + total) break;
        if (r != &e->reqs[numbered]) in_order = false;
        if (numbered % 2 == 0 && ((r - e->reqs) % 2 != 0 || r->next != r + 1)) pairs = false;
        io_req *next = r->next;
        r->prev = (io_req *)(uintptr_t)numbered++;
        r = next;
        if (r == e->cur) {
            closed = true;
            break;
        }
    }
    if (!closed || numbered < total || in_order) {
        restore_links(e, cur_prev, numbered);
        return 0;
    }

    const uint64_t unit = pairs ? 2 : 1;
    const uint64_t units = total / unit;
    // Every swap puts one unit at its final place.
    for (uint64_t k = 0; k < units; k++) {
        io_req *here = &e->reqs[k * unit];
        while (walk_pos(here) != k * unit) {
            io_req *there = &e->reqs[walk_pos(here)];
            for (uint64_t s = 0; s < unit; s++) {
                io_req held = there[s];
                there[s] = here[s];
                here[s] = held;
            }
        }
    }
    for (uint64_t k = 0; k < total; k++) {
        e->reqs[k].next = &e->reqs[(k + 1) % total];
        e->reqs[k].prev = &e->reqs[(k + total - 1) % total];
    }
    e->cur = &e->reqs[0];
    return 1;
}
