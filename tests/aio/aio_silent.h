// A source whose reads never complete, for the tests of cancellation and
// teardown: nothing is ever written to it, and unlike a file a read from it
// does not end at an end of file.
#pragma once

#include "io/io_aio.h"
#include "os/os.h"
#include "support/scratch.h"

// read: the handle to read from, opened for asynchronous use; peer: what
// keeps it open from the other end where the platform needs one.
struct SilentSource {
    os_file_t read = OS_FILE_INVALID;
    os_file_t peer = OS_FILE_INVALID;
};

// Makes the source in dir (a FIFO opened for reading and writing, so that
// the open never waits; on Windows a named pipe with a connected client).
// 0, or -1 when it cannot be made.
int silent_source_open(const ScratchDir &dir, SilentSource *s);
// Closes both ends; an unopened source is left alone.
void silent_source_close(SilentSource *s);
// Null when the engine ops takes a read from the source into flight; else
// why it cannot (the skip text).
const char *silent_source_refused(const AioEngineOps *ops);
