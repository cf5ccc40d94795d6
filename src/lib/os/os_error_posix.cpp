// The system's error codes for the conditions portable code names.
#include "os/os.h"

#include <cerrno>

int os_error_code(OsError e) {
    switch (e) {
    case OS_ERROR_EOF:
        return ENODATA;
    case OS_ERROR_TIMEOUT:
        return ETIMEDOUT;
    case OS_ERROR_EXPIRED:
        return ETIME;
    case OS_ERROR_NOTSUP:
        return ENOTSUP;
    case OS_ERROR_INVALID:
        return EINVAL;
    case OS_ERROR_BADF:
        return EBADF;
    case OS_ERROR_NOMEM:
        return ENOMEM;
    case OS_ERROR_IO:
        return EIO;
    }
    return EINVAL;
}

// Must run before another call changes errno; ENOENT, 2 on Linux, becomes -2.
int os_last_status(void) {
    return errno ? -errno : OS_STATUS_FAILED;
}

// Successful calls usually leave errno alone, so without this a later os_last_status could return
// the old error again.
void os_error_reported(void) {
    errno = 0;
}
