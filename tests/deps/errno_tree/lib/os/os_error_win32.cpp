// A platform file: it is where the thread's code is read.
#include <windows.h>

int os_last_status(void) {
    DWORD code = GetLastError();
    SetLastError(0);
    return -(int)code;
}
