// Replay of recorded file requests (strace output) with protection of the
// target's original contents.
#pragma once

#include <cstdint>

struct IoEngine;
struct io_req;

// Capacity of the request array the loader fills: lines after the
// 1048576th request are not read.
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
// files are prepared; every request must lie inside its file, and unless
// `no_protect` is set every write request gets a buffer of its own holding
// the bytes its range held before the run, read from its file (uncached, or
// through the cache for ranges an uncached handle refuses). All buffers go on
// the engine's buffer list; the request array becomes engine->reqs.
// Returns 0 or an engine error code (its line already written).
int io_scenario_load(IoEngine *engine, const char *target, const char *scenario_path,
                     int no_protect);
