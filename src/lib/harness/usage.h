// The usage text printed on command-line errors and --help.
#pragma once

#include "compiler/compiler.h"
#include "harness/opt.h"

// Prints the optional message (standard error), the synopsis and option
// listing of the offered options and of long_table, and exits with status 1.
[[noreturn]] void opt_usage(const LongOptionSpec *long_table, const char *message_format, ...)
    DP_PRINTF(2, 3);

// Set before the parse when standard output must stay empty on a
// command-line error (it carries nothing but a document): the "Options:"
// line then goes to standard error with the rest of the usage text.
extern bool opt_usage_stderr_only;
