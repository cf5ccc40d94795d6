// How the option values choose the access kind, the flush mode, the block
// size, the flush period and the measurement of a run. Pure functions of
// their input, so the choice can be checked without a run.
#pragma once

#include <cstdint>

#include "io/io_types.h"

// The option values the choice depends on.
struct RunOptions {
    int32_t write;            // --write
    int32_t fsync;            // --fsync
    int32_t fdatasync;        // --fdatasync
    int32_t fdatasync_async;  // --fdatasync-async
    int32_t rand;             // --rand
    int32_t iops;             // --iops
    int64_t size;             // -s
    int32_t queue;            // -q
    int32_t kick;             // -X
    int32_t mix;              // --rwmix given
    int32_t mix_read_pct;     // --rwmix PCT
    uint64_t rate_iops;       // --rate-iops N; 0: not paced
};

enum { RUN_MBPS = 0, RUN_IOPS = 1, RUN_SYNCS = 2 };

struct RunChoice {
    IoKind kind;  // engine access kind
    IoSyncMode flush_mode;
    uint64_t block;             // request size in bytes
    uint64_t sync_every_bytes;  // flush period; 0 without a flush mode
    int32_t routine;            // RUN_MBPS, RUN_IOPS or RUN_SYNCS
    const char *unit;           // "MB/s", "iops" or "sync/s"
    int32_t mix;                // the write kind's requests read mix_read_pct percent
    int32_t mix_read_pct;
    uint64_t rate_iops;  // requests per second of all workers; 0: not paced
};

// A mixed run is a write run whose requests read at random: it opens and
// grows its files as a write run does.
inline int run_is_write(const RunOptions *o) {
    return o->write || o->fsync || o->fdatasync || o->fdatasync_async || o->mix;
}

// A worker's period between planned requests when `workers` share a pace of
// `iops` requests per second, rounded up so that the pace is never exceeded.
inline uint64_t run_pace_period_ns(uint64_t iops, int32_t workers) {
    if (iops == 0) return 0;
    const uint64_t span = 1000000000ull * (uint64_t)(workers > 0 ? workers : 1);
    return (span + iops - 1) / iops;
}

inline uint64_t run_default_block(const RunOptions *o) {
    if (o->size != 0) return (uint64_t)o->size;
    if (o->iops || o->fdatasync || o->fsync || o->fdatasync_async) return 4096;
    return 16777216;
}

inline IoSyncMode run_flush_mode(const RunOptions *o) {
    if (o->fdatasync) return IO_SYNC_DATA;
    if (o->fsync) return o->fdatasync_async ? IO_SYNC_ASYNC : IO_SYNC_FULL;
    if (o->fdatasync_async) return IO_SYNC_ASYNC;
    return IO_SYNC_NONE;
}

inline void run_choose(const RunOptions *o, RunChoice *c) {
    if (!run_is_write(o))
        c->kind = o->rand ? IO_KIND_SHUF_READ : IO_KIND_SEQ_READ;
    else if (o->rand)
        c->kind = IO_KIND_SHUF_WRITE;
    else
        c->kind = o->kick != 0 ? IO_KIND_KICK_WRITE : IO_KIND_SEQ_WRITE;

    c->flush_mode = run_flush_mode(o);
    if (c->flush_mode != IO_SYNC_NONE) {
        c->block = o->size != 0 ? (uint64_t)o->size : 4096;
        c->sync_every_bytes = (uint64_t)(int64_t)o->queue * c->block;
        c->routine = RUN_SYNCS;
        c->unit = "sync/s";
    } else {
        c->block = run_default_block(o);
        c->sync_every_bytes = 0;
        c->routine = o->iops ? RUN_IOPS : RUN_MBPS;
        c->unit = o->iops ? "iops" : "MB/s";
    }
    c->mix = o->mix;
    c->mix_read_pct = o->mix ? o->mix_read_pct : 0;
    c->rate_iops = o->rate_iops;
}

// Whether the chosen kind writes, and whether it visits the blocks in a
// shuffled order (--rand).
inline int run_choice_writes(const RunChoice *c) {
    return c->kind == IO_KIND_SEQ_WRITE || c->kind == IO_KIND_SHUF_WRITE ||
           c->kind == IO_KIND_KICK_WRITE;
}

inline int run_choice_random(const RunChoice *c) {
    return c->kind == IO_KIND_SHUF_READ || c->kind == IO_KIND_SHUF_WRITE;
}

// The flush after the writes, as the documents name it.
inline const char *run_choice_flush_name(const RunChoice *c) {
    switch (c->flush_mode) {
    case IO_SYNC_FULL:
        return "fsync";
    case IO_SYNC_DATA:
        return "fdatasync";
    case IO_SYNC_ASYNC:
        return "sync_file_range";
    default:
        return "none";
    }
}
