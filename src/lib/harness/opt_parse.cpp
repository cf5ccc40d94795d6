// Option registry: withdrawing defaults, rewording rows, storing values and
// the parse of the whole command line.
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harness/fatal.h"
#include "harness/header.h"
#include "harness/opt.h"
#include "harness/usage.h"
#include "io/io_pattern.h"
#include "os/os.h"
#include "wkt/wkt_cmd.h"

uint64_t opt_default_mask = OPT_DEFAULT_MASK;
uint64_t opt_required_mask;
uint64_t opt_offered_mask;
uint64_t opt_wide_mask;
uint64_t opt_long_wide_mask;
void (*opt_check_callback)(void);
const char *opt_program_name;
char opt_cmdline[OPT_CMDLINE_SIZE];

enum { OPT_OVERRIDE_SIZE = 1024 };

// Texts allocated by opt_override, per row; the table points at them.
static char *override_text[OPT_TABLE_ROWS];
// The rows as they were before the first override, for opt_reset.
static OptionSpec saved_rows[OPT_TABLE_ROWS];
static int rows_saved;

static void save_rows(void) {
    if (rows_saved) return;
    std::memcpy(saved_rows, opt_table, sizeof(saved_rows));
    rows_saved = 1;
}

void opt_disable_defaults(uint64_t mask) {
    opt_default_mask &= ~mask;
}

void opt_override(uint64_t mask, const char *arg_name, const char *description_format, ...) {
    int row = 0;
    while (opt_table[row].description != nullptr && opt_table[row].mask != mask) ++row;
    if (opt_table[row].description == nullptr) return;
    save_rows();

    if (description_format != nullptr) {
        char *text = (char *)std::calloc(1, OPT_OVERRIDE_SIZE);
        if (text == nullptr) return;
        va_list ap;
        va_start(ap, description_format);
        std::vsnprintf(text, OPT_OVERRIDE_SIZE, description_format, ap);
        va_end(ap);
        std::free(override_text[row]);  // an earlier rewording of this row
        override_text[row] = text;
        opt_table[row].description = text;
    }
    if (arg_name != nullptr) opt_table[row].arg_name = arg_name;
}

// Where the digits of a number whose magnitude goes beyond 64 bits end (the
// blanks, the sign and the base prefix that strtoull takes skipped, the
// digits read with from_chars); null when the number fits. strtoull itself
// would report the overflow through the thread's error code, which a later
// fatal path names: it is called only on numbers that fit.
static const char *overflow_end(const char *text) {
    const char *p = text;
    while (std::isspace((unsigned char)*p)) p++;
    if (*p == '+' || *p == '-') p++;
    int base = 10;
    if (*p == '0') {
        base = 8;
        if ((p[1] == 'x' || p[1] == 'X') && std::isxdigit((unsigned char)p[2])) {
            base = 16;
            p += 2;
        }
    }
    uint64_t magnitude = 0;
    std::from_chars_result r = std::from_chars(p, p + std::strlen(p), magnitude, base);
    return r.ec == std::errc::result_out_of_range ? r.ptr : nullptr;
}

// The number and its suffix's shift; *exact is false when the digits or the
// shift went beyond 64 bits.
static uint64_t parse_number(const char *text, bool *exact) {
    // An out-of-range number saturates without error, as strtoull does.
    const char *end = overflow_end(text);
    uint64_t value = UINT64_MAX;
    *exact = end == nullptr;
    if (*exact) {
        char *number_end = nullptr;
        value = std::strtoull(text, &number_end, 0);
        end = number_end;
    }
    int shift = 0;
    switch (*end) {
    case 'G':
    case 'g':
        shift = 30;
        break;
    case 'M':
    case 'm':
        shift = 20;
        break;
    case 'K':
    case 'k':
        shift = 10;
        break;
    default:
        break;
    }
    if (shift != 0 && value > (UINT64_MAX >> shift)) *exact = false;
    return value << shift;
}

uint64_t opt_parse_number(const char *text) {
    if (text == nullptr) return 0;
    bool exact;
    return parse_number(text, &exact);
}

// Whether an OPT_INT argument keeps its value in the 32 bits it is stored in.
static bool fits_32(const char *text) {
    if (text == nullptr) return true;
    bool exact;
    int64_t value = (int64_t)parse_number(text, &exact);
    return exact && value >= INT32_MIN && value <= INT32_MAX;
}

// Whether text begins with a number (a digit after blanks and a sign);
// "abc", "k", "-" and "" do not, "0x" does (0, as the conversion reads it).
// Decided here rather than by the conversion's end pointer, which C
// libraries set differently for a bare "0x".
static bool holds_number(const char *text) {
    if (text == nullptr) return false;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    if (*text == '+' || *text == '-') ++text;
    return *text >= '0' && *text <= '9';
}

static bool is_numeric(int32_t type) {
    return type == OPT_INT || type == OPT_INT64 || type == OPT_COUNTER;
}

int opt_set_value(int32_t type, void *target, const char *text) {
    if (target == nullptr) return 0;
    switch (type) {
    case OPT_INT:
        *(int32_t *)target = (int32_t)(uint32_t)opt_parse_number(text);
        return 0;
    case OPT_STRING:
    case OPT_HOST:
    case OPT_COMMAND:
        *(const char **)target = text;
        return 0;
    case OPT_INT64:
        *(int64_t *)target = (int64_t)opt_parse_number(text);
        return 0;
    case OPT_COUNTER: {
        uint32_t add = text != nullptr ? (uint32_t)opt_parse_number(text) : 1u;
        *(int32_t *)target = (int32_t)((uint32_t) * (int32_t *)target + add);
        return 0;
    }
    default:
        std::fprintf(stderr, "Internal error in option parser, unknown option type %d\n", type);
        return -1;
    }
}

// A row given without an argument: counters count, everything else is set.
static void set_flag(const OptionSpec *row) {
    if (row->target == nullptr) return;
    switch (row->type) {
    case OPT_COUNTER:
        opt_set_value(OPT_COUNTER, row->target, nullptr);
        break;
    case OPT_INT64:
        *(int64_t *)row->target = 1;
        break;
    case OPT_INT:
        *(int32_t *)row->target = 1;
        break;
    default:  // text rows always take an argument
        break;
    }
}

static void build_cmdline(int argc, char **argv) {
    size_t used = 0;
    opt_cmdline[0] = '\0';
    for (int i = 1; i < argc && used < OPT_CMDLINE_SIZE - 1; ++i) {
        int n = std::snprintf(opt_cmdline + used, OPT_CMDLINE_SIZE - used, " %s", argv[i]);
        if (n < 0) break;
        used += (size_t)n;
    }
}

static const OptionSpec *row_of_letter(int letter) {
    for (const OptionSpec *row = opt_table; row->description != nullptr; ++row)
        if (row->letter == letter) return row;
    return nullptr;
}

static const LongOptionSpec *row_of_long(const LongOptionSpec *long_table, const char *text) {
    if (long_table == nullptr) return nullptr;
    for (const LongOptionSpec *row = long_table; row->name != nullptr; ++row)
        if (std::strcmp(row->name, text) == 0) return row;
    return nullptr;
}

// The argument just before the scan index, looked up in the long table.
static void parse_long(int argc, char **argv, const LongOptionSpec *long_table) {
    const char *text = argv[opt_index - 1];
    const LongOptionSpec *row = row_of_long(long_table, text);
    if (row != nullptr) {
        const char *value = "1";
        if (row->has_arg) {
            if (opt_index >= argc)
                opt_usage(long_table, "Option: '%s' requires an argument\n", text);
            value = argv[opt_index++];
        }
        // A value without a number would be taken as 0: a time limit of none,
        // a request limit of none.
        if (row->has_arg && is_numeric(row->type) && !holds_number(value))
            opt_usage(long_table, "%s %s: '%s' is not a number\n", text,
                      row->arg_name != nullptr ? row->arg_name : "INT", value);
        if (opt_set_value(row->type, row->target, value) != 0) std::exit(0);
        int index = (int)(row - long_table);
        if (row->has_arg && row->type == OPT_INT && !fits_32(value) && index < 64)
            opt_long_wide_mask |= 1ULL << index;
        return;
    }
    if (std::strcmp(text, "--help") == 0) opt_usage(long_table, nullptr);
    opt_usage(long_table, "Unknown option: %s\n", text);
}

// Strips trailing '/' and '\' but never the first character.
static void strip_dir_separators(char *dir) {
    size_t len = std::strlen(dir);
    while (len > 1 && (dir[len - 1] == '/' || dir[len - 1] == '\\')) dir[--len] = '\0';
}

// The scanner's letters for the rows of `mask`: ':' after a letter that takes
// an argument, '?' after one whose argument is optional.
static void build_optstring(uint64_t mask, char optstring[2 * OPT_TABLE_ROWS + 1]) {
    size_t n = 0;
    for (const OptionSpec *row = opt_table; row->description != nullptr; ++row) {
        if ((row->mask & mask) == 0) continue;
        optstring[n++] = (char)row->letter;
        if (row->arg_name != nullptr) optstring[n++] = row->arg_name[0] == '[' ? '?' : ':';
    }
    optstring[n] = '\0';
}

bool opt_long_given(int argc, char **argv, uint64_t required_mask, uint64_t optional_mask,
                    const LongOptionSpec *long_table, const char *name, bool past_errors) {
    char optstring[2 * OPT_TABLE_ROWS + 1];
    build_optstring(required_mask | optional_mask | opt_default_mask, optstring);
    int print_errors = opt_print_errors;
    opt_getopt_reset();
    opt_print_errors = 0;
    bool given = false;
    for (;;) {
        int c = opt_getopt(argc, argv, optstring);
        if (c == -1) break;
        if (c != -2 && c != '?' && c != ':') continue;
        // Where opt_parse turns to the long table: a text that is no row there
        // ends the parse with the usage text.
        const LongOptionSpec *row = row_of_long(long_table, argv[opt_index - 1]);
        if (row == nullptr) {
            if (past_errors) continue;
            break;
        }
        if (std::strcmp(row->name, name) == 0) {
            given = true;
            break;
        }
        if (row->has_arg) ++opt_index;  // its value, whatever it looks like
    }
    opt_getopt_reset();
    opt_print_errors = print_errors;
    return given;
}

int opt_parse(int argc, char **argv, uint64_t required_mask, uint64_t optional_mask,
              const LongOptionSpec *long_table) {
    opt_program_name = argv[0];
    build_cmdline(argc, argv);

    opt_offered_mask = optional_mask | opt_default_mask;
    opt_required_mask = required_mask;
    opt_wide_mask = 0;
    opt_long_wide_mask = 0;
    if (argc == 1 && opt_required_mask != 0) opt_usage(long_table, nullptr);

    char optstring[2 * OPT_TABLE_ROWS + 1];
    build_optstring(opt_required_mask | opt_offered_mask, optstring);

    uint64_t missing = opt_required_mask;
    for (;;) {
        int c = opt_getopt(argc, argv, optstring);
        if (c == -1) break;
        if (c == -2 || c == '?' || c == ':') {
            parse_long(argc, argv, long_table);
            continue;
        }
        const OptionSpec *row = row_of_letter(c);
        if (row == nullptr) opt_usage(long_table, nullptr);
        if (row->arg_name != nullptr && (opt_arg != nullptr || row->arg_name[0] != '[')) {
            if (opt_arg != nullptr && is_numeric(row->type) && !holds_number(opt_arg))
                opt_usage(long_table, "-%c %.*s: '%s' is not a number\n", row->letter,
                          (int)std::strcspn(row->arg_name, " "), row->arg_name, opt_arg);
            if (opt_set_value(row->type, row->target, opt_arg) != 0) std::exit(0);
            if (row->type == OPT_INT && !fits_32(opt_arg)) opt_wide_mask |= row->mask;
        } else {
            set_flag(row);
        }
        missing &= ~row->mask;
    }

    if (opt_time == -1) opt_time = opt_loops != 0 ? 0 : 15;
    if (opt_check_callback != nullptr) opt_check_callback();

    if (opt_about) {
        print_run_header(argc, argv);
        std::exit(0);
    }
    if (opt_version) {
        std::fprintf(stderr, "Test version: %s\n", HARNESS_VERSION);
        std::exit(0);
    }
    if (opt_mlockall) os_mm_mlockall();

    if (missing != 0) opt_usage(long_table, nullptr);
    if (opt_procs < 1) opt_procs = 1;
    if (opt_threads < 1) opt_threads = 1;

    if (opt_index < argc) opt_usage(long_table, nullptr);

    if (opt_dir != nullptr) strip_dir_separators(opt_dir);

    if ((opt_offered_mask & OPT_MASK_r) != 0 && opt_seed != 0) io_rand_seed((int64_t)opt_seed);

    int command = wkt_command_lookup(opt_wkt_command);
    if (command < 0) fatal_hook("unknown WKT command: %s\n", opt_wkt_command);
    return command;
}

void opt_reset(void) {
    if (rows_saved) std::memcpy(opt_table, saved_rows, sizeof(saved_rows));
    for (int row = 0; row < OPT_TABLE_ROWS; ++row) {
        std::free(override_text[row]);
        override_text[row] = nullptr;
        void *target = opt_table[row].target;
        if (target == nullptr) continue;
        switch (opt_table[row].type) {
        case OPT_INT64:
            *(int64_t *)target = 0;
            break;
        case OPT_STRING:
        case OPT_HOST:
        case OPT_COMMAND:
            *(const char **)target = nullptr;
            break;
        default:
            *(int32_t *)target = 0;
            break;
        }
    }
    opt_time = -1;
    opt_limit = 0x100000000LL;
    opt_default_mask = OPT_DEFAULT_MASK;
    opt_required_mask = 0;
    opt_offered_mask = 0;
    opt_wide_mask = 0;
    opt_long_wide_mask = 0;
    opt_check_callback = nullptr;
    opt_program_name = nullptr;
    opt_cmdline[0] = '\0';
    opt_getopt_reset();
}
