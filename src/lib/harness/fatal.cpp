// The fatal-error path: message, the pending system error, status 2.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "harness/diag.h"
#include "harness/fatal.h"
#include "os/os.h"

FatalHook fatal_hook = harness_fatal;

// After the message: the newline, the system error line for code when it is
// not 0, status 2.
[[noreturn]] static void fatal_end(int code) {
    std::fputs("\n", stderr);
    if (code != 0) {
        std::fprintf(stderr, "Exit abnormal %d: ", code);
        print_os_error(code);
    }
    std::exit(HARNESS_EXIT_FATAL);
}

void harness_fatal(const char *format, ...) {
    // Read once, where the fatal path starts (printing the message must not
    // change it): the line names whatever the thread's last failing system
    // call left.
    int code = os_get_errno();
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    fatal_end(code);
}

void harness_fatal_code(int code, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    fatal_end(code);
}
