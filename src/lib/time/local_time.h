// The one call of the time stamps that differs per platform.
#pragma once

#include <cstdint>
#include <ctime>

// Broken-down local time of seconds since 1970. 0, or -1 when the time
// cannot be converted.
int tt_local_time(int64_t seconds, std::tm *out);
