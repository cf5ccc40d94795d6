// The records of the I/O engine: request slots, files, the configuration
// block, one engine and the engine array.
#pragma once

#include <atomic>
#include <cstdint>

#include "io/io_aio.h"
#include "io/io_types.h"
#include "io/io_walk.h"
#include "os/os.h"

struct IoAnalyzer;
struct IoRunReport;
struct IntervalSeries;
struct IoVerify;
struct LatHist;

// ----------------------------------------------------------------- records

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
    uint64_t offset;  // byte offset inside file
    uint64_t size;    // byte count; actions get the low 32 bits
    void *buf;
    io_action_t action;
    uint32_t flags;  // REQ_*
};
// One cache line per slot on 64-bit builds: a 2 GiB range of 4 KiB blocks
// (1048576 slots, block and extra of each pair) takes 64 MiB.
static_assert(sizeof(void *) != 8 || sizeof(io_req) == 64, "io_req grew beyond a cache line");

// The configuration block: leads every IoEngine and is embedded in
// IoParams, from where the runner copies it as one unit.
struct IoEngineConfig {
    const char *file_name;  // name pattern; null: pure scenario analysis
    int32_t nfiles;
    int32_t first_file;
    uint64_t total_size;  // bytes of all files of this engine
    uint64_t range_end;   // end of the access range (exclusive)
    uint64_t start_offset;
    uint64_t offset_step;  // engine i starts at start_offset + i * offset_step
    IoCacheMode cache_mode;
    IoType io_type;
    IoKind kind;
    int32_t always_seek;
    IoSyncMode sync_mode;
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
    IoCreateMode create_mode;
    IoRemoveMode remove_mode;
    int32_t aio_queue;
    int32_t aio_threads;
    // The engine by name (--engine); null: the one io_type and aio_threads
    // choose (aio_engine_for), whose kernel queue may fall back to the next.
    const AioEngineOps *engine_ops;
    int32_t mem_pressure;
    uint8_t dull;
    io_line_fn error_out;  // null: standard error
    io_line_fn debug_out;  // null: standard output
    int32_t max_reqs;      // requests handed out; 0 no limit; IO_REQS_NONE none
    int32_t req_delay_ms;
    // Non-zero: uncached handles open without write-through
    // (OS_FILE_NO_WRITE_THROUGH); 0 keeps the default, write-through.
    uint8_t no_write_through;
    // A write kind of which mix_read_pct percent of the requests read: the
    // direction of each request is drawn from the process-wide generator when
    // the pattern is built (io_pattern_mix). 0: every request as the kind.
    uint8_t mixed;
    int32_t mix_read_pct;  // 0 to 100
    // Paced runs: each worker plans its requests this many nanoseconds apart
    // and issues each at its planned time; 0: as fast as the engine goes.
    uint64_t pace_period_ns;
    // Data verification (io_verify.h): writes stamp every block, reads check
    // every block; verify_back: a write run reads its blocks back at the end.
    uint8_t verify;
    uint8_t verify_back;
};

// max_reqs of an engine whose share of the run's requests is nothing.
enum : int32_t { IO_REQS_NONE = -1 };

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
    IoRunReport *report;  // optional: per-worker counts and latency of the measured phase
    int32_t repeat;       // measured phases after one preparation; 0: one
    // Optional: what each interval of both phases did (interval_ms 0: none).
    IntervalSeries *intervals;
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
    io_req *reqs;  // released with free(); null for a compact pattern
    io_req *cur;
    IoWalk walk;    // the compact pattern, when the engine has one
    io_req handed;  // what io_next_req hands out from it
    IoFilePart *parts;
    int32_t nparts;
    int32_t last_part;
    uint32_t open_flags;
    uint64_t total;
    uint64_t extra_period;
    int32_t extra_on;
    uint64_t pattern_offset;
    uint64_t scenario_offset;
    uint32_t flags;  // ENG_*
    // The worker's counts, which the progress thread reads while it runs
    // (through std::atomic_ref: aligned for it on 32-bit systems too).
    alignas(std::atomic_ref<uint64_t>::required_alignment) uint64_t bytes;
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
    IoBuffer buffers;  // list head
    AioContext aio;
    uint64_t part_size;
    uint64_t file_size;
    uint64_t time_base;

    // Set-up results the request path reads instead of re-deciding.
    io_action_t action;        // the action chosen from io_type, kind and gz_level
    uint8_t use_aio;           // requests go to the asynchronous context
    uint8_t pre_hooks;         // cache switch, kick, analyzer or eTrace before a request
    uint8_t cache_switch;      // reads and writes differ in cache mode (io_pre_req)
    uint8_t fsync_running;     // the background flush thread was started
    uint8_t fsync_stop;        // asks the background flush thread to end
    uint8_t walk_lock;         // several workers may walk it: io_next_req takes io_mutex
    io_action_t action_flush;  // mapped writes: the action of a request tagged with a flush
    int32_t req_error;         // code of the first request that failed; 0 while none has
    LatHist *lat;              // LAT_KINDS latency histograms (io_lat.h); null: not timed
    uint64_t lat_flush_ns;     // with lat: the last flush's time, which its write leaves out
    uint8_t write_extras;      // writes have work in io_next_req: a flush mode or a mix
    // A mixed engine's writes (reads are the rest of the counts above); added
    // atomically, as a shared engine counts them outside its lock.
    alignas(std::atomic_ref<uint64_t>::required_alignment) uint64_t mix_write_bytes;
    alignas(std::atomic_ref<int32_t>::required_alignment) int32_t mix_writes;
    // Paced runs: the planned time of the request being submitted (an
    // asynchronous engine times it from there), how far behind its schedule
    // the worker ended (0 when on time), and the service-time histograms
    // (submission to completion; null unless requests are timed).
    uint64_t pace_plan_ns;
    int64_t pace_behind_ns;
    LatHist *svc;
    IoVerify *verify_state;    // null unless the engine verifies its data
};

// The runner's handle on all engines.
struct IoEngineArray {
    int32_t count;  // engines initialised so far
    IoEngine *engines;
};
