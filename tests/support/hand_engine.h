// An engine put together by hand: one part with an open handle, the line
// sinks of sinks.h, and requests made by the test. Enough for the
// asynchronous context and the reaping path without file preparation.
#pragma once

#include <string>

#include "io/io.h"

struct HandEngine {
    IoEngine eng;
    IoFilePart part;
    HandEngine(const std::string &path, os_file_t handle);
};
