// Condition checks of the channel library.
//
// WKT_ASSERT: a condition the caller or the library itself must keep; a
// failure is a programming error and stops the process with the condition's
// text and the source file.
// WKT_HOST_CHECK: a condition the host must keep; a failure abandons the
// operation and makes the enclosing function return WKT_IO_E_HOST_PROTOCOL.
#pragma once

[[noreturn]] void wktAssertFail(const char *condition, const char *file, int line);
int wktHostBroke(const char *condition);

#define WKT_ASSERT(cond) ((cond) ? (void)0 : wktAssertFail(#cond, __FILE__, __LINE__))

#define WKT_HOST_CHECK(cond)                     \
    do {                                         \
        if (!(cond)) return wktHostBroke(#cond); \
    } while (0)
