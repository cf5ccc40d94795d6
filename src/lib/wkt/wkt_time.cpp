// The host's calendar time over one channel transaction.
#include <cstdio>
#include <cstring>

#include "wkt/wkt.h"
#include "wkt/wkt_cmd.h"

namespace {

// Shifts put the lowest byte first whatever the machine's own byte order.
void put_le32(uint8_t *to, uint32_t value) {
    to[0] = (uint8_t)value;
    to[1] = (uint8_t)(value >> 8);
    to[2] = (uint8_t)(value >> 16);
    to[3] = (uint8_t)(value >> 24);
}

int32_t get_le32(const uint8_t *from) {
    return (int32_t)((uint32_t)from[0] | (uint32_t)from[1] << 8 | (uint32_t)from[2] << 16 |
                     (uint32_t)from[3] << 24);
}

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1-12).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, so a leap day falls at the end of its year.
    y -= m <= 2;
    // Rounds down for negative years too, keeping yoe in 0..399: y = -1 gives era -1 and yoe 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468
    // gives day 0.
    return era * 146097 + doe - 719468;
}

}  // namespace

int64_t wkt_utc_seconds(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                        int32_t second) {
    // Months outside 1..12 carry into the year; the other fields carry by
    // plain arithmetic.
    int64_t m0 = (int64_t)month - 1;
    // The -11 makes the division round down: month 0 gives m0 = -1 and a carry of -1, which is
    // December of the year before.
    int64_t y = (int64_t)year + (m0 >= 0 ? m0 / 12 : (m0 - 11) / 12);
    m0 -= (y - year) * 12;
    // The day is added to the first of the month, so day 0 becomes the last day of the previous
    // month.
    int64_t days = days_from_civil(y, m0 + 1, 1) + (int64_t)day - 1;
    return days * 86400 + (int64_t)hour * 3600 + (int64_t)minute * 60 + second;
}

int wkt_gettime(TimeSample *sample) {
    wktLink link;
    uint8_t request[WKT_TIME_REQUEST_SIZE];
    uint8_t reply[WKT_TIME_REPLY_SIZE];
    put_le32(request + 0, 16);
    put_le32(request + 4, 0);
    put_le32(request + 8, 1);
    put_le32(request + 12, 0);
    memset(reply, 0, sizeof reply);

    int rc = wktOpen(&link);
    if (rc != 0) {
        fprintf(stderr, "wktOpen failed with err %d\n", rc);
        return -1;
    }
    int result = wktCall(&link, request, sizeof request, reply, sizeof reply, nullptr);
    if (result != 0) {
        fprintf(stderr, "wkt_gettime: err = %d\n", result);
        if (result == WKT_IO_E_HOST_FAILED)
            fprintf(stderr, "wkt_gettime: last = %d\n", wktGetLastResult(&link));
    }
    // Closed after a failed call too, but only once the last result has been read from the link.
    wktClose(&link);

    // year, month, day, hour, minute, second, millisecond; UTC.
    int32_t f[7];
    for (int i = 0; i < 7; ++i) f[i] = get_le32(reply + 4 * i);
    int64_t seconds = wkt_utc_seconds(f[0], f[1], f[2], f[3], f[4], f[5]);
    sample->sec = (int32_t)(uint32_t)(uint64_t)seconds;
    sample->usec = (int32_t)((uint32_t)f[6] * 1000u);
    return result;
}
