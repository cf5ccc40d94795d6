// Whether standard error is a console.
#include <windows.h>

#include "harness/progress.h"

int progress_terminal(void) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
