// The harness's fatal-error path and the exit statuses of the program.
#pragma once

#include "compiler/compiler.h"

// Exit statuses.
enum {
    HARNESS_EXIT_OK = 0,            // result printed, -a, -V, bad option-table row
    HARNESS_EXIT_USAGE = 1,         // command-line error, --help: usage text
    HARNESS_EXIT_FATAL = 2,         // harness_fatal
    HARNESS_EXIT_UNDO_EMPTY = 254,  // the undo registry had nothing to remove
    HARNESS_EXIT_INTERRUPT = 255,   // Ctrl-C while the undo registry is active
};

// Takes a printf format and its arguments and does not return.
typedef void (*FatalHook)(const char *format, ...) DP_NORETURN_PTR DP_PRINTF(1, 2);

// Where fatal errors are reported; starts as harness_fatal.
extern FatalHook fatal_hook;

// Prints the message and a newline to standard error; when the calling
// thread's last system error code is non-zero adds "Exit abnormal %d: " and
// the system error line; then exits with status 2 (exit handlers run).
// (Also noreturn as a type attribute, as FatalHook has it: clang takes only
// that for the hook's initial value.)
[[noreturn]] void harness_fatal(const char *format, ...) DP_NORETURN_PTR DP_PRINTF(1, 2);
// harness_fatal with the system error code given (0: none) instead of read
// from the thread: for a fatal path that read it where it started and has
// run more code since (the JSON document's writer).
[[noreturn]] void harness_fatal_code(int code, const char *format, ...) DP_PRINTF(2, 3);
