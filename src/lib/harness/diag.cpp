// Debug and error lines of the runner and the workers, the system-error
// line and the time-stamp format.
#include "harness/diag.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "harness/diag_platform.h"
#include "harness/test_params.h"
#include "os/os.h"
#include "time/truetime.h"

enum { DIAG_LINE_SIZE = 1024, DIAG_STAMP_SIZE = 64 };

void log_debug(const TestParams* params, const char* format, ...) {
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

int log_error(const TestParams* params, const char* format, ...) {
  char text[DIAG_LINE_SIZE];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);
  if (params != nullptr && params->error_sink != nullptr) {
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

int format_time(const TimeSample* sample, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  std::tm local{};
  char stamp[DIAG_STAMP_SIZE] = "";
  if (diag_local_time((int64_t)sample->sec, &local) == 0)
    std::strftime(stamp, sizeof(stamp), "%Y %b %d %H:%M:%S", &local);
  std::snprintf(buffer, (size_t)size, "%s.%06ld", stamp, (long)sample->usec);
  return 0;
}
