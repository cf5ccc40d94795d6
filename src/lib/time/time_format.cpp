// Time stamps of true-time samples in local time.
#include <cstdio>
#include <ctime>

#include "time/local_time.h"
#include "time/truetime.h"

// Writes a sample's true time as local calendar text with six-digit microseconds; when the local
// time conversion fails, the stamp stays empty and only the fraction is printed.
enum { STAMP_SIZE = 64 };

int format_time(const TimeSample *sample, char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    std::tm local{};
    char stamp[STAMP_SIZE] = "";
    if (tt_local_time((int64_t)sample->sec, &local) == 0)
        std::strftime(stamp, sizeof(stamp), "%Y %b %d %H:%M:%S", &local);
    std::snprintf(buffer, (size_t)size, "%s.%06ld", stamp, (long)sample->usec);
    return 0;
}
