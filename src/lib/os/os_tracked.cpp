// Tracked files: opens, closes and deletes kept in step with the undo
// registry, and growth of a file with pattern data.
#include "os/os.h"
#include "os/os_internal.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "io/io_pattern.h"
#include "lib_undo/lib_undo.h"

static void *handle_key(os_file_t handle) {
    return (void *)(intptr_t)handle;
}

static int undo_close_handle(void *key) {
    return os_file_close((os_file_t)(intptr_t)key);
}

static int undo_delete_file(void *key) {
    return os_file_delete((const char *)key);
}

// Registrations fail only when the registry is off or memory runs out; the
// file then simply has no clean-up at exit.
void os_track_created(const char *name) {
    undo_add(undo_delete_file, name, UNDO_KEY_STR);
}

int file_open_tracked(const char *name, os_file_t *handle, uint32_t flags) {
    int created = 0;
    int rc = os_file_open_created(name, handle, flags, &created);
    if (rc != 0) return rc;
    // Only a file this open made is deleted at exit: a file that was there
    // before is never removed, whatever the flags asked for.
    if (created) os_track_created(name);
    undo_add(undo_close_handle, handle_key(*handle), UNDO_KEY_PTR);
    return 0;
}

int file_close_tracked(os_file_t handle) {
    undo_remove(undo_close_handle, handle_key(handle));
    int rc = os_file_close(handle);
    if (rc != 0) undo_add(undo_close_handle, handle_key(handle), UNDO_KEY_PTR);
    return rc;
}

int file_delete_tracked(const char *name) {
    // A name opened with OS_FILE_CREATE over a file that already existed
    // has no delete action; deleting it on request is still the caller's
    // call, but there is nothing to take out of the registry.
    int registered = undo_has(undo_delete_file, name);
    if (registered) undo_remove(undo_delete_file, name);
    int rc = os_file_delete(name);
    if (rc != 0 && registered) undo_add(undo_delete_file, name, UNDO_KEY_STR);
    return rc;
}

enum : uint32_t { EXPAND_CHUNK = 0x100000, EXPAND_ALIGN = 4096 };

static std::atomic<uint64_t> expand_written;
static std::atomic<uint64_t> expand_goal;

uint64_t file_expand_progress(uint64_t *goal) {
    if (goal) *goal = expand_goal.load(std::memory_order_relaxed);
    return expand_written.load(std::memory_order_relaxed);
}

int file_expand(os_file_t handle, uint32_t flags, uint64_t size, int pattern) {
    uint64_t old_size = 0;
    if (int rc = os_file_get_size(handle, &old_size); rc != 0) return rc;
    if (old_size >= size) return 0;
    if (int rc = os_file_set_size(handle, size); rc != 0) return rc;
    int64_t at = (int64_t)old_size;
    if (int rc = os_file_seek(handle, &at); rc != 0) return rc;

    uint64_t gap = size - old_size;
    expand_goal.fetch_add(gap, std::memory_order_relaxed);
    uint32_t chunk = gap < EXPAND_CHUNK ? (uint32_t)gap : EXPAND_CHUNK;
    void *block = calloc(1, (size_t)chunk + EXPAND_ALIGN);
    if (!block) return os_status(OS_ERROR_NOMEM);
    unsigned char *buf =
        (unsigned char *)(((uintptr_t)block + EXPAND_ALIGN - 1) & ~(uintptr_t)(EXPAND_ALIGN - 1));
    io_fill_pattern(buf, chunk, pattern);

    for (uint64_t pos = old_size; pos < size;) {
        // An interrupt stops a long growth between chunks.
        if (undo_stopping()) {
            free(block);
            undo_park();
        }
        uint32_t n = size - pos < chunk ? (uint32_t)(size - pos) : chunk;
        int64_t off = (int64_t)pos;
        int rc = (flags & OS_FILE_ASYNC) ? os_file_write_async(handle, buf, n, &off, nullptr)
                                         : os_file_write_at(handle, buf, n, &off);
        if (rc != 0 && (flags & OS_FILE_DIRECT) && (n % EXPAND_ALIGN || pos % EXPAND_ALIGN)) {
            // An uncached handle takes only aligned transfers; an odd tail
            // or start goes through the cache, and the handle is switched
            // back afterwards.
            off = (int64_t)pos;
            rc = os_file_set_cache_mode(handle, 1);
            if (rc == 0) {
                rc = os_file_write_at(handle, buf, n, &off);
                if (int back = os_file_set_cache_mode(handle, 0); back != 0) rc = back;
            }
        }
        if (rc != 0) {
            free(block);
            return rc;
        }
        pos += n;
        expand_written.fetch_add(n, std::memory_order_relaxed);
    }
    free(block);
    return 0;
}
