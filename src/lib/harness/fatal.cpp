// The fatal-error path: message, the pending system error, status 2.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "harness/diag.h"
#include "harness/fatal.h"
#include "os/os.h"

FatalHook fatal_hook = harness_fatal;

void harness_fatal(const char *format, ...) {
    // Taken first: printing the message must not change the reported code.
    int code = os_get_errno();
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputs("\n", stderr);
    if (code != 0) {
        std::fprintf(stderr, "Exit abnormal %d: ", code);
        print_os_error(code);
    }
    std::exit(HARNESS_EXIT_FATAL);
}
