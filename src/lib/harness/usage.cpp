// The usage text: the synopsis of the required and offered options and the
// listing of every option with its description, then exit status 1.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "harness/fatal.h"
#include "harness/usage.h"

// Prints each table row whose mask shares a bit with the given one, in table order. A row in both
// the required and the offered mask therefore shows up twice in the synopsis, outside and inside
// the brackets.
static void print_synopsis(uint64_t mask) {
    // A null description ends the table, so a real option must have one or it cuts off the rows
    // after it.
    for (const OptionSpec *row = opt_table; row->description != nullptr; ++row)
        if ((row->mask & mask) != 0)
            std::fprintf(stderr, "-%c %s", row->letter,
                         row->arg_name != nullptr ? row->arg_name : "");
}

bool opt_usage_stderr_only;

void opt_usage(const LongOptionSpec *long_table, const char *message_format, ...) {
    // No newline is added here; the caller's format has to end its own line.
    if (message_format != nullptr) {
        va_list ap;
        va_start(ap, message_format);
        std::vfprintf(stderr, message_format, ap);
        va_end(ap);
    }
    std::fputs("Usage:\n", stderr);
    std::fprintf(stderr, " %s ", opt_program_name != nullptr ? opt_program_name : "");
    print_synopsis(opt_required_mask);
    std::fputs("[ ", stderr);
    print_synopsis(opt_offered_mask);
    std::fputs("]\n", stderr);

    std::fputs("Options:\n", opt_usage_stderr_only ? stderr : stdout);
    // Joining the masks lists an option once even when both contain it.
    uint64_t shown = opt_offered_mask | opt_required_mask;
    for (const OptionSpec *row = opt_table; row->description != nullptr; ++row)
        if ((row->mask & shown) != 0)
            std::fprintf(stderr, " -%c %-6s: %s\n", row->letter,
                         row->arg_name != nullptr ? row->arg_name : " ", row->description);

    if (long_table != nullptr) {
        for (const LongOptionSpec *row = long_table; row->name != nullptr; ++row) {
            char text[32];
            const char *arg = "";
            if (row->has_arg) arg = row->arg_name != nullptr ? row->arg_name : "INT";
            // Truncated to 31 characters; a name "size" with an unnamed argument gives "size INT",
            // padded to 20 columns below.
            std::snprintf(text, sizeof(text), "%s %s", row->name, arg);
            std::fprintf(stderr, "   %-20s: %s\n", text, row->description);
        }
    }
    // exit flushes standard output, so a buffered heading still appears.
    std::exit(HARNESS_EXIT_USAGE);
}
