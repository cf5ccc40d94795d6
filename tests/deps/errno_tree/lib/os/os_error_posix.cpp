// A platform file: it is where the thread's code is read.
#include <cerrno>

int os_last_status(void) {
    return errno ? -errno : -1;
}
