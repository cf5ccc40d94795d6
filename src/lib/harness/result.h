// The result line of a run and the END notes for the host.
#pragma once

#include <cstdint>
#include <cstdio>

#include "compiler/compiler.h"

struct TestParams;

enum { RESULT_TEXT_CAPACITY = 1024 };

// An accumulating line of ';'-terminated items separated by single blanks.
// Zero-initialise it; the buffer is allocated on the first append.
struct ResultText {
    char *buffer;
    int32_t capacity;
    int32_t length;
};

// Appends one item; items that do not fit are cut off. An item is dropped
// when the buffer cannot be allocated.
void result_append(ResultText *text, const char *format, ...) DP_PRINTF(2, 3);

// Releases the buffer and empties the text.
void result_free(ResultText *text);

// Builds the result line of params in unit ("iops", "MB/s" or "sync/s")
// into text (which the caller frees). Used by print_result.
void result_build(ResultText *text, const TestParams *params, const char *unit);

// Prints the result line on standard output and sends the END notes.
void print_result(const TestParams *params, const char *unit);
// The same on out (standard error when standard output carries another
// output).
void print_result_to(FILE *out, const TestParams *params, const char *unit);

// Sends the END notes of a run to the host (print_result's second half).
void send_result_notes(const TestParams *params, const char *unit);
