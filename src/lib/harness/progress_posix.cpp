// Whether standard error is a terminal.
#include <unistd.h>

#include <cerrno>

#include "harness/progress.h"

int progress_terminal(void) {
    // isatty sets ENOTTY for a redirected stream; a later failure message
    // reports the thread's last error code, so it is kept as it was.
    int saved = errno;
    int tty = isatty(STDERR_FILENO) == 1;
    errno = saved;
    return tty;
}
