// The option registry and parser in this process: number parsing, the
// scanner, value storage, rewording and whole command lines that parse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness/opt.h"
#include "io/io_pattern.h"

namespace {

// Mutable argv built from words; the parser keeps pointers into it.
struct Argv {
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    explicit Argv(std::vector<std::string> w) : words(std::move(w)) {
        words.insert(words.begin(), "prog");
        for (auto &s : words) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return (int)words.size(); }
    char **argv() { return ptrs.data(); }
};

int32_t long_flag;
int32_t long_value;
const LongOptionSpec kLong[] = {
    {0, OPT_INT, nullptr, "--read", nullptr, "do read() requests"},
    {0, OPT_INT, &long_flag, "--iops", nullptr, "iops"},
    {1, OPT_INT, &long_value, "--wait", "SEC", "wait"},
    {0, 0, nullptr, nullptr, nullptr, nullptr},
};

// Parses words with the harness defaults plus `offered`.
void parse(Argv &a, uint64_t offered) {
    opt_reset();
    long_flag = long_value = 0;
    opt_parse(a.argc(), a.argv(), 0, offered, kLong);
}

}  // namespace

TEST(OptNumber, SuffixesBasesAndSigns) {
    struct {
        const char *text;
        uint64_t value;
    } cases[] = {
        {"10", 10},
        {"4k", 4096},
        {"4K", 4096},
        {"4kb", 4096},  // text after the suffix is ignored
        {"16M", 16777216},
        {"1G", 1073741824},
        {"2g", 2147483648ULL},
        {"0x10m", 16777216},
        {"0X1F", 31},
        {"010", 8},  // leading 0: octal
        {"  7", 7},
        {"+5", 5},
        {"-1", ~0ULL},
        {"-1k", ~0ULL << 10},
        {"abc", 0},
        {"", 0},
        {"k", 0},
        {"12x", 12},
        {"0x", 0},
        {"16T", 16},          // unknown suffix is ignored
        {"17179869184G", 0},  // shifted out modulo 2^64
    };
    for (auto &c : cases) EXPECT_EQ(opt_parse_number(c.text), c.value) << c.text;
}

TEST(OptSetValue, StoresByType) {
    int32_t i = 7;
    int64_t l = 0;
    const char *s = nullptr;
    EXPECT_EQ(opt_set_value(OPT_INT, &i, "-1"), 0);
    EXPECT_EQ(i, -1);
    EXPECT_EQ(opt_set_value(OPT_INT, &i, "0x100000005"), 0);  // low 32 bits
    EXPECT_EQ(i, 5);
    EXPECT_EQ(opt_set_value(OPT_INT64, &l, "8G"), 0);
    EXPECT_EQ(l, 8LL << 30);
    const char *text = "name";
    for (int type : {OPT_STRING, OPT_HOST, OPT_COMMAND}) {
        s = nullptr;
        EXPECT_EQ(opt_set_value(type, &s, text), 0);
        EXPECT_EQ(s, text);  // the argument itself, not a copy
    }
    i = 2;
    EXPECT_EQ(opt_set_value(OPT_COUNTER, &i, nullptr), 0);
    EXPECT_EQ(i, 3);
    EXPECT_EQ(opt_set_value(OPT_COUNTER, &i, "10"), 0);
    EXPECT_EQ(i, 13);
    EXPECT_EQ(opt_set_value(OPT_INT, nullptr, "5"), 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(opt_set_value(9, &i, "5"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Internal error in option parser, unknown option type 9\n");
    EXPECT_EQ(i, 13);
}

TEST(OptParse, BadTypeInLongTableExitsZero) {
    static int32_t target;
    static const LongOptionSpec bad[] = {{0, 42, &target, "--bad", nullptr, "bad"},
                                         {0, 0, nullptr, nullptr, nullptr, nullptr}};
    EXPECT_EXIT(
        {
            Argv a({"--bad"});
            opt_reset();
            opt_parse(a.argc(), a.argv(), 0, 0, bad);
        },
        testing::ExitedWithCode(0), "Internal error in option parser, unknown option type 42\n");
}

TEST(OptGetopt, ScansGroupsArgumentsAndEnds) {
    opt_reset();
    Argv a({"-vvx", "-b0x3", "-t", "5", "-F", "-q", "--long", "-F2", "-", "rest"});
    const char *optstring = "vxb:t:F?q:";
    std::vector<std::pair<int, std::string>> seen;
    for (;;) {
        int c = opt_getopt(a.argc(), a.argv(), optstring);
        if (c == -1) break;
        seen.push_back({c, opt_arg != nullptr ? opt_arg : "-"});
    }
    std::vector<std::pair<int, std::string>> want = {
        {'v', "-"},      {'v', "-"}, {'x', "-"}, {'b', "0x3"},
        {'t', "5"},      {'F', "-"},  // optional argument: a following "-q" is not taken
        {'q', "--long"},              // a required argument may begin with '-'
        {'F', "2"},
    };  // then the lone "-" ends the options
    EXPECT_EQ(seen, want);
    EXPECT_EQ(opt_index, 9);  // the "-" is not consumed
}

TEST(OptGetopt, LongPrefixAndErrors) {
    opt_reset();
    Argv a({"--x", "-k", "-t"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(opt_getopt(a.argc(), a.argv(), "t:"), -2);
    EXPECT_EQ(opt_index, 2);
    EXPECT_EQ(opt_getopt(a.argc(), a.argv(), "t:"), '?');
    EXPECT_EQ(opt_index, 3);
    EXPECT_EQ(opt_getopt(a.argc(), a.argv(), "t:"), '?');
    EXPECT_EQ(opt_index, 4);
    EXPECT_EQ(opt_getopt(a.argc(), a.argv(), "t:"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "prog: illegal option -- k\nprog: option requires an argument -- t\n");

    // A leading ':' silences the scanner and reports a missing argument as ':'.
    opt_reset();
    Argv b({"-k", "-t"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(opt_getopt(b.argc(), b.argv(), ":t:"), '?');
    EXPECT_EQ(opt_getopt(b.argc(), b.argv(), ":t:"), ':');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // An optional argument at the very end is simply absent.
    opt_reset();
    Argv c({"-F"});
    EXPECT_EQ(opt_getopt(c.argc(), c.argv(), "F?"), 'F');
    EXPECT_EQ(opt_arg, nullptr);
    EXPECT_EQ(opt_getopt(c.argc(), c.argv(), "F?"), -1);
}

TEST(OptParse, StoresValuesAndAppliesRules) {
    {
        Argv a({"-vvv", "-s", "4k", "-u", "1G", "-f", "name", "--iops", "--read", "--wait", "5"});
        parse(a, OPT_MASK_s | OPT_MASK_u | OPT_MASK_f);
        EXPECT_EQ(opt_verbose, 3);
        EXPECT_EQ(opt_size, 4096);
        EXPECT_EQ(opt_limit, 1LL << 30);
        EXPECT_STREQ(opt_file, "name");
        EXPECT_EQ(opt_file, a.ptrs[7]);
        EXPECT_EQ(long_flag, 1);
        EXPECT_EQ(long_value, 5);
        EXPECT_EQ(opt_time, 15);  // no -t, no loops
        EXPECT_EQ(opt_procs, 1);  // raised to at least 1
        EXPECT_EQ(opt_threads, 1);
    }
    {
        Argv a({"-v", "-v", "-t", "-1", "-l", "100", "-p", "-3", "-P", "4"});
        parse(a, OPT_MASK_P);
        EXPECT_EQ(opt_verbose, 2);
        EXPECT_EQ(opt_time, 0);  // -1 with loops
        EXPECT_EQ(opt_loops, 100);
        EXPECT_EQ(opt_procs, 1);
        EXPECT_EQ(opt_threads, 4);
    }
    {
        Argv a({"-t", "0", "-b0x3"});
        parse(a, 0);
        EXPECT_EQ(opt_time, 0);
        EXPECT_EQ(opt_cpu_mask, 3);
    }
}

// A numeric value without a number would be taken as 0 (-t abc: no time
// limit); the parse refuses it, naming the option and the value.
TEST(OptParse, ValueWithoutANumberIsAUsageError) {
    struct {
        std::vector<std::string> words;
        const char *message;
    } cases[] = {
        {{"-t", "abc"}, "^-t SEC: 'abc' is not a number\nUsage:\n"},
        {{"-s", "k"}, "^-s BYTES: 'k' is not a number\nUsage:\n"},
        {{"-t", "5", "--wait", "-"}, "^--wait SEC: '-' is not a number\nUsage:\n"},
        {{"-a", "-t", ""}, "^-t SEC: '' is not a number\nUsage:\n"},  // before -a
    };
    for (auto &c : cases) {
        EXPECT_EXIT(
            {
                Argv a(c.words);
                parse(a, OPT_MASK_s);
            },
            testing::ExitedWithCode(1), c.message)
            << c.words[0];
    }
    // Text after a number is still ignored, and a bare sign or prefix is one.
    Argv a({"-t", "12x", "-s", "0x", "--wait", "-1"});
    parse(a, OPT_MASK_s);
    EXPECT_EQ(opt_time, 12);
    EXPECT_EQ(opt_size, 0);
    EXPECT_EQ(long_value, -1);
}

// 32-bit values beyond 32 bits are marked, long options by their row; the
// test's check runs before -a prints the header.
TEST(OptParse, MarksWideValuesAndChecksBeforeTheHeader) {
    Argv a({"-T", "4294967297", "-t", "-1", "--wait", "4294967297", "-p", "2147483647"});
    parse(a, 0);
    EXPECT_EQ(opt_wide_mask, OPT_MASK_T);
    EXPECT_EQ(opt_long_wide_mask, 1ULL << 2);  // --wait, row 2 of kLong
    EXPECT_EQ(opt_warmup_time, 1);             // the low bits, for the check to refuse
    Argv b({"--wait", "2147483647", "-P", "-2147483648"});
    parse(b, OPT_MASK_P);
    EXPECT_EQ(opt_wide_mask | opt_long_wide_mask, 0u);
    EXPECT_EXIT(
        {
            Argv c({"-a", "-T", "4294967297"});
            opt_reset();
            opt_check_callback = [] {
                if (opt_wide_mask != 0) std::exit(7);
            };
            opt_parse(c.argc(), c.argv(), 0, 0, kLong);
        },
        testing::ExitedWithCode(7), "");
}

TEST(OptParse, DirLosesTrailingSeparatorsButNotItsFirstCharacter) {
    struct {
        const char *in;
        const char *out;
    } cases[] = {{"dir//", "dir"}, {"/", "/"},    {"//", "/"},
                 {"a\\/\\", "a"},  {"/x/", "/x"}, {"d", "d"}};
    for (auto &c : cases) {
        Argv a({"-d", c.in});
        parse(a, OPT_MASK_d);
        EXPECT_STREQ(opt_dir, c.out) << c.in;
    }
}

TEST(OptParse, SeedsTheGeneratorOnlyWhenOfferedAndNonZero) {
    io_rand_state = 0;
    io_rand_seeded = 0;
    {
        Argv a({"-r", "-5"});
        parse(a, OPT_MASK_r);
        EXPECT_EQ(io_rand_seeded, 1);
        EXPECT_EQ(io_rand_state, (uint64_t)-5);  // sign-extended
    }
    io_rand_state = 0;
    io_rand_seeded = 0;
    {
        Argv a({"-r", "0"});
        parse(a, OPT_MASK_r);
        EXPECT_EQ(io_rand_seeded, 0);
    }
}

TEST(OptParse, CommandLineTextIsCutAt1023Characters) {
    {
        Argv a({"-v", "-t", "3"});
        parse(a, 0);
        EXPECT_STREQ(opt_cmdline, " -v -t 3");
    }
    std::vector<std::string> words;
    for (int i = 0; i < 400; ++i) words.push_back("-v");
    Argv a(words);
    parse(a, 0);
    EXPECT_EQ(opt_verbose, 400);  // parsing sees every argument
    EXPECT_EQ(strlen(opt_cmdline), 1023u);
    EXPECT_EQ(std::string(opt_cmdline, 6), " -v -v");
}

TEST(OptOverride, FormatsOnRegistrationAndMatchesWholeMask) {
    opt_reset();
    opt_override(OPT_MASK_f, "FILE ", "x%%x %d", 5);
    opt_override(OPT_MASK_f | OPT_MASK_v, nullptr, "never");  // no such row
    opt_override(1ULL << 63, nullptr, "never");
    opt_override(OPT_MASK_X, "BYTES ", nullptr);
    const OptionSpec *f = nullptr;
    const OptionSpec *x = nullptr;
    for (const OptionSpec *row = opt_table; row->description != nullptr; ++row) {
        if (row->letter == 'f') f = row;
        if (row->letter == 'X') x = row;
        EXPECT_STRNE(row->description, "never");
    }
    ASSERT_TRUE(f && x);
    EXPECT_STREQ(f->description, "x%x 5");
    EXPECT_STREQ(x->arg_name, "BYTES ");
    EXPECT_STREQ(x->description, "maximal file size");
    opt_reset();
    EXPECT_STREQ(f->description, "file name");
    EXPECT_STREQ(x->arg_name, "VAL ");
}

TEST(OptTable, RowsAreUniqueAndTyped) {
    int rows = 0;
    uint64_t seen = 0;
    for (const OptionSpec *row = opt_table; row->description != nullptr; ++row) {
        ++rows;
        EXPECT_EQ(__builtin_popcountll(row->mask), 1) << (char)row->letter;
        EXPECT_EQ(seen & row->mask, 0u) << (char)row->letter;
        seen |= row->mask;
        EXPECT_TRUE(row->type >= OPT_INT && row->type <= OPT_COUNTER) << (char)row->letter;
        EXPECT_EQ(row->reserved, 0);
    }
    EXPECT_EQ(rows, OPT_TABLE_ROWS);
    // The test's default mask names only rows of the table.
    EXPECT_EQ(OPT_DEFAULT_MASK & ~seen, 0u);
}

TEST(OptParse, RowsWithoutTargetAreAcceptedAndStoreNothing) {
    // Rows the program keeps for its usage text only: their options parse,
    // with and without an argument, and the options around them still land.
    int stored = 0;
    for (const OptionSpec *row = opt_table; row->description != nullptr; ++row)
        if (row->target != nullptr) ++stored;
    EXPECT_LT(stored, OPT_TABLE_ROWS);
    Argv a({"-A", "-Q", "7", "-D", "5", "-f", "x", "-t", "3"});
    parse(a, OPT_MASK_A | OPT_MASK_Q | OPT_MASK_D | OPT_MASK_f);
    EXPECT_STREQ(opt_file, "x");
    EXPECT_EQ(opt_time, 3);
    EXPECT_EQ(opt_index, a.argc());
}

TEST(OptParse, RequiredOptionsMissingPrintUsageAndExitOne) {
    // No arguments at all while an option is required.
    EXPECT_EXIT(
        {
            Argv a({});
            opt_reset();
            opt_parse(a.argc(), a.argv(), OPT_MASK_f, 0, nullptr);
        },
        testing::ExitedWithCode(1), "^Usage:\n prog -f FILE \\[ -V -v ");
    // Other options given, the required one not.
    EXPECT_EXIT(
        {
            Argv a({"-v"});
            opt_reset();
            opt_parse(a.argc(), a.argv(), OPT_MASK_f, 0, nullptr);
        },
        testing::ExitedWithCode(1), "^Usage:\n");
    // Given: parses.
    Argv a({"-f", "x"});
    opt_reset();
    opt_parse(a.argc(), a.argv(), OPT_MASK_f, 0, nullptr);
    EXPECT_STREQ(opt_file, "x");
}

TEST(OptParse, CommandWordOfDashO) {
    // The parser returns the command value of the -o word, 0 without one.
    struct {
        std::vector<std::string> words;
        int expect;
    } cases[] = {
        {{}, 0},
        {{"-o", "INVLD_NPT"}, 1},
    };
    for (auto &c : cases) {
        Argv a(c.words);
        opt_reset();
        EXPECT_EQ(opt_parse(a.argc(), a.argv(), 0, OPT_MASK_o, nullptr), c.expect);
    }
    // A word not in the table (they are case-sensitive) ends the process.
    EXPECT_EXIT(
        {
            Argv a({"-o", "invld_npt"});
            opt_reset();
            opt_parse(a.argc(), a.argv(), 0, OPT_MASK_o, nullptr);
        },
        testing::ExitedWithCode(2), "unknown WKT command: invld_npt\n");
}
