// The system's error codes for the conditions portable code names.
#include "os/os.h"

#include <windows.h>

int os_error_code(OsError e) {
    switch (e) {
    case OS_ERROR_EOF:
        return ERROR_HANDLE_EOF;
    case OS_ERROR_TIMEOUT:
        return ERROR_TIMEOUT;
    case OS_ERROR_EXPIRED:
        return WAIT_TIMEOUT;
    case OS_ERROR_NOTSUP:
        return ERROR_NOT_SUPPORTED;
    case OS_ERROR_INVALID:
        return ERROR_INVALID_PARAMETER;
    case OS_ERROR_BADF:
        return ERROR_INVALID_HANDLE;
    case OS_ERROR_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case OS_ERROR_IO:
        return ERROR_IO_DEVICE;
    }
    return ERROR_INVALID_PARAMETER;
}

int os_last_status(void) {
    DWORD code = GetLastError();
    // A code past INT_MAX (none of the file calls' codes) cannot be negated.
    return code != 0 && code <= (DWORD)INT_MAX ? -(int)code : OS_STATUS_FAILED;
}

void os_error_reported(void) {
    SetLastError(NO_ERROR);
}
