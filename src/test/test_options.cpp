// The test's long options, the rewording of standard options, and the
// testcase description of the run header.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "harness/usage.h"
#include "io/io_aio.h"
#include "io/io_types.h"
#include "os/os.h"
#include "test/plot.h"
#include "test/test_engine.h"
#include "test/preset.h"
#include "test/test_features.h"
#include "test/test_options.h"

// Holds the long options' values, ties them to the parser through one table, refuses numbers and
// combinations the run cannot honour, and prints the run's description. The parser fills the
// globals and marks numbers wider than 32 bits; the checks read both and end the process through
// opt_usage at the first conflict. test_run_options gathers the globals into one record, from
// which the block size and the printed direction are derived. test_check_options joins the number,
// cache and preset checks, while the thread and file counts and the block size have entry points
// of their own. The description relies on values that have passed these checks.
int32_t opt_write;
int32_t opt_fdatasync;
int32_t opt_fdatasync_async;
int32_t opt_fsync;
int32_t opt_rand;
int32_t opt_cached;
int32_t opt_iops;
int32_t opt_aio;
int32_t opt_aio_threads;
int32_t opt_wait_sec;
int32_t opt_mem_pressure;
int32_t opt_dull;
int32_t opt_reqs;
int32_t opt_lat;
int32_t opt_json;
int32_t opt_version_long;
char *opt_plot;  // declared in plot.h, beside what draws it
int32_t opt_no_write_through;
// Kept as text, so that null can mean "not given": a number could not tell that from --rwmix 0,
// which is a valid mix of writes alone. test_rwmix_pct does the conversion.
char *opt_rwmix;
char *opt_rate_iops;
char *opt_percentiles;
char *opt_hist_csv;
int32_t opt_repeat;
// Holds the default percentiles until test_check_latency_outputs parses a --percentiles list into
// it.
LatPoints test_lat_points = lat_points_default;
int32_t opt_interval;
int32_t opt_interval_workers;
char *opt_csv;
char *opt_label;
int32_t opt_verify;
int32_t opt_verify_later;

// A row's position is also its bit in opt_long_wide_mask, which long_wide relies on. Rows without
// a variable spell out a default, such as --read or --seq. The row of nulls at the end stops the
// search in long_wide and has to stay last.
const LongOptionSpec test_long_options[] = {
    {0, OPT_INT, nullptr, "--read", nullptr, "do read() requests"},
    {0, OPT_INT, &opt_write, "--write", nullptr, "do write() requests"},
    {0, OPT_INT, &opt_fdatasync, "--fdatasync", nullptr, "do write()+fdatasync() requests"},
    {0, OPT_INT, &opt_fdatasync_async, "--fdatasync-async", nullptr,
     "do write()+F_FLUSH_DATA requests"},
    {0, OPT_INT, &opt_fsync, "--fsync", nullptr, "do write()+fsync() requests"},
    {0, OPT_INT, nullptr, "--seq", nullptr, "sequential"},
    {0, OPT_INT, &opt_rand, "--rand", nullptr, "random"},
    {0, OPT_INT, nullptr, "--uncached", nullptr, "uncached"},
    {0, OPT_INT, &opt_cached, "--cached", nullptr, "cached"},
    {0, OPT_INT, nullptr, "--mbs", nullptr, "report results in MB/s"},
    {0, OPT_INT, &opt_iops, "--iops", nullptr,
     "report results in number of IO operations per second"},
    {0, OPT_INT, &opt_aio, "--aio", nullptr, "use asynchronous I/O"},
    {1, OPT_INT, &opt_aio_threads, "--aio-threaded", "NUM",
     "use multithreaded mode for asynchronous I/O with NUM threads"},
    {1, OPT_INT, &opt_wait_sec, "--wait", "SEC",
     "wait SEC seconds after test completion before exit the application"},
    {0, OPT_INT, &opt_mem_pressure, "--mem-pressure", nullptr,
     "switch to uncached mode under memory pressure"},
    {0, OPT_INT, &opt_dull, "--dull", nullptr,
     "disable VE tricks, plus skip flush && FADV_DONTNEED when start/repeat file read"},
    {1, OPT_INT, &opt_reqs, "--reqs", "NUM", "execute only first NUM reqs and exit"},
    {0, OPT_INT, &opt_lat, "--lat", nullptr,
     "record every request's latency, print percentiles after the result"},
    {0, OPT_INT, &opt_json, "--json", nullptr,
     "print the result as one JSON document on stdout (header to stderr)"},
    {0, OPT_INT, &opt_version_long, "--version", nullptr, "print the version on stdout and exit"},
    {1, OPT_STRING, &opt_engine, "--engine", "NAME",
     "run on the I/O engine NAME (--engine help lists them)"},
    {0, OPT_INT, &opt_no_write_through, "--no-write-through", nullptr,
     "uncached without write-through (O_DIRECT alone, no O_DSYNC)"},
    {1, OPT_STRING, &opt_preset, "--preset", "NAME",
     "run the table of tests NAME on one file (quick: sequential 1M Q8 and Q1, random 4K Q32 "
     "and Q1, read and write)"},
    {1, OPT_STRING, &opt_plot, "--plot", "FILE",
     "draw the run with gnuplot into FILE (.svg or .png); implies --lat"},
    {1, OPT_STRING, &opt_rwmix, "--rwmix", "PCT",
     "mix reads and writes: PCT percent of the requests read, the rest write (each request's "
     "direction drawn from the -r generator)"},
    {1, OPT_STRING, &opt_rate_iops, "--rate-iops", "N",
     "pace the run at N requests per second in all, each issued at its planned time (latency "
     "counts from then)"},
    {1, OPT_STRING, &opt_percentiles, "--percentiles", "LIST",
     "with --lat: the percentiles to print, e.g. 50,90,99,99.9 (default 50,90,99,99.9,99.99)"},
    {1, OPT_STRING, &opt_hist_csv, "--hist-csv", "FILE",
     "with --lat: write every latency histogram bucket as CSV to FILE (- for stdout)"},
    {1, OPT_INT, &opt_repeat, "--repeat", "N",
     "run the measured phase N times after one preparation, then a line of the rates' spread"},
    {1, OPT_INT, &opt_interval, "--interval", "MS",
     "record requests, bytes, rate (and latency with --lat) every MS milliseconds"},
    {0, OPT_INT, &opt_interval_workers, "--interval-workers", nullptr,
     "with --interval: also one row per worker for each interval"},
    {1, OPT_STRING, &opt_csv, "--csv", "FILE",
     "append the run's rows to the CSV table FILE (- for stdout, text lines to stderr)"},
    {1, OPT_STRING, &opt_label, "--label", "TEXT",
     "name the run TEXT in its --csv rows and --json"},
    {0, OPT_INT, &opt_verify, "--verify", nullptr,
     "stamp written blocks with offset and checksum, check blocks read (writes read back)"},
    {0, OPT_INT, &opt_verify_later, "--verify-later", nullptr,
     "with --verify: leave a write run's read-back to a later read run"},
    {0, 0, nullptr, nullptr, nullptr, nullptr},
};

void test_override_options(void) {
    opt_override(OPT_MASK_n, nullptr,
                 "use COUNT files for all threads (default 0 - use individual files for each "
                 "thread)");
    // The text is a format: the default depth is looked up in the platform's engine table, so the
    // help follows the engine that --aio would get.
    opt_override(OPT_MASK_q, nullptr,
                 "QUEUE length, affects the following tests:\n"
                 "\t\t--aio               - QUEUE represents AIO I/O queue length (default is "
                 "%d)\n"
                 "\t\t--fsync/--fdatasync - QUEUE represents number of writes between sync "
                 "(default 1)",
                 aio_engine_for(IO_TYPE_AIO, 0)->default_queue);
    opt_override(OPT_MASK_O, nullptr,
                 "initial file offset increment between threads (useful for RAID load spreading)");
    opt_override(OPT_MASK_f, "FILE ",
                 "file/disk name. If -n N option is set, then N filenames will be generated:\n"
                 "\t\t/tmp/xxx             -> /tmp/xxx, /tmp/xxx1, /tmp/xxx2 ...\n"
                 "\t\t/tmp/x%%x             -> /tmp/x1x, /tmp/x2x,  /tmp/x3x  ...\n"
                 "\t\t/tmp/x,/tmp/y,/tmp/z -> /tmp/x,   /tmp/y,    /tmp/z ...");
    opt_override(OPT_MASK_U, nullptr, "Remove all created files after test completion");
    opt_override(OPT_MASK_X, "BYTES ", "jump to EOF (i.e. do 'kick') after every BYTES written");
}

// Built afresh from the globals on each call, so a record taken earlier does not follow a later
// change to an option. Fields not set here stay zero.
RunOptions test_run_options(void) {
    RunOptions o = {};
    o.write = opt_write;
    o.fsync = opt_fsync;
    o.fdatasync = opt_fdatasync;
    o.fdatasync_async = opt_fdatasync_async;
    o.rand = opt_rand;
    o.iops = opt_iops;
    o.size = opt_size;
    o.queue = opt_queue;
    o.kick = opt_max_size;
    o.mix = opt_rwmix != nullptr;
    // This is -1 without --rwmix, so readers have to look at mix before using the percentage.
    o.mix_read_pct = (int32_t)test_rwmix_pct();
    o.rate_iops = test_rate_iops();
    return o;
}

// The decimal number of a text of digits alone, at most `most`; -1 for any
// other text (a sign, a unit, a fraction, nothing) or a larger number.
static int64_t plain_number(const char *text, int64_t most) {
    if (text == nullptr || *text == '\0') return -1;
    int64_t v = 0;
    for (const char *c = text; *c != '\0'; c++) {
        if (*c < '0' || *c > '9') return -1;
        v = v * 10 + (*c - '0');
        // Testing after every digit keeps v within the limit before the next multiplication, so a
        // long text cannot overflow as long as the limit is well below the 64-bit range. With a
        // limit of 100, "250" goes 2, 25, 250 and is refused at the last digit.
        if (v > most) return -1;
    }
    return v;
}

// The result -1 covers both a missing option and a malformed one; test_check_numbers tells them
// apart by looking at opt_rwmix first.
int64_t test_rwmix_pct(void) {
    return opt_rwmix != nullptr ? plain_number(opt_rwmix, 100) : -1;
}

// The result 0 means an unpaced run. A malformed text and a typed 0 also end up as 0, which is why
// test_check_numbers refuses 0 whenever the option was given.
uint64_t test_rate_iops(void) {
    int64_t n = opt_rate_iops != nullptr ? plain_number(opt_rate_iops, TEST_RATE_IOPS_MAX) : 0;
    return n > 0 ? (uint64_t)n : 0;
}

uint64_t default_block_size(void) {
    RunOptions o = test_run_options();
    return run_default_block(&o);
}

// The larger of the two thread options counts, and 0 in both means one thread. A count above
// INT32_MAX comes back negative: 3000000000 is returned as -1294967296. test_check_counts casts it
// back to the exact number and refuses it, so other callers can take the result as positive only
// after that check.
int32_t test_worker_count(void) {
    uint32_t n =
        (uint32_t)opt_procs > (uint32_t)opt_threads ? (uint32_t)opt_procs : (uint32_t)opt_threads;
    return n != 0 ? (int32_t)n : 1;
}

static long long threads_most(void) {
    int64_t threads = os_threads_max();
    // Capped because thread counts are handed around as 32-bit signed numbers, so a larger system
    // limit could not be used anyway.
    return (long long)(threads < INT32_MAX ? threads : INT32_MAX);
}

// The 32-bit numbers besides the thread and file counts: a letter row (mask)
// or a long one (name), as the refusal names it.
struct NumberRow {
    // Read only when long_name is null; rows for long options leave it 0.
    uint64_t mask;
    const char *long_name;
    const char *option;
    const char *what;
};

// The refusal loop looks at these rows alone, so a new 32-bit option needs a row here. A long name
// has to match its spelling in test_long_options exactly, because long_wide answers false for a
// name it does not find.
static const NumberRow kNumberRows[] = {
    {OPT_MASK_t, nullptr, "-t SEC", "the test time"},
    {OPT_MASK_T, nullptr, "-T SEC", "the warm-up time"},
    {OPT_MASK_q, nullptr, "-q QUEUE", "the queue length"},
    {OPT_MASK_i, nullptr, "-i VAL", "the operation type"},
    {OPT_MASK_X, nullptr, "-X BYTES", "the kick interval"},
    {OPT_MASK_Y, nullptr, "-Y VAL", "the data pattern"},
    {OPT_MASK_Z, nullptr, "-Z LVL", "the compression level"},
    {OPT_MASK_z, nullptr, "-z VAL", "the compression strategy"},
    {0, "--aio-threaded", "--aio-threaded NUM", "the thread count"},
    {0, "--wait", "--wait SEC", "the wait"},
    {0, "--reqs", "--reqs NUM", "the request count"},
    {0, "--repeat", "--repeat N", "the repetition count"},
    {0, "--interval", "--interval MS", "the interval"},
};

// Whether the parser marked this long option's number as beyond 32 bits.
static bool long_wide(const char *name) {
    // The index found is the bit to test: --aio-threaded is at index 12, so bit 12 tells whether
    // its number was too wide. The bound of 64 keeps the shift within a 64-bit mask.
    for (int i = 0; i < 64 && test_long_options[i].name != nullptr; i++)
        if (std::strcmp(test_long_options[i].name, name) == 0)
            return ((opt_long_wide_mask >> i) & 1) != 0;
    return false;
}

// The width tests come before the range tests because the stored value of a wide number is no
// longer the one typed, and judging its sign or size would judge the wrong number.
void test_check_numbers(void) {
    // A number beyond 32 bits keeps only its low bits, which could pass for a
    // small one (4294967298 threads would run 2, -t 4294967297 one second).
    if ((opt_wide_mask & (OPT_MASK_p | OPT_MASK_P)) != 0)
        opt_usage(test_long_options,
                  "-p/-P: the thread count does not fit in 32 bits; at most %lld threads can run "
                  "on this system\n",
                  threads_most());
    if ((opt_wide_mask & OPT_MASK_n) != 0)
        opt_usage(test_long_options, "-n COUNT: the file count does not fit in 32 bits\n");
    for (const NumberRow &row : kNumberRows) {
        bool wide =
            row.long_name != nullptr ? long_wide(row.long_name) : (opt_wide_mask & row.mask) != 0;
        if (wide)
            opt_usage(test_long_options, "%s: %s does not fit in 32 bits\n", row.option, row.what);
    }
    // Loops are counted in 32 bits by the runner.
    if (opt_loops > INT32_MAX)
        opt_usage(test_long_options, "-l LOOPS: the loop count does not fit in 32 bits\n");

    // Negative limits would end the run before its first request, and report
    // a rate of 0 with status 0. (-t -1 is the default time; -p and -P are
    // raised to 1.)
    if (opt_time < 0)
        opt_usage(test_long_options, "-t SEC: %d seconds: SEC is 0 (no time limit) or more\n",
                  opt_time);
    if (opt_loops < 0)
        opt_usage(test_long_options, "-l LOOPS: %lld loops: LOOPS is 0 (a timed run) or more\n",
                  (long long)opt_loops);
    if (opt_reqs < 0)
        opt_usage(test_long_options,
                  "--reqs NUM: %d requests: NUM is 0 (no request limit) or more\n", opt_reqs);
    if (opt_queue < 0)
        opt_usage(test_long_options, "-q QUEUE: %d: QUEUE is 0 (the default) or more\n", opt_queue);
    // Both ends are accepted: 0 gives writes alone and 100 reads alone. Texts such as "50%", "-5"
    // or "101" convert to -1 and are refused.
    if (opt_rwmix != nullptr && test_rwmix_pct() < 0)
        opt_usage(test_long_options,
                  "--rwmix PCT: '%s': PCT is the percent of requests that read, a whole number "
                  "from 0 to 100\n",
                  opt_rwmix);
    if (opt_rate_iops != nullptr && test_rate_iops() == 0)
        opt_usage(test_long_options,
                  "--rate-iops N: '%s': N is the requests per second of the whole run, a whole "
                  "number from 1 to %lld\n",
                  opt_rate_iops, (long long)TEST_RATE_IOPS_MAX);
    if (opt_repeat < 0)
        opt_usage(test_long_options, "--repeat N: %d runs: N is 1 or more (0: run once)\n",
                  opt_repeat);
    // The latency and output options are checked as part of the numbers, so this call may also
    // replace test_lat_points.
    test_check_latency_outputs();
}

// Besides checking, this stores the parsed percentiles in test_lat_points. The list is parsed
// before --lat is asked for, so a malformed list is reported first even when --lat is missing too.
void test_check_latency_outputs(void) {
    // On failure the parser leaves this at the rejected entry. The message prints up to the next
    // comma: from "abc,99" it shows 3 characters, abc.
    const char *bad = nullptr;
    if (opt_percentiles != nullptr &&
        lat_points_parse(opt_percentiles, &test_lat_points, &bad) != 0)
        opt_usage(test_long_options,
                  "--percentiles LIST: '%.*s' is not a percentile: LIST is up to %d numbers above "
                  "0 and at most 100, separated by commas (e.g. 50,90,99,99.9)\n",
                  (int)std::strcspn(bad, ","), bad, (int)LAT_POINTS_MAX);
    if (!opt_lat && opt_percentiles != nullptr)
        opt_usage(test_long_options, "--percentiles LIST: the latency percentiles need --lat\n");
    if (!opt_lat && opt_hist_csv != nullptr)
        opt_usage(test_long_options, "--hist-csv FILE: the latency histograms need --lat\n");
    // The JSON document has to be the only thing on standard output to stay parseable, so "-" is
    // refused here, and for --csv below, when --json is given.
    if (opt_json && opt_hist_csv != nullptr && std::strcmp(opt_hist_csv, "-") == 0)
        opt_usage(test_long_options,
                  "--hist-csv -: with --json standard output carries the document alone\n");
    if (opt_interval < 0)
        opt_usage(test_long_options, "--interval MS: %d: MS is 0 (no intervals) or more\n",
                  opt_interval);
    // Negative intervals have ended the process above, so 0 is the one value left that means no
    // intervals.
    if (opt_interval_workers && opt_interval == 0)
        opt_usage(test_long_options, "--interval-workers: give --interval MS as well\n");
    if (opt_csv != nullptr && opt_csv[0] == '\0')
        opt_usage(test_long_options, "--csv FILE: the file name is empty (- for stdout)\n");
    if (opt_json && opt_csv != nullptr && std::strcmp(opt_csv, "-") == 0)
        opt_usage(test_long_options,
                  "--csv -: standard output carries the --json document; name a file\n");
}

void test_check_counts(void) {
    uint32_t workers = (uint32_t)test_worker_count();  // exact, also above INT32_MAX
    int64_t threads = os_threads_max();
    long long most = threads_most();
    // Past this test the count fits a signed 32-bit number, which the %d conversions in
    // print_testcase depend on.
    if (workers > (uint32_t)INT32_MAX || (int64_t)workers > threads)
        opt_usage(test_long_options, "-p/-P: %u threads cannot run on this system (at most %lld)\n",
                  workers, most);
    // The sign is tested before the cast: -1 read as unsigned is 4294967295 and would pass as
    // enough files for any number of threads. With 4 threads, -n 0 and -n 4 pass and -n 3 is
    // refused.
    if (opt_count != 0 && (opt_count < 0 || (uint32_t)opt_count < workers))
        opt_usage(test_long_options,
                  "-n COUNT: %d files for %u threads: COUNT is 0 (one file per thread) or at least "
                  "%u, the number of threads\n",
                  opt_count, workers, workers);
    // Every file stays open for the whole run (twice with --mem-pressure),
    // beside a few descriptors of the process's own.
    int64_t files = opt_count != 0 ? (int64_t)opt_count : (int64_t)workers;
    // Computed in 64 bits so that doubling a large file count cannot overflow. For 1000 files this
    // gives 1016 descriptors, or 2016 with --mem-pressure.
    int64_t needed = files * (opt_mem_pressure ? 2 : 1) + 16;
    int64_t open_max = os_open_files_max();
    if (needed > open_max)
        opt_usage(test_long_options,
                  "%lld files cannot be open at once: the open-file limit is %lld descriptors\n",
                  (long long)files, (long long)open_max);
}

void test_check_block(void) {
    // Each request is one read or write call: a larger block would be cut
    // short by the system (past 32 bits, cut down to its low bits) and still
    // counted whole.
    uint64_t most = os_io_max_transfer();
    // Compared as unsigned, a negative size turns into a huge one and meets the same upper limit.
    // A size of 0, which leaves the block size to the default, passes.
    if ((uint64_t)opt_size > most)
        opt_usage(test_long_options,
                  "-s BYTES: a block of %llu bytes is more than one read or write moves; at most "
                  "%llu bytes on this system\n",
                  (unsigned long long)(uint64_t)opt_size, (unsigned long long)most);
}

void test_check_cache(void) {
    if (opt_no_write_through && opt_cached)
        opt_usage(test_long_options,
                  "--no-write-through leaves write-through out of uncached transfers: --cached "
                  "does not take it\n");
}

// The numbers go first, so that the later checks work on values that are known to be what the user
// typed.
void test_check_options(void) {
    test_check_numbers();
    test_check_cache();
    preset_check();
}

// The cache word of the testcase line.
static const char *cache_word(void) {
    // test_check_cache refuses both options together, so the order of these tests does not hide
    // one. test_feature_cache_word may still replace the word with "cached" for mapped types and
    // compressed streams.
    if (opt_cached) return "cached";
    return opt_no_write_through ? "uncached without write-through" : "uncached";
}

// Prints one of three forms: a preset describes itself, a replay names its recording, and other
// runs give order, direction and block size. The engine choice has to be settled before, because
// it can change the operation type that the feature text is taken from.
void print_testcase(void) {
    if (opt_preset != nullptr) {
        preset_print_testcase(cache_word());
        return;
    }
    int32_t files = opt_count != 0 ? opt_count : test_worker_count();
    // Each factor is 1/1024, so the two turn bytes into binary megabytes: 1073741824 bytes print
    // as 1024.00.
    double megabytes = (double)(uint64_t)opt_limit * 0.0009765625 * 0.0009765625;
    int is_dir = opt_file != nullptr && os_file_is_dir(opt_file) == 1;
    const char *where = is_dir ? "under" : "named";
    // Passing a null pointer to %s is undefined, so a text stands in for a missing file name.
    const char *name = opt_file != nullptr ? opt_file : "(null)";
    // A replay creates nothing and spans what was recorded, not the -u range.
    if (opt_replay != nullptr)
        std::printf("Testcase:    open %d existing file(s) %s %s, start %d thread(s) and do\n",
                    files, where, name, test_worker_count());
    else
        std::printf(
            "Testcase:    create/open %d file(s) of total size %.2f MB %s %s, start %d "
            "thread(s) and do\n",
            files, megabytes, where, name, test_worker_count());

    // One flush is named even if several options are set: fdatasync goes before the asynchronous
    // flush, and that before fsync.
    const char *flush = "";
    if (opt_fdatasync)
        flush = " + fdatasync";
    else if (opt_fdatasync_async)
        flush = " + fcntl(F_FLUSH_DATA)";
    else if (opt_fsync)
        flush = " + fsync";

    // -q has two meanings. With a flush it is the number of writes between syncs, so -q 8 gives
    // "after every 8 writes" and 0 or 1 "after every write". Without one it is the queue length,
    // and 0 prints nothing.
    char queue[256] = "";
    if (flush[0] != '\0') {
        if ((uint32_t)opt_queue > 1)
            std::snprintf(queue, sizeof(queue), " after every %d writes", opt_queue);
        else
            std::snprintf(queue, sizeof(queue), " after every write");
    } else if (opt_queue != 0) {
        std::snprintf(queue, sizeof(queue), " with constant queue len %d", opt_queue);
    }

    RunOptions o = test_run_options();
    const char *cache = test_feature_cache_word(cache_word());
    // A long recording name is cut to this size in the printed line only; the option itself keeps
    // the whole path.
    char feature[512];
    test_feature_text(feature, sizeof(feature));
    char pace[64] = "";
    if (o.rate_iops != 0)
        std::snprintf(pace, sizeof(pace), ", paced at %llu requests/s",
                      (unsigned long long)o.rate_iops);
    if (opt_replay != nullptr) {
        // The pieces bring their own leading space or comma, so the format puts nothing between
        // them and an empty piece leaves no gap.
        std::printf("             %s%s%s%s%s\n", cache, feature, flush, queue, pace);
        return;
    }
    char direction[64];
    if (o.mix)
        std::snprintf(direction, sizeof(direction), "mixed %d%% read/%d%% write", o.mix_read_pct,
                      100 - o.mix_read_pct);
    else
        std::snprintf(direction, sizeof(direction), "%s", run_is_write(&o) ? "write" : "read");
    // The block size is shown in whole KiB, so 4096 prints as 4KB. With --write --fsync -q 8 and
    // that size the line reads "uncached sequential write by 4KB blocks + fsync after every 8
    // writes".
    std::printf("             %s %s %s by %dKB blocks%s%s%s%s\n", cache,
                opt_rand ? "random" : "sequential", direction,
                (int32_t)(default_block_size() >> 10), feature, flush, queue, pace);
}
