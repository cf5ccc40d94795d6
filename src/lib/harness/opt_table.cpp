// The standard option table and the variables its rows point at.
#include "harness/opt.h"

// The plain globals below receive the values of the command line, and the table after them ties
// each standard letter to its mask bit, value type and target. opt_parse builds the scanner's
// letter string from the rows whose bits are selected, looks up each letter found, and stores
// through the row's target pointer by its type. Values are therefore final only once opt_parse
// returns, since it fills in some defaults after the scan. opt_reset walks the same rows to clear
// the targets again.
int32_t opt_version;
// Grouped and separate letters add up: -vv and -v -v both leave 2.
int32_t opt_verbose;
// Tested before opt_version, so -a wins when both are given. Either one exits before the check for
// missing required options.
int32_t opt_about;
// Points into the argument text rather than at a copy, so it must not be freed; opt_reset just
// nulls it.
char *opt_file;
// opt_parse cuts trailing separators in place, in the argument itself: "/tmp//" becomes "/tmp",
// while "/" stays.
char *opt_dir;
// Still 0 while opt_check_callback runs if -p is absent; opt_parse raises anything below 1 to 1
// afterwards, as it does for opt_threads.
int32_t opt_procs;
int32_t opt_threads;
// A non-zero count also turns off the default time limit, see opt_time.
int64_t opt_loops;
int64_t opt_warmup_loops;
// After the scan -1 becomes 0 when opt_loops is set and 15 otherwise, so an explicit -t 0 remains
// distinguishable from no -t.
int32_t opt_time = -1;
int32_t opt_warmup_time;
// Takes suffixes: -s 4k stores 4 << 10 = 4096.
int64_t opt_size;
int32_t opt_count;
int32_t opt_mlockall;
// Needs 64 bits, as the start value is 2^32. opt_reset zeroes all targets first and then sets this
// value and opt_time's -1 again, so a new start value must be changed there too.
int64_t opt_limit = 0x100000000LL;
int64_t opt_offset;
int32_t opt_wide;
int32_t opt_no_sync;
// Only 32 bits wide: -X 2G is 2^31, which wraps to a negative value and sets this row's bit in
// opt_wide_mask.
int32_t opt_max_size;
int32_t opt_cpu_mask;
char *opt_replay;
int32_t opt_pattern;
int32_t opt_merge;
int32_t opt_zip_strategy;
int32_t opt_zip_level;
int32_t opt_undo;
int32_t opt_queue;
int32_t opt_read_ahead;
int32_t opt_io_type;
// 0 counts as not given: opt_parse seeds the generator only for a non-zero value, and only if -r
// is among the offered options.
int32_t opt_seed;
// Looked up at the very end of opt_parse, even when null; the lookup's result is what opt_parse
// returns.
char *opt_wkt_command;

// The cast to void * hides the variable's type from the compiler, so the row's type must match it
// by hand: OPT_INT64 on a 32-bit variable would write 8 bytes into 4.
#define ROW(desc, letter, arg, mask, type, target) \
    { desc, letter, arg, 0, mask, type, (void *)(target) }

// Writable because opt_override rewords rows. Letters and masks must be unique, since lookups take
// the first match. The argument name also steers parsing: null stores 1 or counts, a leading '['
// makes the argument optional, anything else makes it required; error messages cut the name at its
// first blank. A row with a null target still has its number checked and still satisfies a
// required mask. Adding a row means raising OPT_TABLE_ROWS, or the terminating row no longer fits.
OptionSpec opt_table[OPT_TABLE_ROWS + 1] = {
    ROW("show version", 'V', nullptr, OPT_MASK_V, OPT_INT, &opt_version),
    ROW("verbosity (-v,-vv,)", 'v', nullptr, OPT_MASK_v, OPT_COUNTER, &opt_verbose),
    ROW("print about", 'a', nullptr, OPT_MASK_a, OPT_INT, &opt_about),
    ROW("file name", 'f', "FILE ", OPT_MASK_f, OPT_STRING, &opt_file),
    ROW("dir name", 'd', "DIR ", OPT_MASK_d, OPT_STRING, &opt_dir),
    ROW("process count", 'p', "NUM ", OPT_MASK_p, OPT_INT, &opt_procs),
    ROW("threads count", 'P', "NUM ", OPT_MASK_P, OPT_INT, &opt_threads),
    ROW("test loops", 'l', "LOOPS ", OPT_MASK_l, OPT_INT64, &opt_loops),
    ROW("warmup (loops)", 'L', "LOOPS ", OPT_MASK_L, OPT_INT64, &opt_warmup_loops),
    ROW("test time (sec)", 't', "SEC ", OPT_MASK_t, OPT_INT, &opt_time),
    ROW("warmup time (sec)", 'T', "SEC ", OPT_MASK_T, OPT_INT, &opt_warmup_time),
    ROW("size (bytes) (special MmKkGg suffixes supported)", 's', "BYTES ", OPT_MASK_s, OPT_INT64,
        &opt_size),
    ROW("type", 'k', "TYPE ", OPT_MASK_k, OPT_INT, nullptr),
    ROW("destination I/O type", 'K', "TYPE ", OPT_MASK_K, OPT_INT, nullptr),
    ROW("number", 'n', "COUNT ", OPT_MASK_n, OPT_INT, &opt_count),
    ROW("use mlockall() (lock the whole process in RAM)", '0', nullptr, OPT_MASK_0, OPT_INT,
        &opt_mlockall),
    ROW("indicates that this process is not dumper (used for internal purposes)", '7', nullptr,
        OPT_MASK_7, OPT_INT, nullptr),
    ROW("output intermediate test results each number of seconds", '8', "SEC  ", OPT_MASK_8,
        OPT_INT, nullptr),
    ROW("do not create siblings test threads (used for internal purposes)", '9', nullptr,
        OPT_MASK_9, OPT_INT, nullptr),
    ROW("perform 'child' part of this test", 'c', nullptr, OPT_MASK_c, OPT_INT, nullptr),
    ROW("use SNTP time server", 'j', "HOST ", OPT_MASK_j, OPT_HOST, nullptr),
    ROW("SNTP server timeout", 'J', "MSEC ", OPT_MASK_J, OPT_INT, nullptr),
    ROW("limit of disk/file range to be read/written", 'u', "BYTES ", OPT_MASK_u, OPT_INT64,
        &opt_limit),
    ROW("file/disk CACHE policy:\n\t\t0 - cache disabled (default)\n\t\t3 - cache enabled\n"
        "\t\t2 - cached write, uncached read\n\t\t1 - uncached write, cached read",
        'C', "TYPE ", OPT_MASK_C, OPT_INT, nullptr),
    ROW("initial file/disk offset (bytes) (MmKkGg suffixes supported)", 'O', "OFFSET ", OPT_MASK_O,
        OPT_INT64, &opt_offset),
    ROW("flush mode after each write:\n\t\t0 - no flush\n"
        "\t\t1 - full flush (fsync() for Linux) - same as '-F' w/o argument\n"
        "\t\t2 - data flush (fdatasync() for Linux/Mac)\n"
        "\t\t3 - async data flush (fcntl F_FLUSH_DATA for Mac)\n",
        'F', "[MODE]", OPT_MASK_F, OPT_INT, nullptr),
    ROW("rectangle width", 'x', "PIX ", OPT_MASK_x, OPT_INT, nullptr),
    ROW("rectangle height", 'y', "PIX ", OPT_MASK_y, OPT_INT, nullptr),
    ROW("user direct draw/DGA", 'g', nullptr, OPT_MASK_g, OPT_INT, nullptr),
    ROW("use delay (msec) between each iteration", 'D', "MSEC ", OPT_MASK_D, OPT_INT, nullptr),
    ROW("wide output (used by Harrow)", 'w', nullptr, OPT_MASK_w, OPT_INT, &opt_wide),
    ROW("do not do sync", 'S', nullptr, OPT_MASK_S, OPT_INT, &opt_no_sync),
    ROW("minimal file size", 'N', "VAL ", OPT_MASK_N, OPT_INT, nullptr),
    ROW("maximal file size", 'X', "VAL ", OPT_MASK_X, OPT_INT, &opt_max_size),
    ROW("bind test to CPUs", 'b', "MASK ", OPT_MASK_b, OPT_INT, &opt_cpu_mask),
    ROW("re-bind test to CPUs when measurements stage begin", 'B', "MASK ", OPT_MASK_B, OPT_INT,
        nullptr),
    ROW("do not call lseek() before read/write when it is possible", 'I', nullptr, OPT_MASK_I,
        OPT_INT, nullptr),
    ROW("do not include close() time in benchmark time", 'E', nullptr, OPT_MASK_E, OPT_INT,
        nullptr),
    ROW("replay I/O requests from FILE, where FILE contains output of\n"
        "\t\tstrace -s 0 -f -p $PID | grep '$FD, '\n"
        "\t\tNOTE: file contents will be protected, but it require time and RAM",
        'R', "FILE ", OPT_MASK_R, OPT_STRING, &opt_replay),
    ROW("when replay request (-R) - don't protect original file contents", 'M', nullptr, OPT_MASK_M,
        OPT_INT, nullptr),
    ROW("analyze I/O requests", 'A', nullptr, OPT_MASK_A, OPT_INT, nullptr),
    ROW("data buffer pattern:\n\t\t0 - random (default)\n\t\t1 - all zeroes\n"
        "\t\t2 - all ones (1111...)\n\t\t3 - put 'dataXXX' str in the start of each sector\n"
        "\t\t4 - 50% random, 50% ones (111..)\n\t\t5 - first sector is zeroed, others have "
        "dataXXX\n"
        "\t\t6 - first page is zeroed, others have dataXXX\n",
        'Y', "VAL ", OPT_MASK_Y, OPT_INT, &opt_pattern),
    ROW("merge requests", 'G', nullptr, OPT_MASK_G, OPT_INT, &opt_merge),
    ROW("zip compr. strategy", 'z', "VAL ", OPT_MASK_z, OPT_INT, &opt_zip_strategy),
    ROW("compress with level", 'Z', "LVL ", OPT_MASK_Z, OPT_INT, &opt_zip_level),
    ROW("decompress", 'U', nullptr, OPT_MASK_U, OPT_INT, &opt_undo),
    ROW("perform additional VAL busy-loops between each request(s) (see -q option)", 'Q', "VAL ",
        OPT_MASK_Q, OPT_INT64, nullptr),
    ROW("number of requests issued between loops", 'q', "QUEUE ", OPT_MASK_q, OPT_INT, &opt_queue),
    ROW("enable read-ahead", 'H', nullptr, OPT_MASK_H, OPT_INT, &opt_read_ahead),
    ROW("do fsync() in a separate thread every VAL msec", 'W', "VAL ", OPT_MASK_W, OPT_INT,
        nullptr),
    ROW("choose I/O operation type:\n\t\t0 - pread/pwrite (default)\n\t\t1 - read/write\n"
        "\t\t2 - aio_read/aio_write\n\t\t3 - writev/readv\n\t\t4 - mmap by chunks (-s SIZE bytes)\n"
        "\t\t5 - mmap +madv(MADV_SEQUENTIAL)\n\t\t6 - mmap +madv(MADV_RANDOM)\n"
        "\t\t7 - mmap +madv(MADV_SEQUENTIAL) +madv(MADV_DONTNEED)\n"
        "\t\t8 - pread +madv(MADV_DONTNEED)\n",
        'i', "VAL ", OPT_MASK_i, OPT_INT, &opt_io_type),
    ROW("print requests info in eTrace format", 'e', nullptr, OPT_MASK_e, OPT_INT, nullptr),
    ROW("initialize random number generator by SEED", 'r', "SEED ", OPT_MASK_r, OPT_INT, &opt_seed),
    ROW("map memory with large pages", '2', nullptr, OPT_MASK_2, OPT_INT, nullptr),
    ROW("<custom-option-1>", '1', nullptr, OPT_MASK_1, OPT_INT, nullptr),
    ROW("WKT command", 'o', "CMD ", OPT_MASK_o, OPT_COMMAND, &opt_wkt_command),
    ROW("Enable high-res timer during the test", 'm', nullptr, OPT_MASK_m, OPT_INT, nullptr),
    ROW(nullptr, 0, nullptr, 0, 0, nullptr),
};
