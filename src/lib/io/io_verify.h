// Data verification: every written block carries a header (its file
// offset, the run and pass that wrote it, a checksum of the whole block),
// and every block read is checked against it.
//
// A block is one request of the block size (-s). The header takes the
// first IO_VERIFY_HEADER bytes of the block; the rest is the engine's data
// pattern, the same in every block, so its hash is taken once at set-up and
// a write costs the header's few stores and one hash of its 32 bytes. A read
// hashes the whole block it read.
//
// Header (little-endian): magic "DPV1" (u32), block size (u32), file offset
// (u64), run id (u64), pass (u32), 0 (u32), checksum (u64). The checksum is
// XXH3-64 of the first 32 header bytes seeded with XXH3-64 of the bytes
// after the header.
#pragma once

#include <cstdint>

struct IoEngine;
struct io_req;

enum { IO_VERIFY_HEADER = 40 };
// Mismatch lines printed for the whole run; the rest are only counted.
enum { IO_VERIFY_SHOWN = 10 };

// Per-engine verification state (IoEngine::verify_state).
struct IoVerify {
    uint64_t run_id;        // stamped into written blocks; checked by a read-back
    uint64_t payload_hash;  // hash of the data after the header (writes)
    uint32_t pass;          // pass of the pattern being written, from 1
    uint64_t checked;       // blocks checked
    uint64_t failed;        // blocks that failed their check
    uint64_t stamped;       // blocks written with a header
    uint64_t blocks_per_part;
    uint8_t *written;  // one bit per block of the range: written by this run
    void **slot_bufs;  // asynchronous engines: one buffer per context slot
    int32_t slot_count;
};

// Sets up verification for an engine whose pattern and buffer are built:
// refuses (IO_ERR_PARAM, its line written) blocks smaller than the header
// and files or starts that are not whole blocks. 0 or an IO_ERR_* code.
int io_verify_init(IoEngine *engine);
// Gives an asynchronous engine one buffer per context slot (a copy of the
// data buffer): requests in flight must not share one. After the context
// is made. 0 or IO_ERR_NOMEM.
int io_verify_slots(IoEngine *engine);
void io_verify_release(IoEngine *engine);

// Before a request runs (synchronous engines: the worker; asynchronous:
// submission, with the request's own copy and its slot): a write gets its
// header stamped into buf. Reads are left alone.
void io_verify_before(IoEngine *engine, io_req *req);
// The asynchronous form: the request (its held copy) moves to the slot's
// own buffer first.
void io_verify_submit(IoEngine *engine, io_req *req, int32_t slot);
// After a request succeeded: a write marks its block written, a read is
// checked (a mismatch counted and, among the first of the run, printed).
void io_verify_after(IoEngine *engine, const io_req *req);
// A pass of the pattern ended.
void io_verify_pass(IoEngine *engine);

// Reads back every block the engine wrote in this run (outside the
// measured time) and checks it, the run id included.
void io_verify_read_back(IoEngine *engine);

// Checks one block read from file offset `offset` of file `path`: 0 when
// it holds the header of that offset (of run `run_id` unless it is 0) and
// its checksum matches, else 1 with the mismatch counted and printed among
// the first of the run. Counts the check.
int io_verify_block(IoEngine *engine, const char *path, uint64_t offset, const void *block,
                    uint32_t size, uint64_t run_id);

// Writes the header of a block of `size` bytes at file offset `offset`
// into block (whose bytes after the header hash to payload_hash).
void io_verify_stamp(void *block, uint32_t size, uint64_t offset, uint64_t run_id, uint32_t pass,
                     uint64_t payload_hash);
// Hash of the bytes of a block after its header.
uint64_t io_verify_payload_hash(const void *block, uint32_t size);
