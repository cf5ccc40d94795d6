// The I/O actions: choice by operation type and their records.
#include <cstdint>

#include "io/io.h"

namespace {

// fn, label, writes, thread_safe, positioned, at_offset
const IoAction actions[] = {
    {os_file_pread_at, "read:       ", 0, 1, 1, os_file_pread_at},
    {os_file_pwrite_at, "write:      ", 1, 1, 1, os_file_pwrite_at},
    {os_file_read_at, "read:       ", 0, 1, 0, os_file_pread_at},
    {os_file_write_at, "write:      ", 1, 1, 0, os_file_pwrite_at},
    {gzfile_read, "gzread:     ", 0, 0, 0, nullptr},
    {gzfile_write, "gzwrite:    ", 1, 0, 0, nullptr},
};
// Stands in for an action that neither table knows, so the look-ups below can read a field without
// a null check. Its thread_safe of 0 makes aio_engine_start refuse it for a pool engine.
const IoAction noop = {nullptr, "noop", 0, 0, 0, nullptr};

}  // namespace

// Matches by function address, first in the table above and then among the mapped records; the
// result is never null.
const IoAction *io_action_of(io_action_t action) {
    if (action != nullptr)
        for (const IoAction &a : actions)
            if (a.fn == action) return &a;
    // The mapped variants keep their records beside their table.
    const IoAction *mapped = io_mmap_record(action);
    return mapped != nullptr ? mapped : &noop;
}

const char *io_action_label(io_action_t action) {
    return io_action_of(action)->label;
}

int io_action_is_write(io_action_t action) {
    return io_action_of(action)->writes;
}

// Both gz actions give 0 here, which is how aio_engine_start turns down compressed transfers on an
// engine with AIO_CAP_THREAD_SAFE.
int io_action_thread_safe(io_action_t action) {
    return io_action_of(action)->thread_safe;
}

// A kind missing from this list counts as a read, so a new writing kind has to be added here.
int io_kind_writes(IoKind kind) {
    return kind == IO_KIND_SEQ_WRITE || kind == IO_KIND_RND_WRITE || kind == IO_KIND_SHUF_WRITE ||
           kind == IO_KIND_REV_WRITE || kind == IO_KIND_ILV_WRITE || kind == IO_KIND_SEQ_WRITE2 ||
           kind == IO_KIND_KICK_WRITE;
}

int io_kind_ordered(IoKind kind) {
    switch (kind) {
    case IO_KIND_SEQ_READ:
    case IO_KIND_SEQ_WRITE:
    case IO_KIND_REV_READ:
    case IO_KIND_REV_WRITE:
    case IO_KIND_ILV_READ:
    case IO_KIND_ILV_WRITE:
    case IO_KIND_SEQ_READ2:
    case IO_KIND_SEQ_WRITE2:
    case IO_KIND_KICK_READ:
    case IO_KIND_KICK_WRITE:
        return 1;
    // Kinds not listed, IO_KIND_RND_WRITE and IO_KIND_SHUF_WRITE among them, count as unordered.
    default:
        return 0;
    }
}

int io_fd(os_file_t handle) {
    return os_file_number(handle);
}

io_action_t io_select_action(const IoEngine *e) {
    return io_select_direction(e, (e->flags & ENG_WRITE) != 0);
}

io_action_t io_select_direction(const IoEngine *e, int write) {
    switch (e->io_type) {
    case IO_TYPE_PREAD:
        return write ? os_file_pwrite_at : os_file_pread_at;
    case IO_TYPE_RWV:
        return write ? os_file_write_at : os_file_read_at;
    case IO_TYPE_MMAP:
    case IO_TYPE_MMAP_SEQ:
    case IO_TYPE_MMAP_RANDOM:
    case IO_TYPE_MMAP_SEQ_DROP:
    case IO_TYPE_MMAP2:
        return io_mmap_action(e->io_type, write, IO_SYNC_NONE);
    case IO_TYPE_MMAP_DONTNEED:
    case IO_TYPE_MMAP_DONTNEED2:
    case IO_TYPE_MMAP_DONTNEED3:
        // Only the read is mapped for these types; a write goes through the plain file action.
        return write ? os_file_write_at : io_mmap_action(e->io_type, 0, IO_SYNC_NONE);
    case IO_TYPE_RW:
    case IO_TYPE_AIO:
    default:  // also a record filled by a cast with another number
        // gz_level is looked at in this branch alone: IO_TYPE_AIO with a level of 6 and write 1
        // gives gzfile_write, while IO_TYPE_PREAD with the same level still gives
        // os_file_pwrite_at.
        if (e->gz_level) return write ? gzfile_write : gzfile_read;
        return write ? os_file_write_at : os_file_read_at;
    }
}
