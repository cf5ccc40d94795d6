// The I/O engine's private interface: what its files share beyond the
// public one (io_engine.h). Other layers use io_engine.h; the tests reach in
// here through io/io.h.
#pragma once

#include <cstdint>

#include "compiler/compiler.h"
#include "io/io_engine.h"

#define IO_PRINTF(f, a) DP_PRINTF(f, a)

// ------------------------------------------------------ process-wide state

// Taken by io_next_req when an engine is `shared`; made by io_engine_init.
extern os_mutex_t io_mutex;
// Origin of the verbose request times (microseconds); 0 until set.
extern uint64_t io_time_base;

// ---------------------------------------------------------------- errors

// Writes "[%d] %s%s%s%s" (code, text, ": " when detail is not empty,
// detail, and for io_os_error " (errno=%d: %s)" when code is one that
// carries the OS error and os_code, the system's error code of the failure
// (os_status_code of its status), is not 0), clears the calling thread's
// system error code (os_error_reported) and returns code. Null engine or
// code 0: nothing, 0. io_error is the line without a system error.
int io_error(const IoEngineConfig *engine, int code, const char *format, ...) IO_PRINTF(3, 4);
int io_os_error(const IoEngineConfig *engine, int code, int os_code, const char *format, ...)
    IO_PRINTF(4, 5);
// io_os_error with the detail "file: %s; %s offt: 0x%llx, size 0x%llx %s".
int io_req_error(const IoEngineConfig *engine, int code, int os_code, const io_req *req,
                 const char *format, ...) IO_PRINTF(5, 6);
// One error line to error_out, else "\ni/o error: thread 0x%llx: %s\n" on
// standard error.
void io_error_line(const IoEngineConfig *engine, const char *format, ...) IO_PRINTF(2, 3);

// ------------------------------------------------------------ debug lines

// One "[iodbg]" line when verbosity is non-zero (to debug_out when set).
void io_log(const IoEngineConfig *engine, const char *format, ...) IO_PRINTF(2, 3);
// One line printed whatever the verbosity (what merging joined, the period of
// the background flush): to debug_out when set, else standard output, which
// may then carry nothing but a run's document.
void io_note(const IoEngineConfig *engine, const char *format, ...) IO_PRINTF(2, 3);

// One record per I/O action: how request lines name it and what it does.
// Set-up and the asynchronous engine read these instead of comparing
// function pointers; the request path only calls `fn`.
struct IoAction {
    io_action_t fn;
    const char *label;      // in request lines: "read:       ", "gzwrite:    ", ...
    uint8_t writes;         // moves data to the file
    uint8_t thread_safe;    // several threads may run it at once on one handle
                            // (compressed streams keep per-stream state)
    uint8_t positioned;     // one call at the offset; the file position stays
    io_action_t at_offset;  // its positioned form, for requests that share a
                            // handle; null when it has none
};
// The record of an action; for null or an unknown action the "noop" record,
// every property 0.
const IoAction *io_action_of(io_action_t action);
// The record's label, writes and thread_safe.
const char *io_action_label(io_action_t action);
int io_action_is_write(io_action_t action);
int io_action_thread_safe(io_action_t action);
// A handle as the number debug lines print after "fd".
int io_fd(os_file_t handle);

// Request line "%s %5lld KB   %7llx @ %9llx fd %d %s" into out; with
// timed non-zero the " %12lld + %6lld us" times follow.
void io_req_line(char *out, uint32_t out_size, const io_req *req, int ok, int timed,
                 int64_t start_us, int64_t duration_us);

// eTrace lines: before the transfer (request line with its sequence
// classification) and after a successful one. Printed to standard output.
void io_etrace_req(IoEngine *engine, io_req *req);
void io_etrace_end(IoEngine *engine, io_req *req);
// The same lines for a given clock reading in microseconds, into out.
void io_etrace_req_at(IoEngine *engine, const io_req *req, int64_t now_us, char *out,
                      uint32_t out_size);
void io_etrace_end_at(IoEngine *engine, const io_req *req, int64_t now_us, char *out,
                      uint32_t out_size);

// -------------------------------------------------------------- file sets

// Name of file number n from pattern into out (IO_PATH_MAX bytes). 0; -1
// when the name is longer than IO_PATH_MAX - 1 bytes (out then holds it cut).
int io_part_name(char *out, const char *pattern, int32_t n);
// IO_ERR_PARAM (with its error line) when any of the names of files
// 0 .. files - 1 is too long; 0 otherwise.
int io_names_check(const IoEngineConfig *c, int32_t files);
// Names, opens (creating when allowed), sizes, grows and positions part
// index of the engine.
int io_part_prepare(IoEngine *engine, int32_t index);
// Teardown of the file set: closes every handle, deletes created files when
// remove_mode asks for it.
void io_parts_close(IoEngine *engine);
// 1 for the write kinds 3, 4, 6, 8, 10, 12, 14.
int io_kind_writes(IoKind kind);
// 1 for the kinds that visit the blocks in order (1, 3, 7 to 14): no random
// offsets to draw.
int io_kind_ordered(IoKind kind);

// ------------------------------------------------------------------ set-up

int io_engine_init(IoEngine *engine);
// Allocates the data buffer and builds the engine's generated pattern:
// compact (io_walk.h), or as full slot records when the engine merges or
// analyzes its requests.
int io_pattern_build(IoEngine *engine, io_action_t action);
void *io_buffer_alloc(IoEngine *engine, uint64_t size);
// A buffer of size bytes (64-bit sizes too) starting on a 4096-byte
// boundary, neither zeroed nor filled with the data pattern, freed with the
// engine's other buffers. Null when it cannot be had.
void *io_buffer_alloc_raw(IoEngine *engine, uint64_t size);
// Teardown of one engine (files, buffers, slots, threads, contexts); used
// by io_engines_destroy and after a failed io_engine_init.
void io_engine_release(IoEngine *engine);

// The I/O action the engine's io_type, kind and gz_level select (the
// positioned actions of ENG_POSITIONAL engines transfer with one
// pread/pwrite call: os_file_pread_at, os_file_pwrite_at).
io_action_t io_select_action(const IoEngine *engine);
// The same for a request of the given direction (write non-zero) in that
// engine: what a mixed engine's reads and writes run.
io_action_t io_select_direction(const IoEngine *engine, int write);
// Mapped transfers: map the request's chunk of the file, copy through the
// view, release it. They need the offset record (mapped engines give every
// request one); without it they fail with EINVAL. A range beyond the end of
// the file fails (EINVAL) instead of faulting.
int io_mmap_read(os_file_t handle, void *buffer, uint32_t count, int64_t *offset);
int io_mmap_write(os_file_t handle, void *buffer, uint32_t count, int64_t *offset);
// The mapped action of io_type (4-7, 9 mapped reads and writes; 8, 10, 11
// pread and dropping the range's cached pages, reads only) for a write or
// a read; for a write tagged with flush mode 1 or 2 the variant that writes
// its view before releasing it, with mode 3 the one that starts that. Read
// and write of type 4 are io_mmap_read and io_mmap_write. Null for other
// types and for writes of types 8, 10 and 11.
io_action_t io_mmap_action(IoType io_type, int write, IoSyncMode flush_mode);
// 1 for a mapped read action, 2 for a mapped write action, else 0.
int io_mmap_kind(io_action_t action);
// The record of a mapped action (io_action_of), null for any other.
const IoAction *io_mmap_record(io_action_t action);

// ---------------------------------------------------------------- generator

int io_fill_req(IoEngine *engine, io_req *slot, uint64_t size, io_action_t action, void *buf,
                uint64_t address);
// Moves the slots so that the array holds them in the order the list walks
// them from `cur` (which must be the first slot), and relinks them front to
// back. 1 when slots moved; 0 when they already were in that order or the
// list does not close after exactly `total` slots (left as it is).
int io_pattern_relayout(IoEngine *engine);
// Gives each request of a mixed engine's generated pattern its direction:
// a read with mix_read_pct percent odds (one draw of the process-wide
// generator per request, in walk order), else a write. The pattern becomes
// full slot records. 0 or IO_ERR_NOMEM.
int io_pattern_mix(IoEngine *engine);
// Draws allowed for one random offset before the last candidate is taken.
enum { IO_RANDOM_MAX_DRAWS = 1000 };

void io_busy_loop(uint64_t n);
void io_kick(IoEngine *engine, io_req *req);

// ---------------------------------------------------------------- execution

// What an engine with pre_hooks set does before a valid request: the file's
// cache mode for the request's direction, the kick, the analyzer and the
// trace. 0, or the error code of a failed cache-mode switch.
int io_pre_req(IoEngine *engine, io_req *req);
int io_post_req(IoEngine *engine, io_req *req);

// ------------------------------------------------------------------ flushes

// Flushes every dirty part by mode (1 fsync, 2 fdatasync, 3 asynchronous
// data flush) and clears every dirty flag. 0, or the status of the last
// flush that failed.
int io_sync_parts(IoEngine *engine, int mode);
// Background flush thread; argument: the engine.
int async_fsync_thread(void *engine);
// Asks the background flush thread to stop and waits for it.
void io_fsync_thread_stop(IoEngine *engine);
