// Mixed reads and writes: the direction of every request of a generated
// pattern, drawn when the pattern is built.
#include "io/io.h"
#include "io/io_pattern.h"

int io_pattern_mix(IoEngine *e) {
    // Each request carries its own action, so the pattern is held as full
    // slot records (64 bytes a slot, at set-up; the request path then takes
    // them as it takes a replay's).
    int rc = io_walk_materialize(e);
    if (rc != 0) return rc;
    const io_action_t write = io_select_direction(e, 1);
    const io_action_t read = io_select_direction(e, 0);
    const uint64_t pct = (uint64_t)e->mix_read_pct;
    // Walk order, so that the stream a seed gives is the same whatever the
    // pattern's layout: one draw per request, none for the void slots.
    io_req *req = e->cur;
    for (uint64_t i = 0; i < e->total; i++, req = req->next) {
        if (!(req->flags & REQ_VALID)) continue;
        const bool reads = io_rand_range(0, 99) < pct;
        req->action = reads ? read : write;
        req->flags = reads ? req->flags & ~(uint32_t)REQ_WRITE : req->flags | REQ_WRITE;
    }
    return 0;
}
