// Flushing an engine's dirty files, and the background flush thread.
#include "io/io.h"

static const char *sync_line(int mode) {
    switch (mode) {
    case IO_SYNC_FULL: return "fsync fd %d";
    case IO_SYNC_DATA: return "fdatasync fd %d";
    case IO_SYNC_ASYNC: return "fdatasync async (F_FLUSH_DATA) fd %d";
    default: return nullptr;
    }
}

int io_sync_parts(IoEngine *e, int mode) {
    int result = 0;
    const char *line = sync_line(mode);
    for (int32_t i = 0; e->parts && i < e->nparts; i++) {
        IoFilePart *p = &e->parts[i];
        // Taking the mark before the flush keeps a write that lands during
        // the flush marked for the next one.
        if (__atomic_exchange_n(&p->dirty, 0, __ATOMIC_ACQ_REL)) {
            if (mode == IO_SYNC_NONE) {
                // nothing to flush
            } else if (line) {
                io_log(e, line, io_fd(p->handle));
                result |= os_file_flush(p->handle, mode);
            } else {
                result |= -1;
            }
        }
    }
    return result ? -1 : 0;
}

int async_fsync_thread(void *arg) {
    IoEngine *e = (IoEngine *)arg;
    io_log(e, "async_fsync_thread started\n");
    while (!__atomic_load_n(&e->fsync_stop, __ATOMIC_ACQUIRE)) {
        for (int32_t i = 0; i < e->nparts; i++) {
            IoFilePart *p = &e->parts[i];
            if (__atomic_exchange_n(&p->dirty, 0, __ATOMIC_ACQ_REL)) {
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
    __atomic_store_n(&e->fsync_stop, 1, __ATOMIC_RELEASE);
    os_thread_join(&e->fsync_thread);
    e->fsync_running = 0;
}
