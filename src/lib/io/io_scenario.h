// Replay of recorded file requests (strace output) with protection of the
// target's original contents.
#pragma once

#include <cstdint>

struct IoEngine;
struct IoEngineConfig;
struct io_req;

// Capacity of the request array the loader fills: a recording with more
// requests is refused.
constexpr uint64_t IO_SCENARIO_MAX_REQS = 0x100000;
// Longest line handled at once; longer lines are read in pieces.
constexpr int IO_SCENARIO_LINE = 4096;

// Request flag of a protected write: the slot's buffer is its own and holds
// the bytes its range held before the run (merging keeps them).
constexpr uint32_t REQ_OWN_BUF = 0x40;

// One wanted argument of io_strace_args: index counted from 0, destination.
// A list of them is in increasing index order and ends with dest == nullptr.
struct IoStraceArg {
    int index;
    uint64_t *dest;
};

// 0 when `line` is a call whose name begins with `call` and whose result
// (after the last "= ") is usable; the result goes to *out. A result of all
// ones (a failed call) is stored and then refused with -1. -1 otherwise.
int io_strace_ret(const char *line, const char *call, uint64_t *out);

// 0 when `line` is a call whose name begins with `call` and every wanted
// argument was read as a number (automatic base); -1 otherwise.
int io_strace_args(const char *line, const char *call, const IoStraceArg *wanted);

// Turns one line into a request in `slot`. Returns the request size, or 0 when
// the line gives no request. Uses and advances engine->scenario_offset (all
// ones: unknown, and a read or write is then skipped with "skip str: " on
// standard error). Failed calls, positioned ones included, give no request.
// Every request carries REQ_AT_OFFSET. Without files (engine->parts null) the
// slot names no file and its offset is the engine address itself.
uint64_t io_scenario_parse(IoEngine *engine, io_req *slot, const char *line);

// Loads the scenario at `scenario_path` into the engine's request list.
// `target` null: parse only (pure analysis, no files). Otherwise the engine's
// files are prepared; every request must start inside the address space they
// span (IO_ERR_PARSE) and lie inside its file (IO_ERR_TOO_SMALL), and unless
// `no_protect` is set every write request gets a copy of the bytes its range
// held before the run, read from its file (through the cache in a cached
// engine; uncached otherwise, falling back to the cache for ranges an
// uncached handle refuses). Copies below a large page share one arena,
// larger ones have buffers of their own; all go on the engine's buffer list.
// The request array becomes engine->reqs. The recording must be a regular
// file with at most IO_SCENARIO_MAX_REQS requests (IO_ERR_PARSE otherwise).
// Returns 0 or an engine error code (its line already written).
int io_scenario_load(IoEngine *engine, const char *target, const char *scenario_path,
                     int no_protect);

// The memory an engine of this configuration takes to load and protect its
// recording (config->scenario_file): request slots, the shared buffer and
// the copies of its writes, in bytes, into *need. Reads the recording once,
// quietly, and refuses it as io_scenario_load would (a special file, too
// many requests, a request beyond the engine's address space), before any
// of the engine's files is opened. 0 or an engine error code (its line already written).
int io_scenario_need(const IoEngineConfig *config, uint64_t *need);
