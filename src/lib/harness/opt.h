// Option registry and command-line parser shared by every test of the
// harness: one fixed table of standard single-letter options, selected per
// test by 64-bit masks, plus an optional table of long options per test.
// Values are stored straight into the process-global variables below.
#pragma once

#include <cstdint>

#include "compiler/compiler.h"

// Value types of an option row.
enum {
    OPT_INT = 1,      // 32-bit integer: low 32 bits of opt_parse_number
    OPT_STRING = 2,   // pointer to the argument text itself
    OPT_HOST = 3,     // host name, stored like OPT_STRING
    OPT_INT64 = 4,    // 64-bit integer: opt_parse_number
    OPT_COMMAND = 5,  // command text, stored like OPT_STRING
    OPT_COUNTER = 6,  // +1 without argument, + low 32 bits of the number with one
};

// One row of the standard table.
struct OptionSpec {
    const char *description;  // help text; replaced by opt_override
    int32_t letter;
    const char *arg_name;  // null: no argument; "[..": optional argument
    int32_t reserved;      // always 0
    uint64_t mask;         // one bit, unique to the row
    int32_t type;          // OPT_*
    void *target;          // receives the value; null: accepted, changes nothing
};

// One row of a test's long-option table; the table ends with a null name.
struct LongOptionSpec {
    int32_t has_arg;       // non-zero: takes the next argument as its value
    int32_t type;          // OPT_*
    void *target;          // null: accepted, changes nothing
    const char *name;      // with the leading "--"
    const char *arg_name;  // shown in the usage text; "INT" when null
    const char *description;
};

// Rows of the standard table (without its terminating row).
enum { OPT_TABLE_ROWS = 57, OPT_CMDLINE_SIZE = 1024 };

// Mask bits of the standard options.
constexpr uint64_t OPT_MASK_V = 0x0000000000000001ULL;
constexpr uint64_t OPT_MASK_v = 0x0000000000000002ULL;
constexpr uint64_t OPT_MASK_a = 0x0000000000004000ULL;
constexpr uint64_t OPT_MASK_f = 0x0000000000000004ULL;
constexpr uint64_t OPT_MASK_d = 0x0000000000000008ULL;
constexpr uint64_t OPT_MASK_p = 0x0000000000000100ULL;
constexpr uint64_t OPT_MASK_P = 0x0001000000000000ULL;
constexpr uint64_t OPT_MASK_l = 0x0000000000000010ULL;
constexpr uint64_t OPT_MASK_L = 0x0000000000000020ULL;
constexpr uint64_t OPT_MASK_t = 0x0000000000000040ULL;
constexpr uint64_t OPT_MASK_T = 0x0000000000000080ULL;
constexpr uint64_t OPT_MASK_s = 0x0000000000000200ULL;
constexpr uint64_t OPT_MASK_k = 0x0000000000000400ULL;
constexpr uint64_t OPT_MASK_K = 0x0000000800000000ULL;
constexpr uint64_t OPT_MASK_n = 0x0000000000002000ULL;
constexpr uint64_t OPT_MASK_0 = 0x0020000000000000ULL;
constexpr uint64_t OPT_MASK_7 = 0x0080000000000000ULL;
constexpr uint64_t OPT_MASK_8 = 0x0100000000000000ULL;
constexpr uint64_t OPT_MASK_9 = 0x0000000000000800ULL;
constexpr uint64_t OPT_MASK_c = 0x0000000000001000ULL;
constexpr uint64_t OPT_MASK_j = 0x0000000000008000ULL;
constexpr uint64_t OPT_MASK_J = 0x0000000000010000ULL;
constexpr uint64_t OPT_MASK_u = 0x0000000000080000ULL;
constexpr uint64_t OPT_MASK_C = 0x0000000000100000ULL;
constexpr uint64_t OPT_MASK_O = 0x0000000000400000ULL;
constexpr uint64_t OPT_MASK_F = 0x0000000000800000ULL;
constexpr uint64_t OPT_MASK_x = 0x0000000001000000ULL;
constexpr uint64_t OPT_MASK_y = 0x0000000002000000ULL;
constexpr uint64_t OPT_MASK_g = 0x0000000004000000ULL;
constexpr uint64_t OPT_MASK_D = 0x0040000000000000ULL;
constexpr uint64_t OPT_MASK_w = 0x0000000008000000ULL;
constexpr uint64_t OPT_MASK_S = 0x0000000010000000ULL;
constexpr uint64_t OPT_MASK_N = 0x0000000020000000ULL;
constexpr uint64_t OPT_MASK_X = 0x0000000040000000ULL;
constexpr uint64_t OPT_MASK_b = 0x0000000080000000ULL;
constexpr uint64_t OPT_MASK_B = 0x0000000100000000ULL;
constexpr uint64_t OPT_MASK_I = 0x0000000200000000ULL;
constexpr uint64_t OPT_MASK_E = 0x0000000400000000ULL;
constexpr uint64_t OPT_MASK_R = 0x0000001000000000ULL;
constexpr uint64_t OPT_MASK_M = 0x0000100000000000ULL;
constexpr uint64_t OPT_MASK_A = 0x0000200000000000ULL;
constexpr uint64_t OPT_MASK_Y = 0x0000002000000000ULL;
constexpr uint64_t OPT_MASK_G = 0x0000004000000000ULL;
constexpr uint64_t OPT_MASK_z = 0x0000008000000000ULL;
constexpr uint64_t OPT_MASK_Z = 0x0000010000000000ULL;
constexpr uint64_t OPT_MASK_U = 0x0000020000000000ULL;
constexpr uint64_t OPT_MASK_Q = 0x0000040000000000ULL;
constexpr uint64_t OPT_MASK_q = 0x0000800000000000ULL;
constexpr uint64_t OPT_MASK_H = 0x0000080000000000ULL;
constexpr uint64_t OPT_MASK_W = 0x0000000000020000ULL;
constexpr uint64_t OPT_MASK_i = 0x0000000000200000ULL;
constexpr uint64_t OPT_MASK_e = 0x0000000000040000ULL;
constexpr uint64_t OPT_MASK_r = 0x0000400000000000ULL;
constexpr uint64_t OPT_MASK_2 = 0x0002000000000000ULL;
constexpr uint64_t OPT_MASK_1 = 0x0004000000000000ULL;
constexpr uint64_t OPT_MASK_o = 0x0008000000000000ULL;
constexpr uint64_t OPT_MASK_m = 0x0010000000000000ULL;

// The standard options every test offers unless it withdraws them.
constexpr uint64_t OPT_DEFAULT_MASK = 0x000001F89801C9F3ULL;

// The standard table: OPT_TABLE_ROWS rows and a terminating row whose
// description is null.
extern OptionSpec opt_table[OPT_TABLE_ROWS + 1];

// Option targets (letter in the comment). Every target starts at 0 / null,
// except opt_time (-1, "not given") and opt_limit (4 GiB).
extern int32_t opt_version;       // -V
extern int32_t opt_verbose;       // -v (counter)
extern int32_t opt_about;         // -a
extern char *opt_file;            // -f
extern char *opt_dir;             // -d
extern int32_t opt_procs;         // -p
extern int32_t opt_threads;       // -P
extern int64_t opt_loops;         // -l
extern int64_t opt_warmup_loops;  // -L
extern int32_t opt_time;          // -t
extern int32_t opt_warmup_time;   // -T
extern int64_t opt_size;          // -s
extern int32_t opt_count;         // -n
extern int32_t opt_mlockall;      // -0
extern int64_t opt_limit;         // -u
extern int64_t opt_offset;        // -O
extern int32_t opt_wide;          // -w
extern int32_t opt_no_sync;       // -S
extern int32_t opt_max_size;      // -X
extern int32_t opt_cpu_mask;      // -b
extern char *opt_replay;          // -R
extern int32_t opt_pattern;       // -Y
extern int32_t opt_merge;         // -G
extern int32_t opt_zip_strategy;  // -z
extern int32_t opt_zip_level;     // -Z
extern int32_t opt_undo;          // -U
extern int32_t opt_queue;         // -q
extern int32_t opt_read_ahead;    // -H
extern int32_t opt_io_type;       // -i
extern int32_t opt_seed;          // -r
extern char *opt_wkt_command;     // -o (host-channel command word)

// Parser state.
extern uint64_t opt_default_mask;   // starts as OPT_DEFAULT_MASK
extern uint64_t opt_required_mask;  // set by opt_parse
extern uint64_t opt_offered_mask;   // set by opt_parse
// Rows of 32-bit options whose argument's number did not fit in 32 bits (the
// option keeps its low 32 bits); set by opt_parse, for checks that must not
// take a wrapped count for the one asked.
extern uint64_t opt_wide_mask;
// The same for the long options: bit i stands for row i of the long table.
extern uint64_t opt_long_wide_mask;
// Called by opt_parse once the command line is scanned, before -a prints the
// run header (null: nothing): a test's checks of single values, which must
// refuse -a as they refuse a run. Calls opt_usage to refuse.
extern void (*opt_check_callback)(void);
extern const char *opt_program_name;  // argv[0]
// " arg1 arg2 ...": every argument after the program name, each preceded by
// one blank, cut at OPT_CMDLINE_SIZE - 1 characters.
extern char opt_cmdline[OPT_CMDLINE_SIZE];

// Scanner state of opt_getopt.
extern int opt_index;         // next argument (starts at 1)
extern int opt_print_errors;  // print scanner errors (starts at 1)
extern int opt_option;        // current option character
extern char *opt_arg;         // argument of the current option or null
extern int opt_restart;       // restart the scan at opt_index
// Puts the scanner back to its start state.
void opt_getopt_reset(void);

// Withdraws default options (before opt_parse).
void opt_disable_defaults(uint64_t mask);

// Rewords the standard row whose mask equals `mask`: the description is
// formatted printf-style into a new 1024-byte text when description_format
// is set; arg_name replaces the argument name when set. No such row: nothing.
void opt_override(uint64_t mask, const char *arg_name, const char *description_format, ...)
    DP_PRINTF(3, 4);

// Parses the whole command line into the option targets. Ends the process on
// every command-line error (status 1, usage text), on -a and -V (status 0).
// Returns the result of the host-channel command lookup.
int opt_parse(int argc, char **argv, uint64_t required_mask, uint64_t optional_mask,
              const LongOptionSpec *long_table);

// Whether the long option `name` (a row of long_table) stands where
// opt_parse, called with the same masks and table, would take it as an
// option: not as the argument of an option before it, and not after the
// options have ended. For the options that act before the parse. An option
// the parse refuses (a letter or long option it does not know) ends the
// search, unless past_errors is set: then the options after it still count,
// as the parse would meet them without that error. Leaves the scanner in its
// start state.
bool opt_long_given(int argc, char **argv, uint64_t required_mask, uint64_t optional_mask,
                    const LongOptionSpec *long_table, const char *name, bool past_errors);

// The single-letter scanner. Returns an option character, -1 at the end of
// the options, -2 for an argument beginning with "--", '?' or ':' on errors.
int opt_getopt(int argc, char **argv, const char *optstring);

// Stores `text` into target by type. Null target: 0, nothing stored.
// Returns 0, or -1 for an unknown type (after printing the internal error).
int opt_set_value(int32_t type, void *target, const char *text);

// Number with optional K/M/G suffix (powers of 1024); base 0 conversion,
// "-1" gives all ones; no number gives 0 (opt_parse refuses such an argument
// of a numeric option).
uint64_t opt_parse_number(const char *text);

// Puts the registry, the scanner and every option target back to their
// start values, so a second command line can be parsed in one process.
void opt_reset(void);
