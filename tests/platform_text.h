// What tests expect where Windows and Linux differ: the path separator and
// the system's text of an error code.
#pragma once

#include <string>

#include "os/os.h"

#ifdef _WIN32
#define DP_SEP "\\"
#else
#define DP_SEP "/"
#endif

// os_strerror's text for code.
inline std::string sys_text(int code) {
    char buf[OS_STRERROR_SIZE];
    return os_strerror(code, buf);
}
