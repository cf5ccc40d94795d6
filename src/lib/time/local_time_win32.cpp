// Local time conversion on Windows (64-bit time: time_t is 32 bits on i686).
#include "time/local_time.h"

#include <time.h>

int tt_local_time(int64_t seconds, std::tm *out) {
    __time64_t t = (__time64_t)seconds;
    return _localtime64_s(out, &t) == 0 ? 0 : -1;
}
