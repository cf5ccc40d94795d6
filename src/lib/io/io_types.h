// Codes, flags and modes of the I/O engine: what its records hold and its
// callers pass.
#pragma once

#include <cstdint>

#include "os/os.h"

// ------------------------------------------------------------ error codes

enum {
    IO_ERR_OPEN = -1,       // "file open/create error"
    IO_ERR_NOMEM = -2,      // "memory allocation error"
    IO_ERR_PATTERN = -3,    // "unsupported file access pattern"
    IO_ERR_WRITE = -4,      // "file write error"
    IO_ERR_READ = -5,       // "file read error"
    IO_ERR_SIZE = -6,       // "getting file size error"
    IO_ERR_EXPAND = -7,     // "file expansion error"
    IO_ERR_SYNC = -8,       // "file sync error"
    IO_ERR_TOO_SMALL = -9,  // "existing file is too small for the test"
    IO_ERR_PARAM = -10,     // "wrong test parameter"
    IO_ERR_PARSE = -11,     // "can't parse io requests from scenario file"
    IO_ERR_INTERNAL = -12,  // "internal error"
    IO_ERR_ZLIB = -13,      // "zlib error"
    IO_ERR_SEEK = -14,      // "lseek error"
    IO_ERR_NONAME = -15,    // "file name is not specified"
    IO_ERR_SPECIAL = -16,   // "file special operation error"
    IO_ERR_ASYNC = -17,     // "async i/o error"
    IO_ERR_VERIFY = -18,    // "data verification failed"
};

// ---------------------------------------------------------- request flags

enum : uint32_t {
    REQ_VALID = 0x01,      // the slot holds a request; void slots are skipped
    REQ_WRITE = 0x02,      // the action writes
    REQ_SYNC_MASK = 0x1C,  // flush mode to run after this request
    REQ_AT_OFFSET = 0x20,  // pass the offset to the action
    REQ_LAST = 0x80,       // last slot of the array: one pass of the pattern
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

// The mode fields of IoEngineConfig each have their own type: a number, or a
// value of another mode, does not compile where a mode is expected. The
// underlying type is fixed at 32 bits, so the records keep their layout.

// Access kinds (`kind`). A record filled by a cast with a value outside these
// (0, negative, above 14) reads at random offsets.
enum IoKind : int32_t {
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

// I/O operation types (`io_type`), the numbers -i takes. Mapped types map
// each request's chunk of the file and copy through the view.
enum IoType : int32_t {
    IO_TYPE_PREAD = 0,            // positioned; every request carries its offset
    IO_TYPE_RW = 1,               // sequential requests continue at the file position; zlib streams
    IO_TYPE_AIO = 2,              // asynchronous engine
    IO_TYPE_RWV = 3,              // as 1, without compressed streams
    IO_TYPE_MMAP = 4,             // mapped reads and writes
    IO_TYPE_MMAP_SEQ = 5,         // mapped, sequential advice
    IO_TYPE_MMAP_RANDOM = 6,      // mapped, random advice
    IO_TYPE_MMAP_SEQ_DROP = 7,    // mapped, sequential advice, pages dropped after the copy
    IO_TYPE_MMAP_DONTNEED = 8,    // pread with the pages dropped after it; positioned writes
    IO_TYPE_MMAP2 = 9,            // as 4
    IO_TYPE_MMAP_DONTNEED2 = 10,  // as 8
    IO_TYPE_MMAP_DONTNEED3 = 11,  // as 8
};

// Whether the type goes to the mapped engine (types 4 to 11).
inline bool io_type_mapped(IoType t) {
    switch (t) {
    case IO_TYPE_MMAP:
    case IO_TYPE_MMAP_SEQ:
    case IO_TYPE_MMAP_RANDOM:
    case IO_TYPE_MMAP_SEQ_DROP:
    case IO_TYPE_MMAP_DONTNEED:
    case IO_TYPE_MMAP2:
    case IO_TYPE_MMAP_DONTNEED2:
    case IO_TYPE_MMAP_DONTNEED3:
        return true;
    default:
        return false;
    }
}

// The type a number names (-i NUM); any other number (negative, above 11)
// runs as type 1, as the engine has always taken it.
inline IoType io_type_from_number(int32_t n) {
    return n >= IO_TYPE_PREAD && n <= IO_TYPE_MMAP_DONTNEED3 ? static_cast<IoType>(n) : IO_TYPE_RW;
}

// Flush modes (`sync_mode`).
enum IoSyncMode : int32_t {
    IO_SYNC_NONE = 0,
    IO_SYNC_FULL = 1,   // fsync
    IO_SYNC_DATA = 2,   // fdatasync
    IO_SYNC_ASYNC = 3,  // asynchronous data flush
};

// Cache modes (`cache_mode`): bit 0 reads, bit 1 writes through the cache.
enum IoCacheMode : int32_t {
    IO_CACHE_NONE = 0,    // uncached reads and writes
    IO_CACHE_READS = 1,   // cached reads, uncached writes
    IO_CACHE_WRITES = 2,  // uncached reads, cached writes
    IO_CACHE_ALL = 3,     // cached reads and writes
};

// Create modes (`create_mode`).
enum IoCreateMode : int32_t {
    IO_CREATE_NONE = 0,   // files must exist (write kinds may still create them)
    IO_CREATE_GROW = 1,   // create when missing and grow to the range with random data
    IO_CREATE_AS_IS = 2,  // open, create when missing, accept any size
};

// Remove modes (`remove_mode`) at teardown.
enum IoRemoveMode : int32_t {
    IO_REMOVE_NONE = 0,     // keep every file
    IO_REMOVE_CREATED = 1,  // delete the files the engine created
    IO_REMOVE_ALL = 2,      // also delete (only created ones: never a file that was there)
};

// An I/O action: handle, buffer, byte count, offset record or null; 0 on
// success.
typedef os_io_fn io_action_t;

// Receives one formatted line (no trailing line feed added).
typedef void (*io_line_fn)(const char *line);
