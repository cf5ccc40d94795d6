// Joining of contiguous requests, and the request-stream analyzer.
#pragma once

#include <cstdint>

struct IoEngine;
struct io_req;

// Joins runs of contiguous requests of the same action and file up to
// block_size, prints "merge: N" / "can't merge" lines, then gives every
// request one shared buffer of the largest size left (protected scenario
// writes keep their captured bytes). Decreases total, and moves REQ_LAST to
// the request that now ends the list. 0 or IO_ERR_NOMEM.
int io_merge(IoEngine *engine);

// Marks the slot that ends the engine's list (cur->prev) with REQ_LAST and
// clears the mark on every other slot of the list. Does nothing without
// requests (total 0).
void io_mark_last(IoEngine *engine);

// One node of the analyzer's red-black tree: one touched 512-byte sector.
struct IoSectorNode {
    uintptr_t parent_color;  // parent pointer, colour in the lowest bit (1 = black)
    IoSectorNode *left;
    IoSectorNode *right;
    uint32_t sector;
    int32_t touches;
};

constexpr int IO_AN_SIZE_CLASSES = 6;
constexpr int IO_AN_SEEK_CLASSES = 6;
constexpr int IO_AN_TPUT_CLASSES = 7;
constexpr int IO_AN_TOUCH_CLASSES = 17;

// Statistics of one direction (reads or writes) of an engine's request list.
struct IoAnalyzerStats {
    IoSectorNode *root;
    uint32_t requests;             // requests with at least one whole sector
    uint32_t seeks;                // first sector != end sector of the previous request
    uint32_t unaligned;            // offset or size not a multiple of 4096
    uint32_t new_extents;          // first sector does not follow a touched sector
    uint32_t fresh_starts;         // first sector never touched before
    uint32_t fresh_continuations;  // fresh starts directly after a touched sector
    uint32_t fresh_extents;        // fresh starts not after a touched sector
    uint64_t total_sectors;        // total_bytes / 512
    uint64_t total_bytes;
    uint32_t next_sector;  // end sector of the previous request
    uint32_t size_classes[IO_AN_SIZE_CLASSES];
    uint32_t short_seeks;  // seeks shorter than 4096 bytes
    uint32_t seek_classes[IO_AN_SEEK_CLASSES];
    uint64_t seek_bytes;
    uint32_t tput_classes[IO_AN_TPUT_CLASSES];  // bytes per microsecond <=1,5,10,25,50,100,>100
    uint64_t busy_us;
    int64_t start_us;                             // stamp of the request in progress
    uint32_t touch_classes[IO_AN_TOUCH_CLASSES];  // sectors by earlier touches: 0..15, 16+
    uint32_t max_touches;
};

struct IoNodeChunk;

// The engine's `analyzer` points at one of these.
struct IoAnalyzer {
    IoAnalyzerStats stats[2];  // [0] reads, [1] writes (REQ_WRITE)
    IoNodeChunk *chunks;       // node storage, freed with the analyzer
};

// Builds the analyzer and the statistics of the prepared list. On failure the
// engine simply has no analyzer.
void io_analyze_init(IoEngine *engine);
// Run-time hooks around one request; nothing without an analyzer.
void io_analyze_start(IoEngine *engine, io_req *req);
void io_analyze_end(IoEngine *engine, io_req *req);
// Writes the statistics as text lines to `out` (one call per line, without
// the line feed); null: standard output.
void io_analyze_print(IoEngine *engine, void (*out)(const char *line));
// Teardown: writes the statistics (to debug_out, else standard output) when
// verbosity is set or the engine has no files (pure analysis), then frees the
// analyzer and clears the engine's pointer. Nothing without an analyzer.
void io_analyze_release(IoEngine *engine);
