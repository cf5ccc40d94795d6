// Generated access patterns in a few bytes per block: building them and
// deriving each request from its walk position.
//
// Slot positions follow the layout of the full slot list: two slots per
// block, the block's request and its optional extra request, except that
// the interleaved form takes blocks two at a time (block, block, extra,
// extra). The shuffled form walks its blocks in the drawn order, each with
// its extra slot; the others walk the slots in position order.
#include "io/io_walk.h"

#include <cstdlib>

#include "io/io.h"
#include "io/io_pattern.h"
#include "io/io_walk_take.h"

namespace {

// Extra requests among the first n blocks: one every extra_period blocks,
// from block 0 on.
inline uint64_t extras_before(const IoEngine *e, uint64_t n) {
    if (!e->walk.extras) return 0;
    return e->extra_period == 1 ? n : (n + e->extra_period - 1) / e->extra_period;
}

inline bool has_extra(const IoEngine *e, uint64_t block) {
    return e->walk.extras && (e->extra_period == 1 || block % e->extra_period == 0);
}

// Where block q of the sequential order starts.
inline uint64_t forward_address(const IoEngine *e, uint64_t q) {
    return e->pattern_offset + q * e->block_size + extras_before(e, q) * e->extra_size;
}

// A request of `size` bytes at `address` of the engine's range: its file is
// the part the address falls in, and it passes its offset unless it stays
// in the file of the pass's previous request on an engine that continues
// at the file position.
inline void fill(const IoEngine *e, uint64_t address, uint64_t size, int32_t *last_part,
                 io_req *out) {
    const IoWalk *w = &e->walk;
    int32_t p = 0;
    uint64_t offset = address;
    if (address >= w->one_part_end) {
        p = (int32_t)((address / e->part_size) % (uint64_t)e->nparts);
        offset = address % e->part_size;
    }
    uint32_t f = w->flags;
    if (w->part_seek) {
        if (p == *last_part) f &= ~(uint32_t)REQ_AT_OFFSET;
        *last_part = p;
    }
    out->file = &e->parts[p];
    out->offset = offset;
    out->size = size;
    out->buf = w->buf;
    out->action = w->action;
    out->flags = f;
}

inline void set_entry(IoWalk *w, uint64_t i, uint64_t v) {
    if (w->wide)
        static_cast<uint64_t *>(w->table)[i] = v;
    else
        static_cast<uint32_t *>(w->table)[i] = (uint32_t)v;
}

// Memory for n entries of `width` bytes, or null (also when the size does
// not fit the address space). Large pages, where the system has them, keep
// the page walks of the random accesses below short.
void *table_alloc(uint64_t n, uint64_t width) {
    if (n == 0) n = 1;
    if (n > SIZE_MAX / width) return nullptr;
    void *t = malloc((size_t)(n * width));
    if (t) os_mm_advise_large(t, n * width);
    return t;
}

int no_memory(IoEngine *e, uint64_t bytes) {
    return io_error(e, IO_ERR_NOMEM, "failed to alloc request pattern of %llu bytes",
                    (unsigned long long)bytes);
}

// Offsets drawn as the full slot generator draws them: candidates just past
// the previous block are redrawn (min_seek), at most IO_RANDOM_MAX_DRAWS
// times. Each is stored in units of the largest power of two that divides
// block + extra, which the candidate mask keeps.
int build_random(IoEngine *e) {
    IoWalk *w = &e->walk;
    const uint64_t unit = e->block_size + e->extra_size;
    const uint64_t mask = ~(unit - 1);
    w->shift = (uint32_t)__builtin_ctzll(unit);
    w->wide = (e->range_end >> w->shift) > 0xFFFFFFFFull;
    const uint64_t width = w->wide ? 8 : 4;
    w->table = table_alloc(w->pairs, width);
    if (!w->table) return no_memory(e, w->pairs * width);
    const uint64_t min_seek = (uint64_t)(int64_t)e->min_seek;
    uint64_t end = 0;
    for (uint64_t q = 0; q < w->pairs; q++) {
        uint64_t c = 0;
        for (int draw = 0; draw < IO_RANDOM_MAX_DRAWS; draw++) {
            uint64_t r = io_rand_range(0, e->range_end);
            c = (r & mask) + e->pattern_offset;
            if (q == 0 || c - e->block_size - end >= min_seek) break;
        }
        set_entry(w, q, (c - e->pattern_offset) >> w->shift);
        end = c + e->block_size;
    }
    return 0;
}

// The shuffle of the block list: every block in turn, with one draw each,
// moves (with its extra slot) right before a drawn block. The list is kept
// as links of block numbers, next and previous side by side; the walk from
// block 0 then writes the order over the previous links, and the table
// shrinks to one number per block.
//
// Nearly every link the loop touches is a cache miss somewhere in the
// table. The draws do not hang on the list, so they are taken AHEAD moves
// early, and the links of a move are fetched while earlier moves run: 16
// moves ahead the drawn block's links, 8 ahead the links around both ends.
// Follows the next links of the segments from their heads, LANES segments
// at a time, so that the cache misses of one segment's walk overlap with
// those of the others (one walk from block 0 is a chain of dependent misses,
// nine tenths of the set-up of a large range). A segment starts at a block
// whose number is a multiple of SEGMENT and ends before the next such
// block. visit(segment, index, block) sees every block of every segment;
// done(segment, length, next head) ends each.
enum : uint64_t { SEGMENT = 1024, LANES = 32 };

template <typename T, typename Visit, typename Done>
void walk_segments(const T *link, uint64_t pairs, Visit visit, Done done) {
    const uint64_t segments = (pairs + SEGMENT - 1) / SEGMENT;
    struct Lane {
        uint64_t segment, block, index;
    } lane[LANES];
    uint64_t started = 0, active = 0;
    for (; active < LANES && started < segments; active++, started++)
        lane[active] = {started, started * SEGMENT, 0};
    while (active > 0) {
        for (uint64_t l = 0; l < active;) {
            Lane &a = lane[l];
            visit(a.segment, a.index, a.block);
            a.index++;
            const uint64_t next = (uint64_t)link[2 * a.block];
            if (next % SEGMENT != 0) {
                a.block = next;
                __builtin_prefetch(&link[2 * next]);
                l++;
                continue;
            }
            done(a.segment, a.index, next / SEGMENT);
            if (started < segments) {
                a = {started, started * SEGMENT, 0};
                started++;
                l++;
            } else {
                a = lane[--active];
            }
        }
    }
}

// Writes the walk order from block 0 over the previous links (entry w at
// 2w + 1); the walks read only next links. One walk counts the segments
// and finds their order, a second writes each segment at its place.
template <typename T>
void walk_order(T *link, uint64_t pairs) {
    const uint64_t segments = (pairs + SEGMENT - 1) / SEGMENT;
    uint64_t *length = (uint64_t *)malloc((size_t)segments * sizeof(uint64_t));
    uint64_t *follow = (uint64_t *)malloc((size_t)segments * sizeof(uint64_t));
    if (!length || !follow) {
        free(length);
        free(follow);
        // One walk of dependent misses: slower, without the bookkeeping.
        uint64_t b = 0;
        for (uint64_t w = 0; w < pairs; w++) {
            link[2 * w + 1] = (T)b;
            b = (uint64_t)link[2 * b];
        }
        return;
    }
    walk_segments(
        link, pairs, [](uint64_t, uint64_t, uint64_t) {},
        [&](uint64_t seg, uint64_t len, uint64_t head) {
            length[seg] = len;
            follow[seg] = head;
        });
    // Segment starts in walk order, from segment 0 (block 0) on: every
    // segment lies on the one cycle, so each is met once. The lengths give
    // way to the starts.
    uint64_t at = 0;
    for (uint64_t s = 0, n = 0; n < segments; n++) {
        const uint64_t len = length[s];
        length[s] = at;
        at += len;
        s = follow[s];
    }
    walk_segments(
        link, pairs,
        [&](uint64_t seg, uint64_t index, uint64_t block) {
            link[2 * (length[seg] + index) + 1] = (T)block;
        },
        [](uint64_t, uint64_t, uint64_t) {});
    free(length);
    free(follow);
}

template <typename T>
void shuffle_links(T *link, uint64_t pairs) {
    for (uint64_t i = 0; i < pairs; i++) {
        link[2 * i] = (T)(i + 1 == pairs ? 0 : i + 1);
        link[2 * i + 1] = (T)(i == 0 ? pairs - 1 : i - 1);
    }
    enum : uint64_t { AHEAD = 16, NEAR = 8 };
    uint64_t drawn[AHEAD];
    for (uint64_t i = 0; i < AHEAD && i < pairs; i++) {
        drawn[i] = io_rand_range(0, pairs - 1);
        __builtin_prefetch(&link[2 * drawn[i]], 1);
    }
    for (uint64_t p = 0; p < pairs; p++) {
        const uint64_t k = drawn[p % AHEAD];
        if (p + AHEAD < pairs) {
            const uint64_t later = io_rand_range(0, pairs - 1);
            drawn[p % AHEAD] = later;
            __builtin_prefetch(&link[2 * later], 1);
        }
        if (p + NEAR < pairs) {
            const uint64_t q = p + NEAR;
            __builtin_prefetch(&link[2 * (uint64_t)link[2 * q]], 1);
            __builtin_prefetch(&link[2 * (uint64_t)link[2 * q + 1]], 1);
            __builtin_prefetch(&link[2 * (uint64_t)link[2 * drawn[q % AHEAD] + 1]], 1);
        }
        if (k == p) continue;
        T prev = link[2 * p + 1], next = link[2 * p];
        link[2 * (uint64_t)prev] = next;
        link[2 * (uint64_t)next + 1] = prev;
        T before = link[2 * k + 1];
        link[2 * (uint64_t)before] = (T)p;
        link[2 * p + 1] = before;
        link[2 * p] = (T)k;
        link[2 * k + 1] = (T)p;
    }
    walk_order(link, pairs);
    // Packed to the front: entry w moves from 2w + 1 to w, and every place
    // written was read before.
    for (uint64_t w = 0; w < pairs; w++) link[w] = link[2 * w + 1];
}

int build_shuffle(IoEngine *e) {
    IoWalk *w = &e->walk;
    // Nothing to shuffle and no draw without blocks.
    if (w->pairs == 0) return 0;
    w->wide = w->pairs - 1 > 0xFFFFFFFFull;
    const uint64_t width = w->wide ? 8 : 4;
    w->table = table_alloc(2 * w->pairs, width);
    if (!w->table) return no_memory(e, 2 * w->pairs * width);
    if (w->wide)
        shuffle_links(static_cast<uint64_t *>(w->table), w->pairs);
    else
        shuffle_links(static_cast<uint32_t *>(w->table), w->pairs);
    // Hand the links' half back.
    void *shrunk = realloc(w->table, (size_t)(w->pairs * width));
    if (shrunk) w->table = shrunk;
    return 0;
}

}  // namespace

uint64_t io_pattern_slots(const IoEngineConfig *c) {
    uint64_t period = 1;
    if (c->kind != IO_KIND_KICK_READ && c->kind != IO_KIND_KICK_WRITE && c->extra_every)
        period = (uint64_t)c->extra_every;
    uint64_t unit = c->block_size + c->extra_size / period;
    if (unit == 0 || c->range_end <= c->start_offset) return 0;
    // Two slots per block; pairs are never split, so the count stays even.
    return (2 * (c->range_end - c->start_offset) / unit) & ~(uint64_t)1;
}

uint64_t io_pattern_need(const IoEngineConfig *c) {
    const uint64_t slots = io_pattern_slots(c), pairs = slots / 2;
    uint64_t buffer = c->block_size + c->extra_size;
    if ((c->kind == IO_KIND_KICK_READ || c->kind == IO_KIND_KICK_WRITE) && buffer < 4096)
        buffer = 4096;
    buffer += buffer >= os_mm_large_page_size() ? os_mm_large_page_size() : 4096;
    if (c->scenario_file) return buffer;

    uint64_t table = 0;
    const IoKind k = c->kind;
    const bool ordered = io_kind_ordered(k);
    if (k == IO_KIND_SHUF_READ || k == IO_KIND_SHUF_WRITE) {
        // Links while shuffling: two numbers per block.
        table = pairs * (pairs - 1 > 0xFFFFFFFFull ? 16 : 8);
    } else if (!ordered) {
        const uint64_t unit = c->block_size + c->extra_size;
        const uint64_t shift = unit ? (uint64_t)__builtin_ctzll(unit) : 0;
        table = pairs * ((c->range_end >> shift) > 0xFFFFFFFFull ? 8 : 4);
    }
    uint64_t need = buffer + table;
    if (c->merge || c->analyze || c->mixed) {
        // Full slot records, next to the table they are made from.
        if (slots > UINT64_MAX / 2 / sizeof(io_req)) return UINT64_MAX;
        need += slots * sizeof(io_req);
    }
    return need;
}

int io_walk_build(IoEngine *e, os_io_fn action, void *buf) {
    IoWalk *w = &e->walk;
    *w = IoWalk{};
    if (e->flags & ENG_REVERSE)
        w->form = IO_WALK_REVERSE;
    else if (e->flags & ENG_INTERLEAVE)
        w->form = IO_WALK_INTERLEAVE;
    else if (!(e->flags & ENG_RANDOM))
        w->form = IO_WALK_FORWARD;
    else if (e->flags & ENG_SHUFFLE)
        w->form = IO_WALK_SHUFFLE;
    else
        w->form = IO_WALK_RANDOM;
    w->extras = e->extra_on && e->extra_size;
    w->pairs = e->total / 2;
    w->last_key = w->pairs - 1;
    w->one_part_end = e->nparts == 1 ? e->part_size : 0;
    w->buf = buf;
    w->action = action;
    w->last_part = -1;
    w->flags = REQ_VALID | (e->gz_level ? 0u : (uint32_t)REQ_AT_OFFSET) |
               (io_action_is_write(action) ? (uint32_t)REQ_WRITE : 0u);
    const uint32_t seeking = ENG_RANDOM | ENG_POSITIONAL | ENG_REVERSE | ENG_KICK | ENG_ASYNC;
    w->part_seek = !e->gz_level && !(e->flags & seeking) && !e->always_seek;
    e->reqs = nullptr;
    e->cur = nullptr;
    // The engine's own hand-out record keeps what all its blocks share.
    e->handed = io_req{};
    e->handed.size = e->block_size;
    e->handed.buf = buf;
    e->handed.action = action;
    if (w->one_part_end != 0) e->handed.file = &e->parts[0];
    int rc = 0;
    if (w->form == IO_WALK_RANDOM) rc = build_random(e);
    if (w->form == IO_WALK_SHUFFLE) rc = build_shuffle(e);
    if (rc == 0 && !w->extras) {
        switch (w->form) {
        case IO_WALK_SHUFFLE:
            w->fast = w->wide ? IO_WALK_FAST_SHUFFLE64 : IO_WALK_FAST_SHUFFLE32;
            break;
        case IO_WALK_RANDOM:
            w->fast = w->wide ? IO_WALK_FAST_RANDOM64 : IO_WALK_FAST_RANDOM32;
            break;
        case IO_WALK_REVERSE:
            w->fast = IO_WALK_FAST_REVERSE;
            break;
        case IO_WALK_FORWARD:
            if (!w->part_seek) w->fast = IO_WALK_FAST_FORWARD;
            break;
        default:
            break;
        }
    }
    return rc;
}

int io_walk_slot(const IoEngine *e, uint64_t pos, int32_t *last_part, io_req *out) {
    const IoWalk *w = &e->walk;
    const uint64_t b = e->block_size, x = e->extra_size;
    if (pos == 0) *last_part = -1;
    const uint64_t q = pos / 2;
    const bool odd = (pos & 1) != 0;
    bool last = pos == e->total - 1;
    bool valid = true;
    uint64_t size = b, address = 0;
    switch (w->form) {
    case IO_WALK_FORWARD:
        address = forward_address(e, q);
        break;
    case IO_WALK_REVERSE:
        // Filled from the last slot down: block q holds step pairs - 1 - q
        // of the sequential fill, whose extras are those of the blocks above q.
        address = e->pattern_offset + (w->pairs - 1 - q) * b +
                  (extras_before(e, w->pairs) - extras_before(e, q + 1)) * x;
        break;
    case IO_WALK_INTERLEAVE: {
        const uint64_t m = pos / 4, r = pos % 4;
        address = e->pattern_offset + 2 * m * (b + x);
        if (4 * m + 2 < e->total) {
            // block, the block after the extra, the extras of both
            if (r == 1) address += b + x;
            if (r >= 2) {
                valid = has_extra(e, 2 * m + 1);
                address += r == 2 ? b : 2 * b + x;
                size = x;
            }
        } else if (r == 1) {
            // An odd number of blocks ends with one block and its extra.
            valid = has_extra(e, 2 * m);
            address += b;
            size = x;
        }
        break;
    }
    case IO_WALK_RANDOM:
        address = (io_walk_entry(w, q) << w->shift) + e->pattern_offset;
        break;
    case IO_WALK_SHUFFLE: {
        const uint64_t block = io_walk_entry(w, q);
        address = forward_address(e, block);
        // The pass mark stays with the last block's extra slot.
        last = odd && block == w->pairs - 1;
        if (odd) {
            valid = has_extra(e, block);
            address += b;
            size = x;
        }
        break;
    }
    default:
        return 0;
    }
    if (odd && w->form != IO_WALK_INTERLEAVE && w->form != IO_WALK_SHUFFLE) {
        valid = has_extra(e, q);
        address += b;
        size = x;
    }
    if (!valid) {
        // Only the flags: a void slot carries nothing else, and the engine's
        // record stays primed.
        out->flags = last ? (uint32_t)REQ_LAST : 0u;
        return last;
    }
    fill(e, address, size, last_part, out);
    if (last) out->flags |= REQ_LAST;
    return 1;
}

[[gnu::noinline, gnu::cold]] io_req *io_walk_take(IoEngine *e, io_req *out) {
    IoWalk *w = &e->walk;
    for (;;) {
        const uint64_t pos = w->pos;
        w->pos = pos + 1 == e->total ? 0 : pos + 1;
        if (io_walk_slot(e, pos, &w->last_part, out)) return out;
    }
}

int io_walk_materialize(IoEngine *e) {
    IoWalk *w = &e->walk;
    if (w->form == IO_WALK_NONE) return 0;
    const uint64_t total = e->total;
    io_req *reqs = nullptr;
    if (total <= SIZE_MAX / sizeof(io_req))
        reqs = (io_req *)calloc(total ? (size_t)total : 1, sizeof(io_req));
    if (!reqs) return io_error(e, IO_ERR_NOMEM, "failed to alloc array of io_req");
    int32_t last_part = -1;
    for (uint64_t i = 0; i < total; i++) {
        io_walk_slot(e, i, &last_part, &reqs[i]);
        reqs[i].next = &reqs[(i + 1) % total];
        reqs[i].prev = &reqs[(i + total - 1) % total];
    }
    io_req *held = w->held;
    free(w->table);
    *w = IoWalk{};
    w->held = held;
    e->reqs = reqs;
    e->cur = &reqs[0];
    return 0;
}

void io_walk_release(IoEngine *e) {
    free(e->walk.table);
    free(e->walk.held);
    e->walk = IoWalk{};
}
