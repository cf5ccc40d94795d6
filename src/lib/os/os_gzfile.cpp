// zlib-compressed streams: a process-wide table of 16 slots, each binding a
// zlib stream to the handle it was opened from. Opens and closes happen on
// one thread (engine preparation and teardown), so the table has no lock.
#include "os/os.h"
#include "os/os_internal.h"

#include <cstdint>
#include <zlib.h>

#include "lib_undo/lib_undo.h"

struct gz_slot {
    gzFile stream;     // null when the slot is free
    os_file_t handle;  // OS_FILE_INVALID after close
    int fd;            // -1 after close
    int read_mode;     // 1 for a read stream
};

static gz_slot gz_table[GZFILE_SLOTS] = {
#define FREE_SLOT \
    { nullptr, OS_FILE_INVALID, -1, 0 }
    FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT,
    FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT, FREE_SLOT,
#undef FREE_SLOT
};

// The slot of a handle. Free slots are passed over, so a stream is found
// whatever was closed before it.
static gz_slot *gz_find(os_file_t handle) {
    for (int i = 0; i < GZFILE_SLOTS; i++)
        if (gz_table[i].stream && gz_table[i].handle == handle) return &gz_table[i];
    return nullptr;
}

// Flushes and closes the slot's stream (and with it the file); frees the slot.
static int gz_slot_close(gz_slot *slot) {
    int rc = gzclose(slot->stream);
    int status = rc == Z_OK ? 0 : rc == Z_ERRNO ? os_last_status() : OS_STATUS_FAILED;
    slot->stream = nullptr;
    slot->handle = OS_FILE_INVALID;
    slot->fd = -1;
    slot->read_mode = 0;
    return status;
}

// The exit-time close: the slot close alone, the registry is not touched.
static int undo_close_gz(void *key) {
    gz_slot *slot = gz_find((os_file_t)(intptr_t)key);
    return slot ? gz_slot_close(slot) : os_status(OS_ERROR_BADF);
}

int gzfile_open(const char *name, os_file_t *handle, uint32_t flags, int level, int strategy) {
    flags &= ~(uint32_t)OS_FILE_DIRECT;  // streams always go through the cache
    int created = 0;
    if (int rc = os_file_open_created(name, handle, flags, &created); rc != 0) return rc;

    gz_slot *slot = nullptr;
    for (int i = 0; i < GZFILE_SLOTS && !slot; i++)
        if (!gz_table[i].stream) slot = &gz_table[i];
    if (!slot) {
        os_file_close(*handle);
        *handle = OS_FILE_INVALID;
        return OS_STATUS_FAILED;
    }
    int write_mode = (flags & OS_FILE_WRITE) != 0;
    int fd = os_file_descriptor(*handle, flags);
    if (fd < 0) {
        int rc = os_last_status();
        os_file_close(*handle);
        *handle = OS_FILE_INVALID;
        return rc;
    }
    gzFile stream = gzdopen(fd, write_mode ? "w" : "r");
    if (!stream) {
        int rc = os_last_status();
        os_file_close(*handle);
        *handle = OS_FILE_INVALID;
        return rc;
    }
    if (write_mode && gzsetparams(stream, level, strategy) != Z_OK) {
        int rc = os_last_status();
        gzclose(stream);
        *handle = OS_FILE_INVALID;
        return rc;
    }
    slot->stream = stream;
    slot->handle = *handle;
    slot->fd = fd;
    slot->read_mode = !write_mode;

    if (created) os_track_created(name);
    undo_add(undo_close_gz, (void *)(intptr_t)*handle, UNDO_KEY_PTR);
    return 0;
}

// The status of a stream call that moved nothing: zlib reports a failed
// read or write of its file through the thread's code (Z_ERRNO); the end of
// the stream and corrupt data have no system code.
static int stream_status(gzFile stream) {
    int zerr = Z_OK;
    gzerror(stream, &zerr);
    return zerr == Z_ERRNO ? os_last_status() : OS_STATUS_FAILED;
}

int gzfile_read(os_file_t handle, void *buffer, uint32_t count, int64_t *offset) {
    if (offset) return OS_STATUS_FAILED;  // a stream cannot be positioned
    gz_slot *slot = gz_find(handle);
    if (!slot) return OS_STATUS_FAILED;
    return gzread(slot->stream, buffer, count) > 0 ? 0 : stream_status(slot->stream);
}

int gzfile_write(os_file_t handle, void *buffer, uint32_t count, int64_t *offset) {
    if (offset) return OS_STATUS_FAILED;
    gz_slot *slot = gz_find(handle);
    if (!slot) return OS_STATUS_FAILED;
    return gzwrite(slot->stream, buffer, count) > 0 ? 0 : stream_status(slot->stream);
}

int gzfile_is_gzip(os_file_t handle) {
    gz_slot *slot = gz_find(handle);
    if (!slot) return -1;
    return gzdirect(slot->stream) ? 0 : 1;
}

int gzfile_close(os_file_t handle) {
    void *key = (void *)(intptr_t)handle;
    undo_remove(undo_close_gz, key);
    gz_slot *slot = gz_find(handle);
    if (!slot) {
        undo_add(undo_close_gz, key, UNDO_KEY_PTR);
        return os_status(OS_ERROR_BADF);
    }
    // A failed close lost compressed data that was still buffered.
    return gz_slot_close(slot);
}
