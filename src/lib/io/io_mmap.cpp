// Mapped transfers (I/O types 4 to 11): each request maps its own chunk of
// the file, copies through the view and releases it. The variants differ in
// the advice given to the view and, for writes, in the flush of the view
// that a request tagged with a flush mode gets before it is released.
#include "io/io.h"

namespace {

enum { FLUSH_NONE = 0, FLUSH_START = 1, FLUSH_WAIT = 2 };

// The view of a request's chunk. Mapped engines give every request its
// offset (io_engine_init); one without is refused.
int open_view(os_file_t handle, uint32_t count, const int64_t *offset, int writable,
              os_map_t *view) {
    if (!offset || *offset < 0) return os_status(OS_ERROR_INVALID);
    return os_map_open(handle, (uint64_t)*offset, count, writable, view);
}

// Releases the view after a copy that ended with rc: a failed release's
// status, else rc (the failure of the copy or flush outlives the release).
int close_view(os_map_t *view, int rc) {
    if (int closed = os_map_close(view); closed != 0) return closed;
    return rc;
}

// Advice before the copy (the read-ahead policy of the chunk), and whether
// the chunk's pages are released after it. The copy is guarded: a page the
// file no longer has (or has no room for) fails the request instead of
// ending the process, for a sigsetjmp per request (no system call; about 90
// instructions per request, against some 630 and three system calls
// before, bench/insn.sh with -i 4). The status travels back as the return
// value: nothing is saved around the release (7 instructions per request
// fewer than keeping the thread's code across it).
template <int Advice, bool Drop>
int map_read(os_file_t handle, void *buffer, uint32_t count, int64_t *offset) {
    os_map_t view;
    if (int rc = open_view(handle, count, offset, 0, &view); rc != 0) return rc;
    if (Advice != OS_MAP_NORMAL) os_map_advise(&view, Advice);
    int rc = os_map_copy(&view, buffer, count, 0);
    if (Drop && rc == 0) os_map_advise(&view, OS_MAP_DONTNEED);
    return close_view(&view, rc);
}

template <int Advice, bool Drop, int Flush>
int map_write(os_file_t handle, void *buffer, uint32_t count, int64_t *offset) {
    os_map_t view;
    if (int rc = open_view(handle, count, offset, 1, &view); rc != 0) return rc;
    if (Advice != OS_MAP_NORMAL) os_map_advise(&view, Advice);
    int rc = os_map_copy(&view, buffer, count, 1);
    if (Flush != FLUSH_NONE && rc == 0) rc = os_map_flush(&view, Flush == FLUSH_WAIT);
    if (Drop && rc == 0) os_map_advise(&view, OS_MAP_DONTNEED);
    return close_view(&view, rc);
}

// pread, then the range's cached pages are dropped.
int pread_drop(os_file_t handle, void *buffer, uint32_t count, int64_t *offset) {
    if (!offset || *offset < 0) return os_status(OS_ERROR_INVALID);
    const int64_t at = *offset;
    if (int rc = os_file_pread_at(handle, buffer, count, offset); rc != 0) return rc;
    os_file_drop_cache(handle, (uint64_t)at, count);  // a hint
    return 0;
}

// The actions of one I/O type: read, write, and the write that flushes its
// view, started (flush mode 3) or waited for (modes 1 and 2).
struct MapActions {
    IoType io_type;
    io_action_t read;
    io_action_t write;
    io_action_t write_start;
    io_action_t write_wait;
};

#define MAP_WRITES(adv, drop)                                            \
    map_write<adv, drop, FLUSH_NONE>, map_write<adv, drop, FLUSH_START>, \
        map_write<adv, drop, FLUSH_WAIT>

const MapActions map_actions[] = {
    {IO_TYPE_MMAP, io_mmap_read, io_mmap_write, map_write<OS_MAP_NORMAL, false, FLUSH_START>,
     map_write<OS_MAP_NORMAL, false, FLUSH_WAIT>},
    {IO_TYPE_MMAP_SEQ, map_read<OS_MAP_SEQUENTIAL, false>, MAP_WRITES(OS_MAP_SEQUENTIAL, false)},
    {IO_TYPE_MMAP_RANDOM, map_read<OS_MAP_RANDOM, false>, MAP_WRITES(OS_MAP_RANDOM, false)},
    {IO_TYPE_MMAP_SEQ_DROP, map_read<OS_MAP_SEQUENTIAL, true>, MAP_WRITES(OS_MAP_SEQUENTIAL, true)},
    {IO_TYPE_MMAP_DONTNEED, pread_drop, nullptr, nullptr, nullptr},
};

#undef MAP_WRITES

}  // namespace

int io_mmap_read(os_file_t handle, void *buffer, uint32_t count, int64_t *offset) {
    return map_read<OS_MAP_NORMAL, false>(handle, buffer, count, offset);
}

int io_mmap_write(os_file_t handle, void *buffer, uint32_t count, int64_t *offset) {
    return map_write<OS_MAP_NORMAL, false, FLUSH_NONE>(handle, buffer, count, offset);
}

// Types 9 to 11 keep the plain mapped read (and, for 9, the plain mapped
// write); the others their own variant.
static const MapActions *map_row(IoType io_type) {
    IoType row_type = io_type;
    if (io_type == IO_TYPE_MMAP2) row_type = IO_TYPE_MMAP;
    if (io_type == IO_TYPE_MMAP_DONTNEED2 || io_type == IO_TYPE_MMAP_DONTNEED3)
        row_type = IO_TYPE_MMAP_DONTNEED;
    for (const MapActions &m : map_actions)
        if (m.io_type == row_type) return &m;
    return nullptr;
}

io_action_t io_mmap_action(IoType io_type, int write, IoSyncMode flush_mode) {
    const MapActions *m = map_row(io_type);
    if (!m) return nullptr;
    if (!write) return m->read;
    if (flush_mode == IO_SYNC_NONE) return m->write;
    return flush_mode == IO_SYNC_ASYNC ? m->write_start : m->write_wait;
}

const IoAction *io_mmap_record(io_action_t action) {
    enum { ROWS = sizeof map_actions / sizeof map_actions[0] };
    struct Records {
        IoAction r[4 * ROWS];
    };
    // Made once from the table; every variant is positioned (it needs the
    // offset record) and is its own positioned form.
    static const Records records = [] {
        Records t{};
        int n = 0;
        for (const MapActions &m : map_actions) {
            const io_action_t fns[4] = {m.read, m.write, m.write_start, m.write_wait};
            for (int i = 0; i < 4; ++i)
                if (fns[i])
                    t.r[n++] = {
                        fns[i], i == 0 ? "read mmap:  " : "write mmap: ", (uint8_t)(i != 0), 1, 1,
                        fns[i]};
        }
        return t;
    }();
    if (action)
        for (const IoAction &a : records.r)
            if (a.fn == action) return &a;
    return nullptr;
}

int io_mmap_kind(io_action_t action) {
    const IoAction *a = io_mmap_record(action);
    return a == nullptr ? 0 : a->writes ? 2 : 1;
}
