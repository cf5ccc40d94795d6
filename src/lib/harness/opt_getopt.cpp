// The single-letter option scanner. It differs from the classic getopt in
// three ways: an argument beginning with "--" is handed back as -2 for the
// long-option table, '?' after a letter in optstring marks an optional
// argument, and a lone "-" ends the options without being consumed.
#include <cstdio>
#include <cstring>

#include "harness/opt.h"

int opt_index = 1;
int opt_print_errors = 1;
int opt_option;
char *opt_arg;
int opt_restart;

static char opt_empty[] = "";
// Position inside the current grouped argument.
static char *opt_place = opt_empty;

void opt_getopt_reset(void) {
    opt_index = 1;
    opt_print_errors = 1;
    opt_option = 0;
    opt_arg = nullptr;
    opt_restart = 0;
    opt_place = opt_empty;
}

int opt_getopt(int argc, char **argv, const char *optstring) {
    if (opt_restart || *opt_place == '\0') {
        opt_restart = 0;
        if (opt_index >= argc || argv[opt_index][0] != '-') {
            opt_place = opt_empty;
            return -1;
        }
        if (argv[opt_index][1] == '-') {
            ++opt_index;
            opt_place = opt_empty;
            return -2;
        }
        opt_place = argv[opt_index];
        if (opt_place[1] != '\0') ++opt_place;  // a lone "-" stays on the '-'
    }

    opt_option = (unsigned char)*opt_place++;
    const char *spec = opt_option == ':' ? nullptr : std::strchr(optstring, opt_option);
    if (spec == nullptr) {
        if (opt_option == '-') return -1;
        if (*opt_place == '\0') ++opt_index;
        if (opt_print_errors && optstring[0] != ':')
            std::fprintf(stderr, "%s: illegal option -- %c\n", argv[0], opt_option);
        return '?';
    }

    opt_arg = nullptr;
    if (spec[1] != ':' && spec[1] != '?') {
        if (*opt_place == '\0') ++opt_index;
        return opt_option;
    }

    if (*opt_place != '\0') {  // argument attached: -b0x3
        opt_arg = opt_place;
        ++opt_index;
        opt_place = opt_empty;
        return opt_option;
    }

    ++opt_index;
    if (opt_index < argc) {
        if (!(spec[1] == '?' && argv[opt_index][0] == '-')) {
            opt_arg = argv[opt_index];
            ++opt_index;
        }
        opt_place = opt_empty;
        return opt_option;
    }

    if (spec[1] == '?') return opt_option;
    opt_place = opt_empty;
    if (optstring[0] == ':') return ':';
    if (opt_print_errors)
        std::fprintf(stderr, "%s: option requires an argument -- %c\n", argv[0], opt_option);
    return '?';
}
