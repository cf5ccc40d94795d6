// Harness diagnostics and small utilities: the debug and error lines of the
// runner and the workers, the system-error line, allocation and
// text helpers.
#pragma once

#include <cstdint>

#include "compiler.h"

struct TestParams;

// "debug: thread 0x%llx - <text>" on standard output (or the params' debug
// sink) when the params' verbosity is non-zero. No newline is added.
void log_debug(const TestParams *params, const char *format, ...) DP_PRINTF(2, 3);

// "error: thread 0x%llx - <text>" on standard output (or the params' error
// sink), always. Returns -1 so callers can return its result.
int log_error(const TestParams *params, const char *format, ...) DP_PRINTF(2, 3);

// "error: <system text of code>\n" on standard error.
void print_os_error(int code);

// Allocates size + 2^align_shift bytes. When aligned_out is given it receives
// the block's address rounded up to a multiple of 2^align_shift (null when the
// allocation failed). Returns the block to release with free(), or null.
void *alloc_aligned(int32_t size, int align_shift, void **aligned_out);

// Zero-filled block of size bytes (release with free()), or null.
void *alloc_zeroed(int32_t size);

// 1 when text begins with prefix, comparing text lower-cased against prefix;
// also 1 when both are the same pointer. 0 otherwise.
int starts_with_nocase(const char *text, const char *prefix);

// Ends the process with status (exit handlers run).
[[noreturn]] void harness_exit(int status);
