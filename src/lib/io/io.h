// The I/O engine: records, flags, error codes and the engine API.
//
// One IoEngine per worker owns its files (IoFilePart), a precomputed
// circular list of request slots (io_req) and its data buffers. The runner
// creates the engines with io_engines_create, each worker pulls requests
// with io_next_req and runs them with io_do_req, and io_engines_destroy
// releases everything, also after a failed set-up.
//
// Functions return 0 or a negative IO_ERR_* code; the function that detects
// an error writes its line through io_error and the code travels back
// unchanged.
#pragma once

#include <cstdint>

#include "io/io_aio.h"
#include "io/io_walk.h"
#include "os/os.h"

struct IoAnalyzer;

#if defined(__GNUC__)
#define IO_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define IO_PRINTF(f, a)
#endif

// ------------------------------------------------------------ error codes

enum {
    IO_ERR_OPEN = -1,        // "file open/create error"
    IO_ERR_NOMEM = -2,       // "memory allocation error"
    IO_ERR_PATTERN = -3,     // "unsupported file access pattern"
    IO_ERR_WRITE = -4,       // "file write error"
    IO_ERR_READ = -5,        // "file read error"
    IO_ERR_SIZE = -6,        // "getting file size error"
    IO_ERR_EXPAND = -7,      // "file expansion error"
    IO_ERR_SYNC = -8,        // "file sync error"
    IO_ERR_TOO_SMALL = -9,   // "existing file is too small for the test"
    IO_ERR_PARAM = -10,      // "wrong test parameter"
    IO_ERR_PARSE = -11,      // "can't parse io requests from scenario file"
    IO_ERR_INTERNAL = -12,   // "internal error"
    IO_ERR_ZLIB = -13,       // "zlib error"
    IO_ERR_SEEK = -14,       // "lseek error"
    IO_ERR_NONAME = -15,     // "file name is not specified"
    IO_ERR_SPECIAL = -16,    // "file special operation error"
    IO_ERR_ASYNC = -17,      // "async i/o error"
};

// ---------------------------------------------------------- request flags

enum : uint32_t {
    REQ_VALID = 0x01,       // the slot holds a request; void slots are skipped
    REQ_WRITE = 0x02,       // the action writes
    REQ_SYNC_MASK = 0x1C,   // flush mode to run after this request
    REQ_AT_OFFSET = 0x20,   // pass the offset to the action
    REQ_LAST = 0x80,        // last slot of the array: one pass of the pattern
};
// 0x40 is taken by scenario replay (REQ_OWN_BUF, io_scenario.h).
enum { REQ_SYNC_SHIFT = 2 };

// ----------------------------------------------------------- engine flags

enum : uint32_t {
    ENG_RANDOM = 0x004,
    ENG_SHUFFLE = 0x008,
    ENG_WRITE = 0x040,
    ENG_POSITIONAL = 0x100,
    ENG_REVERSE = 0x200,
    ENG_INTERLEAVE = 0x400,
    ENG_KICK = 0x800,
    ENG_ASYNC = 0x1000,
    ENG_DULL = 0x2000,
};

// Access kinds (`kind`). Write kinds: 3, 4, 6, 8, 10, 12, 14. Kind 0,
// negative kinds and kinds above 14 read at random offsets.
enum {
    IO_KIND_SEQ_READ = 1,
    IO_KIND_RND_READ = 2,
    IO_KIND_SEQ_WRITE = 3,
    IO_KIND_RND_WRITE = 4,
    IO_KIND_SHUF_READ = 5,
    IO_KIND_SHUF_WRITE = 6,
    IO_KIND_REV_READ = 7,
    IO_KIND_REV_WRITE = 8,
    IO_KIND_ILV_READ = 9,
    IO_KIND_ILV_WRITE = 10,
    IO_KIND_SEQ_READ2 = 11,
    IO_KIND_SEQ_WRITE2 = 12,
    IO_KIND_KICK_READ = 13,
    IO_KIND_KICK_WRITE = 14,
};

// I/O operation types (`io_type`).
enum {
    IO_TYPE_PREAD = 0,       // positioned; every request carries its offset
    IO_TYPE_RW = 1,          // sequential requests continue at the file position; zlib streams
    IO_TYPE_AIO = 2,         // asynchronous engine
    IO_TYPE_RWV = 3,         // as 1, without compressed streams
    IO_TYPE_MMAP = 4,        // 4-7, 9: mapped actions (fail here)
    IO_TYPE_MMAP_DONTNEED = 8,  // 8, 10, 11: mapped reads, positioned writes
};

// Flush modes (`sync_mode`).
enum {
    IO_SYNC_NONE = 0,
    IO_SYNC_FULL = 1,    // fsync
    IO_SYNC_DATA = 2,    // fdatasync
    IO_SYNC_ASYNC = 3,   // asynchronous data flush
};

// ----------------------------------------------------------------- records

// An I/O action: handle, buffer, byte count, offset record or null; 0 on
// success.
typedef os_io_fn io_action_t;

// Receives one formatted line (no trailing line feed added).
typedef void (*io_line_fn)(const char *line);

// Size of IoFilePart::path, with its NUL.
enum { IO_PATH_MAX = 260 };

// One file of an engine.
struct IoFilePart {
    char path[IO_PATH_MAX];
    os_file_t handle;         // main handle; OS_FILE_INVALID before opening
    os_file_t handle_direct;  // second, uncached handle (memory pressure)
    int32_t cached;           // 1 when the main handle transfers through the cache
    uint8_t created;          // the engine created the file
    uint8_t dirty;            // written since the last flush (shared with the fsync thread)
};

// One request slot. Slots come in pairs: the even slot a block request, the
// odd one the optional extra request or void.
struct io_req {
    io_req *prev;
    io_req *next;
    IoFilePart *file;
    uint64_t offset;     // byte offset inside file
    uint64_t size;       // byte count; actions get the low 32 bits
    void *buf;
    io_action_t action;
    uint32_t flags;      // REQ_*
};
// One cache line per slot on 64-bit builds: a 2 GiB range of 4 KiB blocks
// (1048576 slots, block and extra of each pair) takes 64 MiB.
static_assert(sizeof(void *) != 8 || sizeof(io_req) == 64, "io_req grew beyond a cache line");

// The configuration block: leads every IoEngine and is embedded in
// IoParams, from where the runner copies it as one unit.
struct IoEngineConfig {
    const char *file_name;     // name pattern; null: pure scenario analysis
    int32_t nfiles;
    int32_t first_file;
    uint64_t total_size;       // bytes of all files of this engine
    uint64_t range_end;        // end of the access range (exclusive)
    uint64_t start_offset;
    uint64_t offset_step;      // engine i starts at start_offset + i * offset_step
    int32_t cache_mode;        // 0 uncached; 1 cached reads; 2 cached writes; 3 cached
    int32_t io_type;
    int32_t kind;
    int32_t always_seek;
    int32_t sync_mode;
    uint64_t sync_every_bytes;
    int32_t verbosity;
    uint64_t block_size;
    uint64_t extra_size;
    int32_t extra_every;
    int32_t kick_bytes;
    const char *scenario_file;
    int32_t scenario_flag;
    int32_t data_pattern;
    uint8_t merge;
    int32_t gz_level;
    int32_t gz_strategy;
    uint8_t read_ahead;
    int32_t fsync_thread_ms;
    uint8_t etrace;
    uint8_t shared;
    uint8_t analyze;
    uint64_t busy_loops;
    int32_t busy_every;
    int32_t min_seek;
    int32_t create_mode;       // 0 must exist; 1 create and grow; else accept as is
    int32_t remove_mode;       // 0 keep; 1 delete created files; 2 delete all
    int32_t aio_queue;
    int32_t aio_threads;
    int32_t mem_pressure;
    uint8_t dull;
    io_line_fn error_out;      // null: standard error
    io_line_fn debug_out;      // null: standard output
    int32_t max_reqs;
    int32_t req_delay_ms;
};

// What the test entry hands to the run routines.
struct IoParams {
    const char *file_name;
    uint64_t range_limit;
    int32_t file_count;
    int32_t engine_count;
    int32_t drop_caches_mode;
    int32_t warmup_sec;
    int32_t no_sync;
    IoEngineConfig config;
    int32_t read_ahead;
    int32_t kick_bytes;
    int32_t mem_pressure;
    uint8_t dull;
    int32_t max_reqs;
    int32_t data_pattern;
    int32_t req_delay_ms;
};

// eTrace sequence state of one direction.
struct IoEtraceSeq {
    uint64_t next_offset;
    int32_t count;
};

// A data buffer allocated by io_buffer_alloc (list node).
struct IoBuffer {
    IoBuffer *prev;
    IoBuffer *next;
    void *raw;
};

// The configuration block comes first (as the base), then the run-time
// state.
struct IoEngine : IoEngineConfig {
    io_req *reqs;              // released with free(); null for a compact pattern
    io_req *cur;
    IoWalk walk;               // the compact pattern, when the engine has one
    io_req handed;             // what io_next_req hands out from it
    IoFilePart *parts;
    int32_t nparts;
    int32_t last_part;
    uint32_t open_flags;
    uint64_t total;
    uint64_t extra_period;
    int32_t extra_on;
    uint64_t pattern_offset;
    uint64_t scenario_offset;
    uint32_t flags;            // ENG_*
    uint64_t bytes;
    int32_t reqs_issued;
    int32_t syncs;
    uint64_t kick_ms;
    uint64_t last_kick_ms;
    uint64_t kick_every;
    uint64_t kick_count;
    os_thread_t fsync_thread;
    int32_t fsync_period_ms;
    int64_t etrace_t0;
    int64_t etrace_last;
    IoEtraceSeq etrace_write;
    IoEtraceSeq etrace_read;
    IoAnalyzer *analyzer;
    IoBuffer buffers;          // list head
    AioContext aio;
    uint8_t aio_multi;
    uint64_t part_size;
    uint64_t file_size;
    uint64_t time_base;

    // Set-up results the request path reads instead of re-deciding.
    io_action_t action;        // the action chosen from io_type, kind and gz_level
    uint8_t use_aio;           // requests go to the asynchronous context
    uint8_t pre_hooks;         // kick, analyzer or eTrace before a request
    uint8_t fsync_running;     // the background flush thread was started
    uint8_t fsync_stop;        // asks the background flush thread to end
    uint8_t solo;              // handed to exactly one worker: io_next_req needs no lock
};

// The runner's handle on all engines.
struct IoEngineArray {
    int32_t count;             // engines initialised so far
    IoEngine *engines;
};

// ------------------------------------------------------ process-wide state

// Taken by io_next_req when an engine is `shared`; made by io_engine_init.
extern os_mutex_t io_mutex;
// Origin of the verbose request times (microseconds); 0 until set.
extern uint64_t io_time_base;

// ---------------------------------------------------------------- errors

// Writes "[%d] %s%s%s%s" (code, text, ": " when detail is not empty,
// detail, " (errno=%d: %s)" for codes that carry the OS error) and returns
// code. Null engine or code 0: nothing, 0.
int io_error(const IoEngineConfig *engine, int code, const char *format, ...)
    IO_PRINTF(3, 4);
// io_error with the detail "file: %s; %s offt: 0x%llx, size 0x%llx %s".
int io_req_error(const IoEngineConfig *engine, int code, const io_req *req, const char *format, ...)
    IO_PRINTF(4, 5);
const char *io_error_name(int code);
// One error line to error_out, else "\ni/o error: thread 0x%llx: %s\n" on
// standard error.
void io_error_line(const IoEngineConfig *engine, const char *format, ...)
    IO_PRINTF(2, 3);

// ------------------------------------------------------------ debug lines

// One "[iodbg]" line when verbosity is non-zero (to debug_out when set).
void io_log(const IoEngineConfig *engine, const char *format, ...)
    IO_PRINTF(2, 3);

// The label of an action in request lines ("read:       ", ...; "noop").
const char *io_action_label(io_action_t action);
// 1 for the write actions (positioned, compressed and mapped writes).
int io_action_is_write(io_action_t action);
// 1 for actions that may run on several threads at once (positioned and
// mapped ones; compressed streams keep per-stream state).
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

// Name of file number n from pattern into out (IO_PATH_MAX bytes).
void io_part_name(char *out, const char *pattern, int32_t n);
// Names, opens (creating when allowed), sizes, grows and positions part
// index of the engine.
int io_part_prepare(IoEngine *engine, int32_t index);
// Teardown of the file set: closes every handle, deletes created files when
// remove_mode asks for it.
void io_parts_close(IoEngine *engine);
// 1 for the write kinds 3, 4, 6, 8, 10, 12, 14.
int io_kind_writes(int32_t kind);

// ------------------------------------------------------------------ set-up

int io_params_check(IoEngineConfig *config, int32_t engines);
int io_engines_create(int32_t engines, int32_t files, const IoEngineConfig *tmpl,
                      IoEngineArray *array);
int io_engine_init(IoEngine *engine);
// Allocates the data buffer and builds the engine's generated pattern:
// compact (io_walk.h), or as full slot records when the engine merges or
// analyzes its requests.
int io_pattern_build(IoEngine *engine, io_action_t action);
void *io_buffer_alloc(IoEngine *engine, uint64_t size);
IoEngine *io_engine_for_worker(IoEngineArray *array, int32_t workers, int32_t index,
                               int32_t *counter);
void io_engines_totals(IoEngineArray *array, uint64_t *bytes, int32_t *reqs, int32_t *syncs);
int io_engine_finish(IoEngine *engine);
int io_engines_destroy(IoEngineArray *array);
// Teardown of one engine (files, buffers, slots, threads, contexts); used
// by io_engines_destroy and after a failed io_engine_init.
void io_engine_release(IoEngine *engine);

// The I/O action the engine's io_type, kind and gz_level select (the
// positioned actions of ENG_POSITIONAL engines transfer with one
// pread/pwrite call: os_file_pread_at, os_file_pwrite_at).
io_action_t io_select_action(const IoEngine *engine);
// Mapped transfers: not available here, they fail at once.
int io_mmap_read(os_file_t handle, void *buffer, uint32_t count, int64_t *offset);
int io_mmap_write(os_file_t handle, void *buffer, uint32_t count, int64_t *offset);

// ---------------------------------------------------------------- generator

int io_fill_req(IoEngine *engine, io_req *slot, uint64_t size, io_action_t action, void *buf,
                uint64_t address);
// Moves the slots so that the array holds them in the order the list walks
// them from `cur` (which must be the first slot), and relinks them front to
// back. 1 when slots moved; 0 when they already were in that order or the
// list does not close after exactly `total` slots (left as it is).
int io_pattern_relayout(IoEngine *engine);
// Draws allowed for one random offset before the last candidate is taken.
enum { IO_RANDOM_MAX_DRAWS = 1000 };

// The next slot of the engine: a request, or a void slot (without
// REQ_VALID); null at the request limit or on an error. A compact pattern
// passes over the void slots that do not end a pass (REQ_LAST). Its record
// is the engine's own (a thread's own when
// several workers walk the engine): it stays as it is until the same
// thread's next call for the engine. Asynchronous submission copies it.
io_req *io_next_req(IoEngine *engine);
void io_busy_loop(uint64_t n);
void io_kick(IoEngine *engine, io_req *req);

// ---------------------------------------------------------------- execution

int io_do_req(IoEngine *engine, io_req *req);
int io_pre_req(IoEngine *engine, io_req *req);
int io_post_req(IoEngine *engine, io_req *req);

// ------------------------------------------------------------------ flushes

// Flushes every dirty part by mode (1 fsync, 2 fdatasync, 3 asynchronous
// data flush) and clears every dirty flag. 0, or -1 when a flush failed.
int io_sync_parts(IoEngine *engine, int mode);
// Background flush thread; argument: the engine.
int async_fsync_thread(void *engine);
// Asks the background flush thread to stop and waits for it.
void io_fsync_thread_stop(IoEngine *engine);
