/*
 * Zeroes an engine and its single part, then sets only the fields that describe one file the
 * caller has already opened.
 */
#include "support/hand_engine.h"

#include <cstdio>
#include <cstring>

#include "support/sinks.h"

HandEngine::HandEngine(const std::string &path, os_file_t handle) {
    memset(&eng, 0, sizeof(eng));
    memset(&part, 0, sizeof(part));
    snprintf(part.path, sizeof(part.path), "%s", path.c_str());
    part.handle = handle;
    part.handle_direct = OS_FILE_INVALID;
    // eng points into this same object, so a copy of a HandEngine would still refer to the
    // original's part.
    eng.parts = &part;
    eng.nparts = 1;
    eng.nfiles = 1;
    eng.error_out = keep_error;
    eng.debug_out = keep_debug;
    eng.io_type = IO_TYPE_AIO;
}
