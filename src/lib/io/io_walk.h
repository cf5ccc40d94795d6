// Generated access patterns held in a few bytes per block.
//
// A generated pattern (sequential, reverse, interleaved, random offsets,
// shuffled) keeps at most one number per block: the shuffled order of the
// blocks, or each random offset in units of the block alignment. Sequential,
// reverse and interleaved patterns keep nothing. Everything else a request
// carries (size, file, offset inside the file, action, buffer, direction,
// flags, the extra request of a block) is derived from the walk position
// when io_next_req hands the request out, so the requests are exactly those
// the full slot list of the same pattern would hold, in the same order.
//
// Merging and the analyzer work on full slot records (io_req lists); the
// engine builds those instead when it needs them, and replayed scenarios
// always have them.
#pragma once

#include <cstdint>

#include "os/os.h"

struct IoEngine;
struct IoEngineConfig;
struct io_req;

// Pattern forms (`IoWalk::form`).
enum {
    IO_WALK_NONE = 0,  // the engine walks full slot records (reqs)
    IO_WALK_FORWARD,
    IO_WALK_REVERSE,
    IO_WALK_INTERLEAVE,
    IO_WALK_RANDOM,   // table: offset of each block in 2^shift units
    IO_WALK_SHUFFLE,  // table: the block at each walk position
};

// The common case io_next_req derives inline (`IoWalk::fast`): a block of
// a pattern without extra requests, by its form.
enum {
    IO_WALK_SLOW = 0,  // every slot through io_walk_take
    IO_WALK_FAST_SHUFFLE32,
    IO_WALK_FAST_SHUFFLE64,
    IO_WALK_FAST_RANDOM32,
    IO_WALK_FAST_RANDOM64,
    IO_WALK_FAST_REVERSE,
    IO_WALK_FAST_FORWARD,
};

struct IoWalk {
    uint8_t form;           // IO_WALK_*
    uint8_t wide;           // table entries are 64-bit (else 32-bit)
    uint8_t extras;         // blocks may have an extra request
    uint8_t part_seek;      // a request passes its offset only when its file changes
    uint8_t fast;           // IO_WALK_FAST_*: two slots per block, the second void
    uint32_t shift;         // IO_WALK_RANDOM: unit of the stored offsets
    uint32_t flags;         // REQ_* of every request (valid, offset, direction)
    void *table;            // malloc'd; null for the forms that keep nothing
    uint64_t pairs;         // blocks: total / 2
    uint64_t last_key;      // pairs - 1: the block whose void partner ends a pass
    uint64_t one_part_end;  // one file: addresses below this are its offsets (else 0)
    uint64_t pos;           // slot position of the next hand-out
    int32_t last_part;      // file of the previous request of this pass; -1 at its start
    void *buf;              // the data buffer of every request
    os_io_fn action;        // the action of every request
    io_req *held;           // asynchronous engines: a copy per context slot
};

// Bytes the pattern of an engine with this (checked) configuration takes at
// its peak, buffers included: what io_engines_create must find available.
uint64_t io_pattern_need(const IoEngineConfig *config);
// Slots (two per block) of an engine with this checked configuration.
uint64_t io_pattern_slots(const IoEngineConfig *config);

// Builds the compact pattern of an engine whose total, flags and parts are
// set, with buf as every request's buffer. Draws from the process-wide
// generator exactly as the full slot generators do. 0 or IO_ERR_NOMEM.
int io_walk_build(IoEngine *engine, os_io_fn action, void *buf);
// Writes the slot at walk position pos (0 <= pos < total) into out; the
// file of the previous request of the pass is kept in *last_part (-1 at a
// pass start). Returns 1 when the slot holds a request or ends a pass.
int io_walk_slot(const IoEngine *engine, uint64_t pos, int32_t *last_part, io_req *out);
// The next request or pass end from the walk position on, into out; void
// slots that do not end a pass are passed over. io_walk_next (io_walk_take.h)
// is the same with its common case inline.
io_req *io_walk_take(IoEngine *engine, io_req *out);
// Replaces the compact pattern with the full slot records of the same
// requests, laid out and linked in walk order from reqs[0] (for merging,
// the analyzer and inspection). 0 or IO_ERR_NOMEM.
int io_walk_materialize(IoEngine *engine);
// Frees the table and the asynchronous copies.
void io_walk_release(IoEngine *engine);
