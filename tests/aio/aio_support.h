// Shared helpers of the asynchronous I/O tests: an engine built by hand
// around one file, whole-file reads, passes over real engines (loop devices
// are in support/loop_device.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/io.h"
#include "support/child.h"
#include "support/hand_engine.h"
#include "support/loop_device.h"
#include "support/scratch.h"
#include "support/sinks.h"

// Creates a file of size bytes filled with byte value fill.
void make_file(const std::string &path, uint64_t size, unsigned char fill);
// The whole content of a file.
std::vector<unsigned char> read_file(const std::string &path);
// Makes a FIFO in the directory and opens it for reading and writing (which
// never blocks); with nothing written, a read from it never completes.
// -1 on failure.
int open_silent_fifo(const ScratchDir &dir);
// A 4096-aligned buffer of size bytes, freed with free().
void *aligned_buffer(size_t size);

// Writes every block of a 1 MiB file once, in shuffled order and each from
// its own buffer region, through a context made by the engine record ops,
// then reads every block back through it; checks that each
// completion carries its own slot and request, that every block completes
// once, and that disk and read-back data equal what was written.
void context_shuffled_pass(const AioEngineOps *ops, int threads, bool registered, bool direct);

// One pass of a real engine over one file (created by the engine when
// missing): io_engines_create, io_next_req/io_do_req over one cycle of the list,
// io_engine_finish, io_engines_destroy. Debug and error lines are captured.
struct EnginePass {
    int create_rc = 0;
    int do_rc = 0;  // first failing io_do_req
    int finish_rc = 0;
    int queue_len = 0;                                     // of the engine's context
    std::vector<std::pair<uint64_t, uint64_t>> completed;  // offset, size per completion line
    std::vector<std::string> errors;
    std::vector<std::string> debug;
    std::vector<unsigned char> buffer;  // the data buffer after the pass
};
struct EngineSetup {
    std::string path;
    IoKind kind = IO_KIND_SHUF_READ;
    IoType io_type = IO_TYPE_AIO;
    int threads = 0;
    int queue = 0;
    uint64_t size = 1 << 20;
    uint64_t block = 4096;
    IoCacheMode cache_mode = IO_CACHE_NONE;
    int gz_level = 0;
    int64_t seed = 42;
};
EnginePass engine_pass(const EngineSetup &s);
// A pass that created its engine, did every request and wrote no error
// line; else what went wrong first.
bool clean_pass(const EnginePass &p, std::string *why);
