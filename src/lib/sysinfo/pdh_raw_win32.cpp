// Counter readings on Windows come from PDH, which this build does not use
// yet: the sampler's open fails the documented way and the wide result line
// carries zeros.
#include <windows.h>

#include <cstdio>

#include "sysinfo/pdh_raw.h"

int pdh_raw_check(uint32_t) {
    fprintf(stderr, "PdhQuery failed: %s\n", "unknown error(!?)");
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
}

int pdh_raw_read(uint32_t, PdhRaw *) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
}

void pdh_raw_release(void) {
}
