// Local time conversion on POSIX systems (thread-safe form).
#include "time/local_time.h"

int tt_local_time(int64_t seconds, std::tm *out) {
    std::time_t t = (std::time_t)seconds;
    return localtime_r(&t, out) != nullptr ? 0 : -1;
}
