// Declarations shared by the files of the platform layer only.
#pragma once

#include <cstdint>

#include "os/os.h"

// os_file_open that also tells whether the open made the file: *created is
// 1 only when the file did not exist before this call.
int os_file_open_created(const char *name, os_file_t *handle, uint32_t flags, int *created);

// A C runtime descriptor for a handle, as zlib's gzdopen wants it; the
// descriptor owns the handle (closing it closes the handle). Negative on
// failure.
int os_file_descriptor(os_file_t handle, uint32_t flags);

// Gives a range of the file its blocks without changing its size or its
// data; -1 with the file system's error when it cannot (EOPNOTSUPP when it
// does not allocate ahead). POSIX systems only.
int os_file_reserve(os_file_t handle, uint64_t offset, uint64_t count);

// The console signals that the control handler takes over. Every thread the
// platform layer starts blocks them, so that they reach either the handler's
// thread or, without a handler, the main thread's default action.
void os_block_ctrl_signals(void);

// Registers the delete-file undo action for a file this process created.
void os_track_created(const char *name);
