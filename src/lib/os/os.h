// Platform layer: files, volumes and devices, tracked files and compressed
// streams, threads, locks, condition variables, memory and process.
//
// The interface is the same on every platform; the calls into the system
// live in os_*_posix.cpp / os_*_linux.cpp (and *_win32.cpp). Errors are
// values: the functions of files, mappings, tracked files, compressed
// streams and condition variables return 0 on success and a negative
// status on failure (below), which carries the system's own error code to
// the line that prints it; the thread's error code is not part of their
// contract. Unless a function says otherwise, the others (threads, mutexes,
// memory, process) return 0 or -1 and leave the failing call's code in the
// thread (os_get_errno).
#pragma once

#include <climits>
#include <cstdint>

#include "time/clock.h"

struct MachineInfo;

// ---------------------------------------------------------------- files

// A file handle: a file descriptor here, printed as "fd %d".
#ifdef _WIN32
typedef void *os_file_t;
#define OS_FILE_INVALID ((os_file_t)(intptr_t)-1)
#else
typedef int os_file_t;
#define OS_FILE_INVALID (-1)
#endif

// What separates directory names in a path, as a string.
#ifdef _WIN32
#define OS_DIR_SEPARATOR "\\"
#else
#define OS_DIR_SEPARATOR "/"
#endif

// Open flags (independent bits; 0x01 is not used by the open).
enum : uint32_t {
    OS_FILE_CREATE = 0x02,  // create when missing; never truncates
    OS_FILE_DIRECT = 0x04,  // uncached and write-through, random-access hint
    OS_FILE_READ = 0x08,
    OS_FILE_WRITE = 0x10,
    OS_FILE_ASYNC = 0x20,       // handle used by the asynchronous engine
    OS_FILE_SEQUENTIAL = 0x40,  // sequential-access hint instead of random
    OS_FILE_EXCL = 0x80,        // with OS_FILE_CREATE: fail when the file exists
    OS_FILE_SEEKABLE = 0x100,   // refuse a FIFO or socket (ESPIPE) without waiting for a peer
    // With OS_FILE_DIRECT: uncached without write-through (O_DIRECT alone,
    // NO_BUFFERING without WRITE_THROUGH); a write may then complete while its
    // data sits in the device's volatile cache.
    OS_FILE_NO_WRITE_THROUGH = 0x200,
};

// The error conditions that portable code raises and tests for. Each
// platform stands its own error code in for them (os_error_code), so that
// the code printed with a failure stays the system's.
enum OsError {
    OS_ERROR_EOF,      // a read met the end of the file
    OS_ERROR_TIMEOUT,  // a wait's deadline passed
    OS_ERROR_EXPIRED,  // a request's own timer expired
    OS_ERROR_NOTSUP,   // the operation is not available here
    OS_ERROR_INVALID,  // an argument or state the call cannot take
    OS_ERROR_BADF,     // not an open handle
    OS_ERROR_NOMEM,    // out of memory
    OS_ERROR_IO,       // the transfer failed without a code of its own
};

// The platform's error code for e (as os_get_errno returns it).
int os_error_code(OsError e);

// A status: 0 for success; for a failure the negative of the system's
// error code (errno here, GetLastError on Windows: the number that error
// lines print after "errno="), or OS_STATUS_FAILED when the failure has no
// system code (a line then prints none). A plain int, so that an I/O action
// returns it at no cost, and `rc != 0` / `rc < 0` still tell failure apart.
// (A Windows code above INT_MAX, which no file call gives, reads as
// OS_STATUS_FAILED.)
enum : int { OS_STATUS_FAILED = INT_MIN };

// The status of condition e: the negative of os_error_code(e).
inline int os_status(OsError e) {
    return -os_error_code(e);
}
// The system error code a status carries, for the "errno=" text: 0 for
// success, for OS_STATUS_FAILED and for a positive result.
inline int os_status_code(int status) {
    return status < 0 && status != OS_STATUS_FAILED ? -status : 0;
}
// The status of a system or library call that has just failed leaving its
// code in the thread (errno; GetLastError on Windows): the negative of that
// code, OS_STATUS_FAILED when it is 0. Where such calls are made (platform
// files, and zlib's stream calls), right after the failure.
int os_last_status(void);

// Size of the buffer os_strerror writes into.
enum { OS_STRERROR_SIZE = 512 };

// The shape of an I/O action: handle, buffer, byte count, offset record or
// null. With an offset record the transfer starts there and the record is
// advanced by the bytes moved by each short transfer; without one it
// continues at the file position.
typedef int (*os_io_fn)(os_file_t handle, void *buffer, uint32_t count, int64_t *offset);

// Opens name. On failure *handle is OS_FILE_INVALID and the result the
// failure's status.
int os_file_open(const char *name, os_file_t *handle, uint32_t flags);

// Moves the file position to *offset (when given), then transfers count
// bytes, continuing short transfers. The file position ends after the
// data, so a following transfer without offset continues there. Reading
// past the end of file fails (os_status(OS_ERROR_EOF)).
int os_file_read_at(os_file_t handle, void *buffer, uint32_t count, int64_t *offset);
int os_file_write_at(os_file_t handle, void *buffer, uint32_t count, int64_t *offset);

// As above in one positioned call (pread/pwrite) that leaves the file
// position alone: for engines whose every request carries an offset.
// Without an offset record they behave as os_file_read_at/os_file_write_at.
int os_file_pread_at(os_file_t handle, void *buffer, uint32_t count, int64_t *offset);
int os_file_pwrite_at(os_file_t handle, void *buffer, uint32_t count, int64_t *offset);

// Write for a handle opened with OS_FILE_ASYNC. Here it completes before
// returning (the asynchronous engine submits its own requests); overlapped
// is accepted for the interface's sake and may be null.
int os_file_write_async(os_file_t handle, void *buffer, uint32_t count, int64_t *offset,
                        void *overlapped);

// Moves the file position to *offset; no record: nothing to do, 0.
int os_file_seek(os_file_t handle, int64_t *offset);

// Sets the file's length (fails on a block device); the file position is
// left at the new end.
int os_file_set_size(os_file_t handle, uint64_t size);

// Size of a block device or a file. On failure prints "Err: %d %p\n" to
// standard output and returns the failure's status.
int os_file_get_size(os_file_t handle, uint64_t *size);

// 1 when the handle is a character device or a pipe: it has no length to
// check or grow, and transfers go to the device whatever their offset.
int os_file_is_sizeless(os_file_t handle);

// Flushes: full (fsync), data only (fdatasync), and start of an
// asynchronous data write-back (sync_file_range). os_file_flush picks one
// by flush mode 1, 2 or 3 (any other mode: 0, nothing done).
int os_file_sync(os_file_t handle);
int os_file_datasync(os_file_t handle);
int os_file_sync_async(os_file_t handle);
int os_file_flush(os_file_t handle, int mode);

// The number of a handle as lines print it after "fd".
int os_file_number(os_file_t handle);

// Closes a handle that is not tracked.
int os_file_close(os_file_t handle);

// Deletes name: 0 when deleted, a status on failure; when access is refused
// the file is made writable and the delete tried once more (1 if that fails).
int os_file_delete(const char *name);

// 1 when name is a directory, else 0 (also when the query fails).
int os_file_is_dir(const char *name);

// 1 when the handle is a regular file on a disk file system, which can be
// grown; 0 for devices, special files and the files of kernel interface
// file systems (which take writes as commands), and when the query fails.
int os_file_is_regular(os_file_t handle);

// Most threads (the system's and, unless privileged, the user's limit) and
// most open files this process may have; INT64_MAX when unlimited.
int64_t os_threads_max(void);
int64_t os_open_files_max(void);
// Most bytes one read or write call moves: a larger request would be cut
// short (or, past 32 bits, cut down) by the system.
uint64_t os_io_max_transfer(void);

// 1 when the error code of a failed open says that the name is not there,
// so that creating it is the next step.
int os_error_not_found(int code);
// 1 when the error code of a failed exclusive create says that the name is
// taken (by a file, or by a symbolic link that points nowhere).
int os_error_exists(int code);
// 1 when the error code of a failed OS_FILE_SEEKABLE open says that the name
// is a FIFO, socket or pipe.
int os_error_unseekable(int code);

// Switches an open handle between uncached (cached 0) and cached
// (cached 1) transfers. Only the cache bypass changes: a handle opened
// write-through (OS_FILE_DIRECT) stays write-through, and one opened cached
// does not become write-through.
int os_file_set_cache_mode(os_file_t handle, int cached);

// Flushes every mounted local block-device volume (floppies skipped).
// Failures are skipped; always 0.
int os_sync_all_volumes(void);

// System text of an error code in buf (OS_STRERROR_SIZE bytes), cut before
// its first control byte (trailing line breaks go). Returns buf.
char *os_strerror(int code, char *buf);

// ------------------------------------------------------ file mappings

// A view of count bytes of a file at a byte offset. The view itself starts
// at the offset rounded down to the system's mapping granularity (a page
// here, the allocation granularity of a file mapping on Windows); `data` is
// the requested offset inside it.
struct os_map_t {
    void *base;       // start of the view
    uint64_t length;  // bytes of the view
    unsigned char *data;
    os_file_t file;  // the mapped file (a waited flush flushes it too)
    uint64_t start;  // file offset of base
};

// Access advice for a view (os_map_advise).
enum {
    OS_MAP_NORMAL = 0,
    OS_MAP_SEQUENTIAL = 1,  // read ahead aggressively, drop behind
    OS_MAP_RANDOM = 2,      // no read-ahead
    OS_MAP_DONTNEED = 3,    // the pages are done with: release them
};

// Maps count bytes of the file at offset, writable (shared with the file)
// or read-only. The range must lie inside the file: a view beyond its end
// would fault on access, so it fails instead (status EINVAL; a count of
// 0 too). REQUIRES: a handle opened for reading (and writing for a
// writable view).
int os_map_open(os_file_t handle, uint64_t offset, uint32_t count, int writable, os_map_t *map);
// Advice for the whole view (OS_MAP_*). Only a hint: 0 also when the
// system ignores it.
int os_map_advise(const os_map_t *map, int advice);
// Writes the view's dirty pages to the file: started only (wait 0), or
// written before the call returns (wait 1).
int os_map_flush(const os_map_t *map, int wait);
// Copies count bytes from data into buffer (to_view 0) or from buffer to
// data (to_view 1). A page of the view that the system cannot provide fails
// the copy (a status; part of the bytes may have moved) where it would end
// the process: ENODATA when the file was cut short under the view, the
// file system's own (ENOSPC, EDQUOT) when it has no room for a page written
// into a hole, EIO for anything else. Only faults inside the view are
// caught; any other keeps its usual effect. On Windows an in-page error still
// ends the process. REQUIRES: count no more than the view holds from data.
// Thread safety: any thread, on views of its own.
int os_map_copy(const os_map_t *map, void *buffer, uint32_t count, int to_view);
// Releases the view; dirty pages stay the file's (written back later).
int os_map_close(os_map_t *map);
// Drops the cached pages of a file range that are clean (a hint).
int os_file_drop_cache(os_file_t handle, uint64_t offset, uint64_t count);

// ---------------------------------------------------- tracked files

// As os_file_open; on success registers with the undo registry a
// delete-file action for name (when OS_FILE_CREATE was asked for) and a
// close-handle action for the handle.
int file_open_tracked(const char *name, os_file_t *handle, uint32_t flags);

// Removes the handle's close action, then closes it; when the close fails
// the action is registered again and the result is the close's status.
int file_close_tracked(os_file_t handle);

// Removes name's delete action (it must have been opened with
// OS_FILE_CREATE through file_open_tracked or gzfile_open), then deletes
// it; when the delete fails the action is registered again. Returns the
// result of os_file_delete.
int file_delete_tracked(const char *name);

// Grows the file to size with data of the given pattern, written from the
// old end in chunks of at most 1 MiB. A file at or above size is left as
// it is (0). flags are the handle's open flags.
int file_expand(os_file_t handle, uint32_t flags, uint64_t size, int pattern);
// What file_expand has written so far over the process's life, in bytes; its
// goal (the sum of every started growth) in *goal when not null. For progress
// displays; callable from any thread.
uint64_t file_expand_progress(uint64_t *goal);
// The name of the file system under path when it keeps its data in memory
// ("tmpfs", "ramfs"), else null. A path that does not exist is looked up in
// the nearest existing directory above it. The thread's error code is kept.
const char *os_path_memory_fs(const char *path);

// ---------------------------------------------- compressed streams

enum { GZFILE_SLOTS = 16 };

// Opens name as a zlib stream (cached, whatever flags say): read stream
// without OS_FILE_WRITE, write stream with level and strategy otherwise.
// At most GZFILE_SLOTS streams at once. 0; negative on failure.
int gzfile_open(const char *name, os_file_t *handle, uint32_t flags, int level, int strategy);

// Stream transfers with the I/O-action shape. An offset record fails
// (OS_STATUS_FAILED): streams cannot be positioned. 0 when zlib moved more
// than 0 bytes; a failed read or write of the file carries its system code,
// the end of the stream and corrupt data none (OS_STATUS_FAILED).
int gzfile_read(os_file_t handle, void *buffer, uint32_t count, int64_t *offset);
int gzfile_write(os_file_t handle, void *buffer, uint32_t count, int64_t *offset);

// 1 when the read stream on handle holds gzip data; 0 when zlib would hand
// its bytes through as they are (a file without a gzip header, or an empty
// one); -1 when no stream has this handle. Reads the start of the file into
// the stream's input buffer, where the first transfer finds it.
int gzfile_is_gzip(os_file_t handle);

// Flushes and closes the stream and its file. os_status(OS_ERROR_BADF) when
// no stream has this handle.
int gzfile_close(os_file_t handle);

// ------------------------------------------------------------- threads

// The thread routine: one pointer in, an int out.
typedef int (*os_thread_fn)(void *arg);

struct os_thread_t {
    uintptr_t handle;  // 0 when no thread
};

int os_thread_create(os_thread_t *thread, os_thread_fn start, void *arg);

// Waits for the thread to end and releases it. -1 when the wait fails (the
// thread is then not released).
int os_thread_join(os_thread_t *thread);

// Binds the calling thread to the CPUs of mask (bit n = CPU n) that are
// online; -1 when none of them is.
int os_thread_set_affinity(uint32_t mask);

// Id of the calling thread as printed in "thread 0x%llx", and of the process.
uint64_t os_gettid(void);
uint32_t os_getpid(void);

// ------------------------------------------------------------- mutexes

// A recursive mutex (the owner may lock it again).
typedef struct os_mutex_rec *os_mutex_t;

int os_mutex_init(os_mutex_t *mutex);
int os_mutex_lock(os_mutex_t mutex);
int os_mutex_unlock(os_mutex_t mutex);
int os_mutex_destroy(os_mutex_t mutex);  // always 0

// ------------------------------------------------ condition variables

typedef struct os_cond_rec *os_cond_t;

int os_thread_cond_init(os_cond_t *cond);
int os_thread_cond_destroy(os_cond_t cond);
// The mutex must be locked once by the caller.
int os_thread_cond_wait(os_cond_t cond, os_mutex_t mutex);
// deadline is an absolute time on the os_gettimeofday clock;
// os_status(OS_ERROR_TIMEOUT) when it passes first.
int os_thread_cond_timedwait(os_cond_t cond, os_mutex_t mutex, const os_timeval *deadline);
int os_thread_cond_signal(os_cond_t cond);
int os_thread_cond_broadcast(os_cond_t cond);

// -------------------------------------------------------------- memory

uint32_t os_mm_page_size(void);
// Asks for large pages behind the part of [start, start + size) that whole
// large pages cover, before the memory is first touched: a device then gets
// a buffer in a few long physical pieces instead of one per 4 KiB page. A
// hint: 0 also when no large page fits or the system has none; -1 when the
// system refused it.
int os_mm_advise_large(void *start, uint64_t size);
// Size of the large pages os_mm_advise_large asks for.
uint64_t os_mm_large_page_size(void);
// Bytes the process can still take in memory it touches: the memory the
// system has available (swap included) and, where smaller, what is left of
// the address space or of the process's address-space limit. 0 when the
// system does not say.
uint64_t os_mm_available(void);
// Locks all present and future memory of the process.
int os_mm_mlockall(void);

// ------------------------------------------------------------- process

int os_sleep(uint32_t ms);  // always 0

// The calling thread's system error code (errno; GetLastError on Windows).
// Portable code takes a failure's code from its status instead; these serve
// the platform layer, its tests, and the fatal paths, whose line names
// whatever the thread's last failing call left (read once, where they start).
void os_set_errno(int code);
int os_get_errno(void);
// Clears the calling thread's system error code once a failure has been
// reported, so that a fatal path that follows names no stale failure.
void os_error_reported(void);

// Stores callback and runs it, on a thread of its own (never inside a
// signal handler), for Ctrl-C, termination and hang-up. With no callback
// stored those keep their default action.
typedef void (*os_ctrl_fn)(void);
int os_set_ctrl_handler(os_ctrl_fn callback);

// Zeroes info and runs the four machine probes (processors, memory,
// operating system, environment); -1 at the first that fails.
int os_get_sysinfo(MachineInfo *info);

// One-shot timer in whole seconds (32-bit microsecond arithmetic: delays
// above 4294 seconds wrap); callback gets a null argument.
int os_timer_once(uint32_t seconds, os_timer_fn callback);
