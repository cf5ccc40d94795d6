// The I/O actions: choice by operation type and labels.
#include <cstdint>

#include "io/io.h"

const char *io_action_label(io_action_t action) {
    if (action == os_file_read_at || action == os_file_pread_at) return "read:       ";
    if (action == os_file_write_at || action == os_file_pwrite_at) return "write:      ";
    if (action == gzfile_read) return "gzread:     ";
    if (action == gzfile_write) return "gzwrite:    ";
    switch (io_mmap_kind(action)) {
    case 1: return "read mmap:  ";
    case 2: return "write mmap: ";
    default: return "noop";
    }
}

int io_action_is_write(io_action_t action) {
    return action == os_file_write_at || action == os_file_pwrite_at || action == gzfile_write ||
           io_mmap_kind(action) == 2;
}

int io_action_thread_safe(io_action_t action) {
    return action == os_file_read_at || action == os_file_write_at ||
           action == os_file_pread_at || action == os_file_pwrite_at || io_mmap_kind(action) != 0;
}

int io_kind_writes(int32_t kind) {
    return kind == 3 || kind == 4 || kind == 6 || kind == 8 || kind == 10 || kind == 12 ||
           kind == 14;
}

int io_fd(os_file_t handle) { return (int)(intptr_t)handle; }

io_action_t io_select_action(const IoEngine *e) {
    bool write = (e->flags & ENG_WRITE) != 0;
    switch (e->io_type) {
    case 0:
        return write ? os_file_pwrite_at : os_file_pread_at;
    case 3:
        return write ? os_file_write_at : os_file_read_at;
    case 4: case 5: case 6: case 7: case 9:
        return io_mmap_action(e->io_type, write, IO_SYNC_NONE);
    case 8: case 10: case 11:
        return write ? os_file_write_at : io_mmap_action(e->io_type, 0, IO_SYNC_NONE);
    default:  // 1, 2, 12 and above, negative
        if (e->gz_level) return write ? gzfile_write : gzfile_read;
        return write ? os_file_write_at : os_file_read_at;
    }
}
