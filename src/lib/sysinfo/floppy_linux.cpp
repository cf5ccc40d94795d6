// Floppy drives: block devices of the floppy major number.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "sysinfo/sysinfo.h"

namespace {
const unsigned FLOPPY_MAJOR_NUMBER = 2;
}

int is_floppy(const char *device) {
    struct stat st;
    if (device == nullptr || stat(device, &st) != 0) return 0;
    return S_ISBLK(st.st_mode) && major(st.st_rdev) == FLOPPY_MAJOR_NUMBER ? 1 : 0;
}
