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

// The walk position of a slot is kept in its `prev` while the slots move;
// the links are rebuilt from the positions afterwards.
static uint64_t walk_pos(const io_req *slot)
{
    return (uint64_t)(uintptr_t)slot->prev;
}

int io_pattern_relayout(IoEngine *e)
{
    if (!e->reqs || e->total < 2 || e->cur != &e->reqs[0]) return 0;
    const uint64_t total = e->total;

    // Only a list that closes after exactly `total` slots is laid out: a
    // merge may have unlinked slots, and those stay where they are.
    bool in_order = true;
    io_req *r = e->cur;
    for (uint64_t i = 0; i < total; i++) {
        if (r == nullptr || r < e->reqs || r >= e->reqs + total) return 0;
        if (r != &e->reqs[i]) in_order = false;
        if (i + 1 < total && r->next == e->cur) return 0;
        r = r->next;
    }
    if (r != e->cur || in_order) return 0;

    r = e->cur;
    for (uint64_t i = 0; i < total; i++) {
        io_req *next = r->next;
        r->prev = (io_req *)(uintptr_t)i;
        r = next;
    }
    // Every swap puts one slot at its final place.
    for (uint64_t i = 0; i < total; i++) {
        while (walk_pos(&e->reqs[i]) != i) {
            uint64_t j = walk_pos(&e->reqs[i]);
            io_req held = e->reqs[j];
            e->reqs[j] = e->reqs[i];
            e->reqs[i] = held;
        }
    }
    for (uint64_t i = 0; i < total; i++) {
        e->reqs[i].next = &e->reqs[(i + 1) % total];
        e->reqs[i].prev = &e->reqs[(i + total - 1) % total];
    }
    e->cur = &e->reqs[0];
    return 1;
}
