// The I/O actions: choice by operation type, labels, the mapped stand-ins.
#include <cstdint>

#include "io/io.h"

int io_mmap_read(os_file_t, void *, uint32_t, int64_t *) {
    os_set_error(OS_ERROR_NOTSUP);
    return -1;
}

int io_mmap_write(os_file_t, void *, uint32_t, int64_t *) {
    os_set_error(OS_ERROR_NOTSUP);
    return -1;
}

const char *io_action_label(io_action_t action) {
    if (action == os_file_read_at || action == os_file_pread_at) return "read:       ";
    if (action == os_file_write_at || action == os_file_pwrite_at) return "write:      ";
    if (action == gzfile_read) return "gzread:     ";
    if (action == gzfile_write) return "gzwrite:    ";
    if (action == io_mmap_read) return "read mmap:  ";
    if (action == io_mmap_write) return "write mmap: ";
    return "noop";
}

int io_action_is_write(io_action_t action) {
    return action == os_file_write_at || action == os_file_pwrite_at || action == gzfile_write ||
           action == io_mmap_write;
}

int io_action_thread_safe(io_action_t action) {
    return action == os_file_read_at || action == os_file_write_at ||
           action == os_file_pread_at || action == os_file_pwrite_at ||
           action == io_mmap_read || action == io_mmap_write;
}

int io_kind_writes(int32_t kind) {
    return kind == 3 || kind == 4 || kind == 6 || kind == 8 || kind == 10 || kind == 12 ||
           kind == 14;
}

int io_fd(os_file_t handle) { return os_file_number(handle); }

io_action_t io_select_action(const IoEngine *e) {
    bool write = (e->flags & ENG_WRITE) != 0;
    switch (e->io_type) {
    case 0:
        return write ? os_file_pwrite_at : os_file_pread_at;
    case 3:
        return write ? os_file_write_at : os_file_read_at;
    case 4: case 5: case 6: case 7: case 9:
        return write ? io_mmap_write : io_mmap_read;
    case 8: case 10: case 11:
        return write ? os_file_write_at : io_mmap_read;
    default:  // 1, 2, 12 and above, negative
        if (e->gz_level) return write ? gzfile_write : gzfile_read;
        return write ? os_file_write_at : os_file_read_at;
    }
}
