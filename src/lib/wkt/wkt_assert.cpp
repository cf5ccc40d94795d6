// Reporting of broken channel conditions.
#include "wkt/wkt_assert.h"

#include <cstdio>
#include <cstdlib>

#include "wkt/wkt.h"

void wktAssertFail(const char *condition, const char *file, int line) {
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", condition, file, line);
    // abort need not flush stdio buffers, so the message is pushed out first.
    fflush(stderr);
    abort();
}

// Returns the code that WKT_HOST_CHECK passes on, so the process keeps running.
int wktHostBroke(const char *condition) {
    fprintf(stderr, "wkt: host broke the channel protocol: %s\n", condition);
    return WKT_IO_E_HOST_PROTOCOL;
}
