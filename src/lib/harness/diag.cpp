// Debug and error lines of the runner and the workers and the system-error
// line.
#include "harness/diag.h"

#include <cstdarg>
#include <cstdio>

#include "harness/test_params.h"
#include "os/os.h"

// Formats each debug or error line into a fixed stack buffer, then hands it to the sink in the
// params or, without one, prints it behind the calling thread's id. Text beyond 1023 characters is
// cut.
enum { DIAG_LINE_SIZE = 1024 };

void log_debug(const TestParams *params, const char *format, ...) {
    if (params == nullptr || params->verbosity == 0) return;
    char text[DIAG_LINE_SIZE];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    if (params->debug_sink != nullptr) {
        params->debug_sink(text);
        return;
    }
    std::printf("debug: thread 0x%llx - %s", (unsigned long long)os_gettid(), text);
}

int log_error(const TestParams *params, const char *format, ...) {
    char text[DIAG_LINE_SIZE];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    // Null params are accepted here, unlike in log_debug, where they silence the line: the error
    // then goes to standard output.
    if (params != nullptr && params->error_sink != nullptr) {
        // The sink gets the bare text, without prefix or thread id.
        params->error_sink(text);
        return -1;
    }
    std::printf("error: thread 0x%llx - %s", (unsigned long long)os_gettid(), text);
    return -1;
}

void print_os_error(int code) {
    char text[OS_STRERROR_SIZE];
    std::fprintf(stderr, "error: %s\n", os_strerror(code, text));
}
