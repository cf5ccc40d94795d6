// Harness diagnostics: the debug and error lines of the
// runner and the workers and the system-error line.
#pragma once

#include <cstdint>

#include "compiler/compiler.h"

struct TestParams;

// "debug: thread 0x%llx - <text>" on standard output (or the params' debug
// sink) when the params' verbosity is non-zero. No newline is added.
void log_debug(const TestParams *params, const char *format, ...) DP_PRINTF(2, 3);

// "error: thread 0x%llx - <text>" on standard output (or the params' error
// sink), always. Returns -1 so callers can return its result.
int log_error(const TestParams *params, const char *format, ...) DP_PRINTF(2, 3);

// "error: <system text of code>\n" on standard error.
void print_os_error(int code);
