// Flushing an engine's dirty files, and the background flush thread.
#include <atomic>

#include "io/io.h"

// Flushes parts whose dirty byte is set, either on request in a chosen mode or from a thread that
// sweeps the parts periodically. Both paths claim a part by atomically swapping its mark to 0, so
// a mark is taken by one of them only. The thread sweeps until the stop flag is set, and stopping
// joins it before returning.
static const char *sync_line(int mode) {
    switch (mode) {
    case IO_SYNC_FULL:
        return "fsync fd %d";
    case IO_SYNC_DATA:
        return "fdatasync fd %d";
    case IO_SYNC_ASYNC:
        return "fdatasync async (F_FLUSH_DATA) fd %d";
    default:
        return nullptr;
    }
}

int io_sync_parts(IoEngine *e, int mode) {
    int result = 0;
    const char *line = sync_line(mode);
    for (int32_t i = 0; e->parts && i < e->nparts; i++) {
        IoFilePart *p = &e->parts[i];
        // Taking the mark before the flush keeps a write that lands during
        // the flush marked for the next one.
        if (std::atomic_ref<uint8_t>(p->dirty).exchange(0, std::memory_order_acq_rel)) {
            if (mode == IO_SYNC_NONE) {
                // nothing to flush
            } else if (line) {
                io_log(e, line, io_fd(p->handle));
                // A failure does not end the loop: the remaining parts are still flushed, and the
                // caller gets the last nonzero code.
                if (int rc = os_file_flush(p->handle, mode); rc != 0) result = rc;
            } else {
                result = OS_STATUS_FAILED;
            }
        }
    }
    return result;
}

int async_fsync_thread(void *arg) {
    IoEngine *e = (IoEngine *)arg;
    io_log(e, "async_fsync_thread started\n");
    while (!std::atomic_ref<uint8_t>(e->fsync_stop).load(std::memory_order_acquire)) {
        for (int32_t i = 0; i < e->nparts; i++) {
            IoFilePart *p = &e->parts[i];
            if (std::atomic_ref<uint8_t>(p->dirty).exchange(0, std::memory_order_acq_rel)) {
                io_log(e, "fsync fd %d", io_fd(p->handle));
                os_file_sync(p->handle);
            }
        }
        os_sleep((uint32_t)e->fsync_period_ms);
    }
    return 0;
}

void io_fsync_thread_stop(IoEngine *e) {
    if (!e->fsync_running) return;
    std::atomic_ref<uint8_t>(e->fsync_stop).store(1, std::memory_order_release);
    // The flag is read only between sweeps, so this can wait for a sweep plus fsync_period_ms.
    os_thread_join(&e->fsync_thread);
    e->fsync_running = 0;
}
