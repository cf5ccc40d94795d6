// The tracer's line grammar: call name prefix, last "= " result, arguments
// split at commas outside double quotes.
#include "io/io_scenario.h"

#include <gtest/gtest.h>

namespace {

// One traced line with the name asked for and the expected outcome. Rows with rc -1 carry 0 in
// value only as a filler.
struct RetRow {
    // call is matched as a prefix once leading blanks are skipped, so "read" also accepts a readv
    // line, while a pid in front of the name makes the line fail.
    const char *line, *call;
    int rc;
    uint64_t value;  // checked when rc is 0
};

TEST(StraceRet, Table) {
    const RetRow rows[] = {
        {"lseek(3, 8192, SEEK_SET)               = 8192\n", "lseek", 0, 8192},
        {"read(3, \"\"..., 4096)                   = 4096", "read", 0, 4096},
        {"   \tread(3, \"\"..., 4096) = 0x1000", "read", 0, 4096},  // blanks, hex
        {"read(3, \"\"..., 4096) = 010", "read", 0, 8},             // leading zero: octal
        {"read(3, \"\"..., 4096) = 0", "read", 0, 0},               // 0 is a usable result
        {"write(3, \"\"..., 512) = -1 ENOSPC (No space left on device)", "write", -1, 0},
        {"lseek(3, -5, SEEK_SET) = -1 EINVAL (Invalid argument)", "lseek", -1, 0},
        {"readv(3, [{iov_base=\"\"..., iov_len=512}], 1) = 512", "read", 0, 512},  // prefix
        {"pread64(3, \"\"..., 4096, 0) = 4096", "pread", 0, 4096},
        {"write(1, \"a=b\"..., 3) = 3", "write", 0, 3},   // the last "=" counts
        {"read(3, \"\"..., 4096) =4096", "read", -1, 0},  // no blank after "="
        {"read(3, <unfinished ...>", "read", -1, 0},      // no "="
        {"[pid  4711] read(3, \"\"..., 4096) = 4096", "read", -1, 0},
        {"4711  read(3, \"\"..., 4096) = 4096", "read", -1, 0},
        {"fstat(3, {st_mode=S_IFREG|0644, st_size=0, ...}) = 0", "read", -1, 0},
        {"", "read", -1, 0},
    };
    for (const RetRow &r : rows) {
        // Preset to a number that no row expects, so a call that returns 0 without storing a
        // result fails the comparison below, even in the row whose result is 0.
        uint64_t v = 12345;
        EXPECT_EQ(io_strace_ret(r.line, r.call, &v), r.rc) << r.line;
        if (r.rc == 0) {
            EXPECT_EQ(v, r.value) << r.line;
        }
    }
}

// The -1 after the last "= " lands in an unsigned 64-bit variable as 2^64 - 1, and the call still
// returns -1. A caller must therefore test the return code before using the value, as a refused
// line can overwrite it.
TEST(StraceRet, FailedCallStoresAllOnesBeforeRefusing) {
    uint64_t v = 0;
    EXPECT_EQ(io_strace_ret("lseek(3, 1, SEEK_CUR) = -1 ESPIPE (Illegal seek)", "lseek", &v), -1);
    EXPECT_EQ(v, ~0ull);
}

struct ArgsRow {
    const char *line, *call;
    int rc;
    // Arguments count from 0: in pread64(3, ""..., 4096, 65536) the descriptor is 0, the buffer 1,
    // the count 2 and the offset 3.
    uint64_t count, offset;  // arguments 2 and 3, checked when rc is 0
};

TEST(StraceArgs, Table) {
    const ArgsRow rows[] = {
        {"pread64(3, \"\"..., 4096, 65536) = 100", "pread", 0, 4096, 65536},
        {"pwrite64(3, \"\"..., 512, 0x2000) = 512", "pwrite", 0, 512, 0x2000},
        {"  pwrite64(5,\"\"...,512,1024) = 512", "pwrite", 0, 512, 1024},
        // A comma inside a quoted argument does not start a new argument.
        {"pwrite64(3, \"a,b,c\", 3, 77) = 3", "pwrite", 0, 3, 77},
        // An escaped quote does not end the string.
        {"pwrite64(3, \"x\\\",y\", 4, 99) = 4", "pwrite", 0, 4, 99},
        {"pread64(3, \"\"..., 4096, -1) = -1 EINVAL (Invalid argument)", "pread", -1, 0, 0},
        {"pread64(3, \"\"..., 4096) = 4096", "pread", -1, 0, 0},  // argument 3 missing
        {"pread64(3, <unfinished ...>", "pread", -1, 0, 0},
        {"pread64", "pread", -1, 0, 0},  // no "("
        {"[pid 12] pread64(3, \"\"..., 4096, 0) = 4096", "pread", -1, 0, 0},
        {"read(3, \"\"..., 4096) = 4096", "pread", -1, 0, 0},
    };
    for (const ArgsRow &r : rows) {
        // No row that succeeds expects 0, so an output left unwritten shows up as a mismatch.
        uint64_t count = 0, offset = 0;
        // The null pointer ends the list, not the index 0 beside it, since 0 is also the index of
        // the first argument.
        IoStraceArg want[] = {{2, &count}, {3, &offset}, {0, nullptr}};
        EXPECT_EQ(io_strace_args(r.line, r.call, want), r.rc) << r.line;
        if (r.rc == 0) {
            EXPECT_EQ(count, r.count) << r.line;
            EXPECT_EQ(offset, r.offset) << r.line;
        }
    }
}

// With an empty list the name alone decides: "close" passes without a parenthesis, whereas the
// table's bare "pread64" fails because arguments are wanted from it.
TEST(StraceArgs, NothingWantedOnlyChecksTheName) {
    IoStraceArg none[] = {{0, nullptr}};
    EXPECT_EQ(io_strace_args("close(3) = 0", "close", none), 0);
    EXPECT_EQ(io_strace_args("close", "close", none), 0);
    EXPECT_EQ(io_strace_args("open(3) = 0", "close", none), -1);
    uint64_t fd = 0;
    // Both entries have index 0; only the first has a destination, so it is a request and the
    // second the end.
    IoStraceArg first[] = {{0, &fd}, {0, nullptr}};
    EXPECT_EQ(io_strace_args("close(7) = 0", "close", first), 0);
    EXPECT_EQ(fd, 7u);
}

}  // namespace
