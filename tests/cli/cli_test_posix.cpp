// The real binary as a child: the usage text, the run header of -a, every
// command-line failure and the fatal exits, compared byte for byte.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/scratch.h"

namespace {

const std::string kProg = DP_BINARY;
const std::string kBanner = "diskpulse 1.6.0: disk and file I/O benchmark\n";

std::string usage_text() {
    return "Usage:\n"
           " " +
           kProg +
           " "
           "[ -V -v -a -f FILE -p NUM -P NUM -l LOOPS -t SEC -T SEC -s BYTES -K TYPE -n COUNT -u "
           "BYTES -O OFFSET -w -S -X BYTES -b MASK -R FILE -Y VAL -G -z VAL -Z LVL -U -q QUEUE -H "
           "-i VAL -r SEED ]\n"
           " -V       : show version\n"
           " -v       : verbosity (-v,-vv,)\n"
           " -a       : print about\n"
           " -f FILE  : file/disk name. If -n N option is set, then N filenames will be "
           "generated:\n\t\t/tmp/xxx             -> /tmp/xxx, /tmp/xxx1, /tmp/xxx2 "
           "...\n\t\t/tmp/x%x             -> /tmp/x1x, /tmp/x2x,  /tmp/x3x  "
           "...\n\t\t/tmp/x,/tmp/y,/tmp/z -> /tmp/x,   /tmp/y,    /tmp/z ...\n"
           " -p NUM   : process count\n"
           " -P NUM   : threads count\n"
           " -l LOOPS : test loops\n"
           " -t SEC   : test time (sec)\n"
           " -T SEC   : warmup time (sec)\n"
           " -s BYTES : size (bytes) (special MmKkGg suffixes supported)\n"
           " -K TYPE  : destination I/O type\n"
           " -n COUNT : use COUNT files for all threads (default 0 - use individual files for each "
           "thread)\n"
           " -u BYTES : limit of disk/file range to be read/written\n"
           " -O OFFSET : initial file offset increment between threads (useful for RAID load "
           "spreading)\n"
           " -w       : wide output (used by Harrow)\n"
           " -S       : do not do sync\n"
           " -X BYTES : jump to EOF (i.e. do 'kick') after every BYTES written\n"
           " -b MASK  : bind test to CPUs\n"
           " -R FILE  : replay I/O requests from FILE, where FILE contains output of\n\t\tstrace "
           "-s 0 -f -p $PID | grep '$FD, '\n\t\tNOTE: file contents will be protected, but it "
           "require time and RAM\n"
           " -Y VAL   : data buffer pattern:\n\t\t0 - random (default)\n\t\t1 - all zeroes\n\t\t2 "
           "- all ones (1111...)\n\t\t3 - put 'dataXXX' str in the start of each sector\n\t\t4 - "
           "50% random, 50% ones (111..)\n\t\t5 - first sector is zeroed, others have "
           "dataXXX\n\t\t6 - first page is zeroed, others have dataXXX\n\n"
           " -G       : merge requests\n"
           " -z VAL   : zip compr. strategy\n"
           " -Z LVL   : compress with level\n"
           " -U       : Remove all created files after test completion\n"
           " -q QUEUE : QUEUE length, affects the following tests:\n\t\t--aio               - "
           "QUEUE represents AIO I/O queue length (default is 32)\n\t\t--fsync/--fdatasync - QUEUE "
           "represents number of writes between sync (default 1)\n"
           " -H       : enable read-ahead\n"
           " -i VAL   : choose I/O operation type:\n\t\t0 - pread/pwrite (default)\n\t\t1 - "
           "read/write\n\t\t2 - aio_read/aio_write\n\t\t3 - writev/readv\n\t\t4 - mmap by chunks "
           "(-s SIZE bytes)\n\t\t5 - mmap +madv(MADV_SEQUENTIAL)\n\t\t6 - mmap "
           "+madv(MADV_RANDOM)\n\t\t7 - mmap +madv(MADV_SEQUENTIAL) +madv(MADV_DONTNEED)\n\t\t8 - "
           "pread +madv(MADV_DONTNEED)\n\n"
           " -r SEED  : initialize random number generator by SEED\n"
           "   --read              : do read() requests\n"
           "   --write             : do write() requests\n"
           "   --fdatasync         : do write()+fdatasync() requests\n"
           "   --fdatasync-async   : do write()+F_FLUSH_DATA requests\n"
           "   --fsync             : do write()+fsync() requests\n"
           "   --seq               : sequential\n"
           "   --rand              : random\n"
           "   --uncached          : uncached\n"
           "   --cached            : cached\n"
           "   --mbs               : report results in MB/s\n"
           "   --iops              : report results in number of IO operations per second\n"
           "   --aio               : use asynchronous I/O\n"
           "   --aio-threaded NUM  : use multithreaded mode for asynchronous I/O with NUM threads\n"
           "   --wait SEC          : wait SEC seconds after test completion before exit the "
           "application\n"
           "   --mem-pressure      : switch to uncached mode under memory pressure\n"
           "   --dull              : disable VE tricks, plus skip flush && FADV_DONTNEED when "
           "start/repeat file read\n"
           "   --reqs NUM          : execute only first NUM reqs and exit\n"
           "   --lat               : record every request's latency, print percentiles after the "
           "result\n"
           "   --json              : print the result as one JSON document on stdout (header to "
           "stderr)\n"
           "   --version           : print the version on stdout and exit\n"
           "   --engine NAME       : run on the I/O engine NAME (--engine help lists them)\n"
           "   --no-write-through  : uncached without write-through (O_DIRECT alone, no O_DSYNC)\n"
           "   --preset NAME       : run the table of tests NAME on one file (quick: sequential 1M "
           "Q8 and Q1, random 4K Q32 and Q1, read and write)\n"
           "   --plot FILE         : draw the run with gnuplot into FILE (.svg or .png); implies "
           "--lat\n"
           "   --rwmix PCT         : mix reads and writes: PCT percent of the requests read, the "
           "rest write (each request's direction drawn from the -r generator)\n"
           "   --rate-iops N       : pace the run at N requests per second in all, each issued at "
           "its planned time (latency counts from then)\n"
           "   --percentiles LIST  : with --lat: the percentiles to print, e.g. 50,90,99,99.9 "
           "(default 50,90,99,99.9,99.99)\n"
           "   --hist-csv FILE     : with --lat: write every latency histogram bucket as CSV to "
           "FILE (- for stdout)\n"
           "   --repeat N          : run the measured phase N times after one preparation, then "
           "a line of the rates' spread\n"
           "   --interval MS       : record requests, bytes, rate (and latency with --lat) every "
           "MS milliseconds\n"
           "   --interval-workers  : with --interval: also one row per worker for each interval\n"
           "   --csv FILE          : append the run's rows to the CSV table FILE (- for stdout, "
           "text lines to stderr)\n"
           "   --label TEXT        : name the run TEXT in its --csv rows and --json\n"
           "   --verify            : stamp written blocks with offset and checksum, check blocks "
           "read (writes read back)\n"
           "   --verify-later      : with --verify: leave a write run's read-back to a later read "
           "run\n";
}

// Runs program with args (argv[0] is program) in cwd (null: the current one).
ChildRun run_child(const std::string &program, const std::vector<std::string> &args,
                   const char *cwd = nullptr) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return child_run(argv, "", cwd);
}

struct Expect {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

void check(const Expect &e, const char *cwd = nullptr) {
    std::string shown;
    for (auto &a : e.args) shown += a + " ";
    ChildRun r = run_child(kProg, e.args, cwd);
    EXPECT_EQ(r.out, e.out) << "args: " << shown;
    EXPECT_EQ(r.err, e.err) << "args: " << shown;
    EXPECT_EQ(r.status, e.status) << "args: " << shown;
}

// The header lines that every -a run prints before the testcase lines.
std::string header(const std::string &cmdline, const std::string &counts,
                   const std::string &length) {
    return kBanner + "Title:       diskpulse\n" + "Cmdline:     " + cmdline + "\n" +
           "Version:     1.6.0\n" + counts + length;
}

const std::string kTenSec = "Time:        10 sec\nWarmup:      0 sec\n";

// The testcase lines of --preset quick's eight tests.
std::string quick_lines(const std::string &cache) {
    const char *tests[] = {
        "sequential read by 1024KB blocks with constant queue len 8",
        "sequential write by 1024KB blocks with constant queue len 8",
        "sequential read by 1024KB blocks",
        "sequential write by 1024KB blocks",
        "random read by 4KB blocks with constant queue len 32",
        "random write by 4KB blocks with constant queue len 32",
        "random read by 4KB blocks",
        "random write by 4KB blocks",
    };
    std::string s;
    for (const char *t : tests) s += "             " + cache + " " + t + "\n";
    return s;
}

}  // namespace

TEST(Cli, HelpPrintsUsageAndExitsOne) {
    check({{"--help"}, kBanner + "Options:\n", usage_text(), 1});
}

// Every way the command line can fail, with its messages and status.
TEST(Cli, CommandLineFailures) {
    const std::string p = kProg;
    const std::string usage_out = kBanner + "Options:\n";
    const std::vector<Expect> cases = {
        // a letter the test does not offer, alone in its argument
        {{"-k", "1"},
         usage_out,
         p + ": illegal option -- k\nUnknown option: -k\n" + usage_text(),
         1},
        // a withdrawn default
        {{"-L", "5"},
         usage_out,
         p + ": illegal option -- L\nUnknown option: -L\n" + usage_text(),
         1},
        // not offered and not last in its group: names the argument before the scan
        {{"-kv"},
         usage_out,
         p + ": illegal option -- k\nUnknown option: " + p + "\n" + usage_text(),
         1},
        {{"-v", "-dx"},
         usage_out,
         p + ": illegal option -- d\nUnknown option: -v\n" + usage_text(),
         1},
        // required argument missing at the end
        {{"-t"},
         usage_out,
         p + ": option requires an argument -- t\nUnknown option: -t\n" + usage_text(),
         1},
        {{"--bogus"}, usage_out, "Unknown option: --bogus\n" + usage_text(), 1},
        {{"--"}, usage_out, "Unknown option: --\n" + usage_text(), 1},
        {{"--wait=5"}, usage_out, "Unknown option: --wait=5\n" + usage_text(), 1},
        {{"--READ"}, usage_out, "Unknown option: --READ\n" + usage_text(), 1},
        {{"--iops", "--wait"},
         usage_out,
         "Option: '--wait' requires an argument\n" + usage_text(),
         1},
        {{"--reqs"}, usage_out, "Option: '--reqs' requires an argument\n" + usage_text(), 1},
        // leftover operands and a lone dash
        {{"-f", "x", "operand"}, usage_out, usage_text(), 1},
        {{"-"}, usage_out, usage_text(), 1},
        {{"-v", "-", "-f", "x"}, usage_out, usage_text(), 1},
        // intervals and the CSV table asked for in ways that cannot be met
        {{"-f", "x", "--interval", "-5"},
         usage_out,
         "--interval MS: -5: MS is 0 (no intervals) or more\n" + usage_text(),
         1},
        {{"-f", "x", "--interval-workers"},
         usage_out,
         "--interval-workers: give --interval MS as well\n" + usage_text(),
         1},
        {{"-f", "x", "--csv", ""},
         usage_out,
         "--csv FILE: the file name is empty (- for stdout)\n" + usage_text(),
         1},
        // an engine this build does not have, or one the other options contradict
        {{"-f", "x", "--engine", "nosuch"},
         usage_out,
         "--engine nosuch: no such engine here (--engine help lists them)\n" + usage_text(),
         1},
        {{"-f", "x", "--engine", "sync", "--aio"},
         usage_out,
         "--engine sync does not take --aio\n" + usage_text(),
         1},
        {{"-f", "x", "--engine", "mmap", "--aio-threaded", "2"},
         usage_out,
         "--engine mmap does not take --aio-threaded\n" + usage_text(),
         1},
        {{"-f", "x", "--engine", "threads", "-i", "5"},
         usage_out,
         "--engine threads does not take -i 5\n" + usage_text(),
         1},
        // A number that names no type runs as -i 1, and is still named as given.
        {{"-f", "x", "--engine", "mmap", "-i", "12"},
         usage_out,
         "--engine mmap does not take -i 12\n" + usage_text(),
         1},
        {{"--engine"}, usage_out, "Option: '--engine' requires an argument\n" + usage_text(), 1},
        // cached transfers have no write-through to leave out
        {{"-f", "x", "--cached", "--no-write-through"},
         usage_out,
         "--no-write-through leaves write-through out of uncached transfers: --cached does not "
         "take it\n" +
             usage_text(),
         1},
    };
    for (const auto &e : cases) check(e);
}

// A preset sets direction, order, block, queue and engine of its tests: the
// options that would set them too, and what it cannot run, are refused
// before any file is touched, by -a as by a run.
TEST(Cli, PresetRefusesWhatItSetsItself) {
    ScratchDir dir;
    const std::string f = dir.path + "/never";
    const std::string usage_out = kBanner + "Options:\n";
    const struct {
        std::vector<std::string> extra;
        std::string message;
    } cases[] = {
        {{"--preset", "slow"}, "--preset slow: no such preset (quick is the one there is)\n"},
        {{"--preset", "quick", "--write"},
         "--preset quick reads and writes in turn: --write does not apply\n"},
        {{"--preset", "quick", "--fsync"},
         "--preset quick writes without flushes: --fsync does not apply\n"},
        {{"--preset", "quick", "--rand"},
         "--preset quick sets the order of each test: --rand does not apply\n"},
        {{"--preset", "quick", "-s", "64k"},
         "--preset quick sets the block size of each test: -s does not apply\n"},
        {{"--preset", "quick", "--aio", "-q", "4"},
         "--preset quick sets the queue depth of each test: -q does not apply\n"},
        {{"--preset", "quick", "--cached"},
         "--preset quick measures uncached transfers: --cached does not apply\n"},
        {{"--preset", "quick", "--reqs", "10"},
         "--preset quick runs each test for its time (-t): --reqs does not apply\n"},
        {{"--preset", "quick", "-P", "2"},
         "--preset quick runs one thread: -p/-P does not apply\n"},
        {{"--preset", "quick", "-i", "4"},
         "--preset quick transfers positioned or queued blocks: -i does not apply\n"},
        {{"--preset", "quick", "-t", "0"},
         "--preset quick runs each test for its time: -t 0 would never end the first\n"},
        {{"--preset", "quick", "-u", "4M"},
         "--preset quick needs a range (-u) of at least 8 MiB, one 1 MiB block for each request "
         "its deepest sequential test keeps in flight\n"},
        {{"--preset", "quick", "--engine", "threads"},
         "--preset quick keeps its deep queues on a kernel queue: --engine threads is not one\n"},
    };
    for (const auto &c : cases) {
        for (bool about : {false, true}) {
            std::vector<std::string> args = {"-f", f};
            if (about) args.push_back("-a");
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            check({args, usage_out, c.message + usage_text(), 1});
        }
    }
    EXPECT_FALSE(std::filesystem::exists(f));
}

TEST(Cli, VersionGoesToStderrWithStatusZero) {
    check({{"-V"}, kBanner, "Test version: 1.6.0\n", 0});
    // -a wins over -V
    check({{"-V", "-a"},
           header("-V -a ", "", kTenSec) +
               "Testcase:    create/open 1 file(s) of total size 2048.00 MB named (null), start 1 "
               "thread(s) and do\n"
               "             uncached sequential read by 16384KB blocks\n",
           "",
           0});
}

// --version and --json act before the parse (the version line, the banner's
// stream), but only where the parse would take them as options: not as the
// argument of an option before them, and not after the options have ended.
TEST(Cli, EarlyLongOptionsCountOnlyWhereAnOptionStands) {
    ScratchDir dir;
    const std::string version = "diskpulse 1.6.0\n";
    const std::string usage_out = kBanner + "Options:\n";
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string out;  // standard output begins with this
        std::string err;  // standard error begins with this
    } rows[] = {
        {{"--version"}, 0, version, ""},
        {{"-v", "--version", "-a"}, 0, version, ""},
        {{"--reqs", "5", "--version"}, 0, version, ""},
        {{"-f", "x", "--version"}, 0, version, ""},
        // the argument of an option: a file or a number named like an option
        {{"-f", "--version", "-a"},
         0,
         header("-f --version -a ", "", kTenSec) +
             "Testcase:    create/open 1 file(s) of total size 2048.00 MB named --version",
         ""},
        {{"-vf--version", "-a"}, 0, kBanner, ""},
        // (a numeric option refuses such a value, as no number)
        {{"--wait", "--version", "-a"}, 1, kBanner, "--wait SEC: '--version' is not a number\n"},
        {{"-f", "--json", "-a"}, 0, kBanner, ""},
        {{"--reqs", "--json", "-a"}, 1, kBanner, "--reqs NUM: '--json' is not a number\n"},
        {{"--json", "-a"}, 0, "", kBanner},
        {{"-a", "-v", "--json"}, 0, "", kBanner},
        // after the options have ended the parse refuses the command line
        {{"--", "--version"}, 1, usage_out, "Unknown option: --\n"},
        {{"-f", "x", "operand", "--version"}, 1, usage_out, usage_text()},
        {{"-", "--json"}, 1, usage_out, usage_text()},
    };
    for (const Row &r : rows) {
        std::string shown;
        for (const auto &a : r.args) shown += a + " ";
        SCOPED_TRACE(shown);
        ChildRun c = run_child(kProg, r.args, dir.path.c_str());
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.out.substr(0, r.out.size()), r.out);
        EXPECT_EQ(c.err.substr(0, r.err.size()), r.err);
        if (r.out == version) {  // the version line alone
            EXPECT_EQ(c.out, version);
            EXPECT_EQ(c.err, "");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/--version"));
}

TEST(Cli, LimitBelowSizeIsFatalBeforeAnyFileIsTouched) {
    ScratchDir dir;
    std::string file = dir.path + "/data";
    check({{"-f", file, "-u", "1M", "-s", "2M"},
           kBanner,
           "*limit* (1048576) can't be less then *size* (2097152)\n\n",
           2});
    EXPECT_FALSE(std::filesystem::exists(file));
    // compared unsigned: a size of -1 is the largest size there is
    check({{"-f", file, "-u", "1M", "-s", "-1"},
           kBanner,
           "*limit* (1048576) can't be less then *size* (-1)\n\n",
           2});
    EXPECT_FALSE(std::filesystem::exists(file));
    // an overflowing number saturates and leaves no system error behind
    check({{"-f", file, "-u", "1M", "-s", "99999999999999999999"},
           kBanner,
           "*limit* (1048576) can't be less then *size* (-1)\n\n",
           2});
}

// Thread and file counts that no run could meet are usage errors that say
// what is allowed, refused at once and before any file is touched.
TEST(Cli, CountsThatCannotBeMetAreUsageErrors) {
    ScratchDir dir;
    std::string file = dir.path + "/data";
    struct rlimit nofile {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &nofile), 0);
    const std::string too_many_files = std::to_string(nofile.rlim_cur + 1);
    struct Row {
        std::vector<std::string> args;
        std::string message;  // the first line on standard error, or its start
    } rows[] = {
        {{"-n", "1", "-P", "2"},
         "-n COUNT: 1 files for 2 threads: COUNT is 0 (one file per thread) or at least 2, the "
         "number of threads\n"},
        {{"-n", "3", "-p", "4"},
         "-n COUNT: 3 files for 4 threads: COUNT is 0 (one file per thread) or at least 4, the "
         "number of threads\n"},
        {{"-n", "-2"},
         "-n COUNT: -2 files for 1 threads: COUNT is 0 (one file per thread) or at least 1, the "
         "number of threads\n"},
        {{"-P", "2000000000"}, "-p/-P: 2000000000 threads cannot run on this system (at most "},
        {{"-p", "2147483647"}, "-p/-P: 2147483647 threads cannot run on this system (at most "},
        // Counts beyond 32 bits, whose low bits alone would pass for 1 to 2 threads or files.
        {{"-P", "4000000000"}, "-p/-P: the thread count does not fit in 32 bits; at most "},
        {{"-p", "4294967298"}, "-p/-P: the thread count does not fit in 32 bits; at most "},
        {{"-P", "4G"}, "-p/-P: the thread count does not fit in 32 bits; at most "},
        {{"-P", "99999999999999999999"}, "-p/-P: the thread count does not fit in 32 bits; at "},
        // 2^34 G is 2^64: the shift would leave 0, taken as 1 thread.
        {{"-P", "17179869184G"}, "-p/-P: the thread count does not fit in 32 bits; at most "},
        {{"-n", "4294967298"}, "-n COUNT: the file count does not fit in 32 bits\n"},
        {{"-n", too_many_files},
         too_many_files + " files cannot be open at once: the open-file limit is " +
             std::to_string(nofile.rlim_cur) + " descriptors\n"},
    };
    for (const Row &r : rows) {
        std::vector<std::string> args = {"-f", file, "-u", "1M", "-s", "4k", "-t", "1"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        SCOPED_TRACE(r.args[0] + " " + r.args[1]);
        auto start = std::chrono::steady_clock::now();
        ChildRun c = run_child(kProg, args);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(c.status, 1);
        EXPECT_EQ(c.out, kBanner + "Options:\n");
        EXPECT_EQ(c.err.rfind(r.message, 0), 0u) << c.err.substr(0, 200);
        EXPECT_EQ(c.err.substr(c.err.find('\n') + 1), usage_text());
        EXPECT_LT(seconds, 5.0) << "refused before any per-thread state is made";
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

// Every number either fits its option or is refused at once, as the thread
// counts are: a number beyond 32 bits would run with its low bits (--reqs
// 4294967297 ran 1 request, -t 4294967297 one second), a negative limit ended
// the run before its first request with status 0 and a rate of 0, and a value
// without a number counted as 0 (-t abc ran for ever). -a refuses them too.
TEST(Cli, NumbersThatDoNotFitOrLimitNothingAreUsageErrors) {
    ScratchDir dir;
    std::string file = dir.path + "/data";
    const std::string wide = " does not fit in 32 bits\n";
    struct Row {
        std::vector<std::string> args;
        std::string message;  // the first line on standard error, or its start
    } rows[] = {
        // beyond 32 bits
        {{"--reqs", "4294967297"}, "--reqs NUM: the request count" + wide},
        {{"--reqs", "4294967296"}, "--reqs NUM: the request count" + wide},
        {{"-t", "4294967297"}, "-t SEC: the test time" + wide},
        {{"-t", "2147483648"}, "-t SEC: the test time" + wide},
        {{"-T", "4294967297"}, "-T SEC: the warm-up time" + wide},
        {{"--fsync", "-q", "4294967297"}, "-q QUEUE: the queue length" + wide},
        {{"-i", "4294967297"}, "-i VAL: the operation type" + wide},
        {{"--write", "-X", "4294967297"}, "-X BYTES: the kick interval" + wide},
        {{"-Y", "4294967297"}, "-Y VAL: the data pattern" + wide},
        {{"--write", "-i", "1", "-Z", "4294967297"}, "-Z LVL: the compression level" + wide},
        {{"--write", "-i", "1", "-Z", "1", "-z", "4294967297"},
         "-z VAL: the compression strategy" + wide},
        {{"--aio-threaded", "4294967297"}, "--aio-threaded NUM: the thread count" + wide},
        {{"--wait", "4294967297"}, "--wait SEC: the wait" + wide},
        {{"-l", "4294967297"}, "-l LOOPS: the loop count" + wide},
        {{"-a", "-P", "4294967298"}, "-p/-P: the thread count does not fit in 32 bits; at most "},
        {{"-a", "-t", "4294967297"}, "-t SEC: the test time" + wide},
        // negative limits
        {{"-t", "-2"}, "-t SEC: -2 seconds: SEC is 0 (no time limit) or more\n"},
        {{"--reqs", "-1"}, "--reqs NUM: -1 requests: NUM is 0 (no request limit) or more\n"},
        {{"--fsync", "-q", "-5"}, "-q QUEUE: -5: QUEUE is 0 (the default) or more\n"},
        {{"-l", "-1"}, "-l LOOPS: -1 loops: LOOPS is 0 (a timed run) or more\n"},
        // no number at all
        {{"-t", "abc"}, "-t SEC: 'abc' is not a number\n"},
        {{"-a", "-t", "abc"}, "-t SEC: 'abc' is not a number\n"},
        {{"--reqs", "x5"}, "--reqs NUM: 'x5' is not a number\n"},
        {{"-s", "k"}, "-s BYTES: 'k' is not a number\n"},
        {{"-P", ""}, "-P NUM: '' is not a number\n"},
    };
    // Loops bound every row: one the old parse took runs briefly and ends 0.
    const std::vector<std::string> base = {"-f", file, "-u", "1M", "-s", "4k", "-l", "2"};
    for (const Row &r : rows) {
        std::vector<std::string> args = base;
        args.insert(args.end(), r.args.begin(), r.args.end());
        std::string shown;
        for (const auto &a : r.args) shown += a + " ";
        SCOPED_TRACE(shown);
        ChildRun c = run_child(kProg, args);
        EXPECT_EQ(c.status, 1);
        EXPECT_EQ(c.out, kBanner + "Options:\n");
        EXPECT_EQ(c.err.rfind(r.message, 0), 0u) << c.err.substr(0, 200);
        EXPECT_EQ(c.err.substr(c.err.find('\n') + 1), usage_text());
        EXPECT_LT(c.seconds, 5.0);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    // What stays: -t 0 is no time limit (bounded here by the loops), -t -1 the
    // default time, and a thread count below 1 is raised to 1.
    for (const std::vector<std::string> &r : std::vector<std::vector<std::string>>{
             {"-t", "0"}, {"-t", "-1"}, {"-P", "-5"}, {"-P", "0"}}) {
        std::vector<std::string> args = base;
        args.insert(args.end(), r.begin(), r.end());
        SCOPED_TRACE(r[0] + " " + r[1]);
        ChildRun c = run_child(kProg, args);
        EXPECT_EQ(c.status, 0) << c.err;
        EXPECT_NE(c.out.find("\ntime: "), std::string::npos) << c.out;
    }
}

// The options of the latency outputs and of repetitions: a list that is
// not one, outputs of a histogram that is not recorded, a CSV that would
// mix into the document, and a negative count are refused before any file
// is touched, naming the item at fault.
TEST(Cli, LatencyOutputAndRepeatOptionsAreUsageErrors) {
    ScratchDir dir;
    std::string file = dir.path + "/data";
    const std::string list =
        " is not a percentile: LIST is up to 16 numbers above 0 and at most 100, separated by "
        "commas (e.g. 50,90,99,99.9)\n";
    struct Row {
        std::vector<std::string> args;
        std::string message;
    } rows[] = {
        {{"--lat", "--percentiles", "0"}, "--percentiles LIST: '0'" + list},
        {{"--lat", "--percentiles", "50,100.5"}, "--percentiles LIST: '100.5'" + list},
        {{"--lat", "--percentiles", "50,,99"}, "--percentiles LIST: ''" + list},
        {{"--lat", "--percentiles", "p99"}, "--percentiles LIST: 'p99'" + list},
        {{"--lat", "--percentiles", "-1"}, "--percentiles LIST: '-1'" + list},
        {{"--lat", "--percentiles", ""}, "--percentiles LIST: ''" + list},
        {{"--percentiles", "99"}, "--percentiles LIST: the latency percentiles need --lat\n"},
        {{"--hist-csv", dir.path + "/h.csv"},
         "--hist-csv FILE: the latency histograms need --lat\n"},
        {{"--lat", "--json", "--hist-csv", "-"},
         "--hist-csv -: with --json standard output carries the document alone\n"},
        {{"--repeat", "-2"}, "--repeat N: -2 runs: N is 1 or more (0: run once)\n"},
        {{"--repeat", "4294967297"}, "--repeat N: the repetition count does not fit in 32 bits\n"},
        {{"--repeat", "2", "--interval", "100"}, "--repeat N: not with --interval MS\n"},
    };
    const std::vector<std::string> base = {"-f", file, "-u", "1M", "-s", "4k", "-l", "2"};
    for (const Row &r : rows) {
        std::vector<std::string> args = base;
        args.insert(args.end(), r.args.begin(), r.args.end());
        std::string shown;
        for (const auto &a : r.args) shown += a + " ";
        SCOPED_TRACE(shown);
        ChildRun c = run_child(kProg, args);
        EXPECT_EQ(c.status, 1);
        // With --json the banner comes first on standard error.
        size_t at = c.err.find(r.message);
        EXPECT_TRUE(at == 0 || (at != std::string::npos && c.err[at - 1] == '\n'))
            << c.err.substr(0, 200);
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_FALSE(std::filesystem::exists(dir.path + "/h.csv"));
    }
    // A histogram file that cannot be made ends the run before its files are.
    ChildRun c = run_child(kProg, {"-f", file, "-u", "1M", "--lat", "--hist-csv",
                                   dir.path + "/no/such/dir/h.csv", "--reqs", "4"});
    EXPECT_EQ(c.status, 2) << c.out << c.err;
    EXPECT_NE(c.err.find("can't open " + dir.path + "/no/such/dir/h.csv"), std::string::npos)
        << c.err;
    EXPECT_FALSE(std::filesystem::exists(file));
}

// With --json standard output carries the document alone: a refused command
// line leaves it empty, the banner and the whole usage text go to standard
// error, also when the error comes before --json.
TEST(Cli, CommandLineErrorsUnderJsonLeaveStandardOutputEmpty) {
    const std::string p = kProg;
    std::string usage = usage_text();
    usage.insert(usage.find("]\n") + 2, "Options:\n");
    const std::vector<Expect> cases = {
        {{"--json", "--bogus"}, "", kBanner + "Unknown option: --bogus\n" + usage, 1},
        {{"--bogus", "--json"}, "", kBanner + "Unknown option: --bogus\n" + usage, 1},
        {{"-k", "--json"},
         "",
         kBanner + p + ": illegal option -- k\nUnknown option: -k\n" + usage,
         1},
        {{"--json", "-t"},
         "",
         kBanner + p + ": option requires an argument -- t\nUnknown option: -t\n" + usage,
         1},
        {{"--json", "--help"}, "", kBanner + usage, 1},
        {{"--json", "-t", "abc"}, "", kBanner + "-t SEC: 'abc' is not a number\n" + usage, 1},
        {{"--json", "-n", "4294967298"},
         "",
         kBanner + "-n COUNT: the file count does not fit in 32 bits\n" + usage,
         1},
        // refused after the parse, by the checks of the test
        {{"--json", "-G", "-f", "x"},
         "",
         kBanner +
             "-G merges replayed requests: it needs -R FILE (generated requests are one block "
             "each)\n" +
             usage,
         1},
    };
    for (const auto &e : cases) check(e);
}

// Every request is one read or write call, which moves at most 0x7ffff000
// bytes on Linux: a larger block would be cut short (past 32 bits, cut down
// to its low bits: 4G to nothing) and still counted whole. -s is refused as a
// usage error, a recorded request as a failed run, before any file is
// touched.
TEST(Cli, BlocksLargerThanOneTransferAreRefused) {
    ScratchDir dir;
    const std::string file = dir.path + "/data";
    const std::string most = "at most 2147479552 bytes on this system";
    struct Row {
        std::vector<std::string> args;
        std::string bytes;  // the block size the line names
    } rows[] = {
        {{"-s", "4G", "-u", "8G", "--write", "--reqs", "2"}, "4294967296"},
        {{"-s", "4194308k", "-u", "8G", "--write", "--reqs", "2"}, "4294971392"},
        {{"-s", "2G", "-u", "4G", "--write", "--reqs", "1"}, "2147483648"},
        {{"-s", "2147479553", "-u", "4G", "--write", "--reqs", "1", "-i", "4"}, "2147479553"},
        {{"-s", "2147479553", "-u", "4G", "--write", "--reqs", "1", "--aio", "--cached"},
         "2147479553"},
    };
    for (const Row &r : rows) {
        std::vector<std::string> args = {"-f", file};
        args.insert(args.end(), r.args.begin(), r.args.end());
        SCOPED_TRACE(r.args[1] + " " + r.args[r.args.size() - 1]);
        ChildRun c = run_child(kProg, args);
        EXPECT_EQ(c.status, 1);
        EXPECT_EQ(c.out, kBanner + "Options:\n");
        EXPECT_EQ(c.err, "-s BYTES: a block of " + r.bytes +
                             " bytes is more than one read or write moves; " + most + "\n" +
                             usage_text());
        EXPECT_FALSE(std::filesystem::exists(file));
        std::filesystem::remove(file);
    }

    // A recorded request of that size: the run fails before the capture.
    FILE *target = fopen(file.c_str(), "w");
    ASSERT_NE(target, nullptr);
    fputs("target", target);
    fclose(target);
    const std::string recorded[] = {
        "pread64(3, \"\"..., 4294971392, 0) = 4096\n",
        "pwrite64(3, \"\"..., 2147479553, 0) = 4096\n",
    };
    for (const std::string &line : recorded) {
        SCOPED_TRACE(line);
        const std::string trace = dir.path + "/big.trace";
        FILE *t = fopen(trace.c_str(), "w");
        ASSERT_NE(t, nullptr);
        fputs(line.c_str(), t);
        fclose(t);
        std::string bytes = line.substr(line.find("..., ") + 5);
        bytes = bytes.substr(0, bytes.find(','));
        ChildRun c = run_child(kProg, {"-f", file, "-R", trace, "--cached", "-t", "1"});
        EXPECT_EQ(c.status, 2);
        EXPECT_EQ(c.out, kBanner);
        EXPECT_NE(c.err.find("[-11] can't parse io requests from scenario file: " + trace +
                             ": a request of " + bytes +
                             " bytes is more than one read or write moves (" + most + ")\n"),
                  std::string::npos)
            << c.err;
    }
}

TEST(Cli, FailedRunEndsThroughFatalPathWithoutResultLine) {
    ScratchDir dir;
    std::string file = dir.path + "/missing/data";
    ChildRun r = run_child(kProg, {"-f", file, "-t", "1", "-u", "1M", "-s", "4k"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("test routine failed with code -"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("rate:"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/missing"));
}

// The run header of -a for option sets that exercise every line.
TEST(Cli, AboutHeader) {
    ScratchDir dir;
    const std::string d = dir.path;
    const std::string none = dir.path + "/none";
    const std::string tc1 =
        "Testcase:    create/open 1 file(s) of total size 2048.00 MB named (null), start 1 "
        "thread(s) and do\n";
    const std::vector<Expect> cases = {
        {{"-a"},
         header("-a ", "", kTenSec) + tc1 +
             "             uncached sequential read by 16384KB blocks\n",
         "",
         0},
        {{"-a", "-f", none, "--iops", "--rand", "-u", "1G"},
         header("-a -f " + none + " --iops --rand -u 1G ", "", kTenSec) +
             "Testcase:    create/open 1 file(s) of total size 1024.00 MB named " + none +
             ", start 1 thread(s) and do\n"
             "             uncached random read by 4KB blocks\n",
         "",
         0},
        {{"-a", "-f", d, "--iops", "--rand", "-u", "1G"},
         header("-a -f " + d + " --iops --rand -u 1G ", "", kTenSec) +
             "Testcase:    create/open 1 file(s) of total size 1024.00 MB under " + d +
             ", start 1 thread(s) and do\n"
             "             uncached random read by 4KB blocks\n",
         "",
         0},
        {{"-a", "--fsync", "-q", "16", "-P", "4", "-n", "2"},
         header("-a --fsync -q 16 -P 4 -n 2 ", "Threads:     4\n", kTenSec) +
             "Testcase:    create/open 2 file(s) of total size 2048.00 MB named (null), start 4 "
             "thread(s) and do\n"
             "             uncached sequential write by 4KB blocks + fsync after every 16 writes\n",
         "",
         0},
        {{"-a", "--fdatasync", "-q", "1"},
         header("-a --fdatasync -q 1 ", "", kTenSec) + tc1 +
             "             uncached sequential write by 4KB blocks + fdatasync after every write\n",
         "",
         0},
        {{"-a", "--fdatasync", "-q", "0"},
         header("-a --fdatasync -q 0 ", "", kTenSec) + tc1 +
             "             uncached sequential write by 4KB blocks + fdatasync after every write\n",
         "",
         0},
        {{"-a", "--fsync", "--fdatasync-async", "-q", "4"},
         header("-a --fsync --fdatasync-async -q 4 ", "", kTenSec) + tc1 +
             "             uncached sequential write by 4KB blocks + fcntl(F_FLUSH_DATA) after "
             "every "
             "4 writes\n",
         "",
         0},
        {{"-a", "--write", "-q", "32"},
         header("-a --write -q 32 ", "", kTenSec) + tc1 +
             "             uncached sequential write by 16384KB blocks with constant queue len "
             "32\n",
         "",
         0},
        {{"-a", "-s", "1000"},
         header("-a -s 1000 ", "", kTenSec) + tc1 +
             "             uncached sequential read by 0KB blocks\n",
         "",
         0},
        {{"-a", "-t", "0", "-T", "3"},
         header("-a -t 0 -T 3 ", "", "Time:        0 sec (infinitely)\nWarmup:      3 sec\n") +
             tc1 + "             uncached sequential read by 16384KB blocks\n",
         "",
         0},
        {{"-a", "-l", "5"},
         header("-a -l 5 ", "", "Loops:       5\nWarmup:      0 (loops)\n") + tc1 +
             "             uncached sequential read by 16384KB blocks\n",
         "",
         0},
        {{"-a", "-t", "-1", "-l", "100"},
         header("-a -t -1 -l 100 ", "", "Loops:       100\nWarmup:      0 (loops)\n") + tc1 +
             "             uncached sequential read by 16384KB blocks\n",
         "",
         0},
        {{"-a", "-t", "-1"},
         header("-a -t -1 ", "", "Time:        15 sec\nWarmup:      0 sec\n") + tc1 +
             "             uncached sequential read by 16384KB blocks\n",
         "",
         0},
        {{"-a", "-p", "2", "-P", "3", "--cached", "-u", "1536M", "-s", "64k", "--mbs", "--read",
          "--seq", "--uncached"},
         header("-a -p 2 -P 3 --cached -u 1536M -s 64k --mbs --read --seq --uncached ",
                "Processes:   2\nThreads:     3\n", kTenSec) +
             "Testcase:    create/open 3 file(s) of total size 1536.00 MB named (null), start 3 "
             "thread(s) and do\n"
             "             cached sequential read by 64KB blocks\n",
         "",
         0},
        {{"-a", "--rand", "--write", "-X", "1M", "-b0x3", "-vvv", "-Z", "5"},
         header("-a --rand --write -X 1M -b0x3 -vvv -Z 5 ", "", kTenSec) + tc1 +
             "             cached random write by 16384KB blocks as one zlib stream (level 5, "
             "strategy 0)\n",
         "",
         0},
        // --no-write-through names itself in the cache word; mapped transfers stay cached
        {{"-a", "--write", "-s", "1M", "--no-write-through"},
         header("-a --write -s 1M --no-write-through ", "", kTenSec) + tc1 +
             "             uncached without write-through sequential write by 1024KB blocks\n",
         "",
         0},
        {{"-a", "-i", "5", "--no-write-through"},
         header("-a -i 5 --no-write-through ", "", kTenSec) + tc1 +
             "             cached sequential read by 16384KB blocks via mmap "
             "+madv(MADV_SEQUENTIAL)\n",
         "",
         0},
        // a preset: 1 GiB and 5 seconds unless -u and -t say otherwise, one line per test
        {{"-a", "--preset", "quick", "-f", none},
         header("-a --preset quick -f " + none + " ", "",
                "Time:        5 sec\nWarmup:      0 sec\n") +
             "Testcase:    create/open 1 file(s) of total size 1024.00 MB named " + none +
             ", start 1 thread(s) and do\n" + quick_lines("uncached"),
         "",
         0},
        {{"-a", "--preset", "quick", "-f", d, "-u", "64M", "-t", "2", "--no-write-through"},
         header("-a --preset quick -f " + d + " -u 64M -t 2 --no-write-through ", "",
                "Time:        2 sec\nWarmup:      0 sec\n") +
             "Testcase:    create/open 1 file(s) of total size 64.00 MB under " + d +
             ", start 1 thread(s) and do\n" + quick_lines("uncached without write-through"),
         "",
         0},
    };
    for (const auto &e : cases) check(e);
}

// The title line names the program by its base name without ".exe".
TEST(Cli, AboutTitleUsesBaseName) {
    ScratchDir dir;
    const std::string link = dir.path + "/zirodu.exe";
    std::filesystem::create_symlink(kProg, link);
    ChildRun r = run_child(link, {"-a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nTitle:       zirodu\nCmdline:     -a \n"), std::string::npos) << r.out;
}

// -U removes the files the run created when the process ends; without it
// they stay.
TEST(Cli, RemoveCreatedFilesOnlyWithU) {
    ScratchDir dir;
    const std::string file = dir.path + "/data";
    const std::vector<std::string> run = {"-f", file,       "-u",     "1M", "-s",
                                          "4k", "--cached", "--reqs", "16", "-S"};
    std::vector<std::string> with_u = run;
    with_u.push_back("-U");
    ChildRun r = run_child(kProg, with_u);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(file));

    r = run_child(kProg, run);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::file_size(file), 1048576u);
}

// A negative --wait does not wait (it must not wrap into a sleep of weeks);
// a positive one holds the process after the result line.
TEST(Cli, WaitAfterResultLine) {
    ScratchDir dir;
    const std::string file = dir.path + "/data";
    const std::vector<std::string> base = {"-f",       file,     "-u", "1M", "-s", "4k",
                                           "--cached", "--reqs", "8",  "-S", "-t", "0"};
    for (const char *wait : {"-1", "1"}) {
        std::vector<std::string> args = base;
        args.push_back("--wait");
        args.push_back(wait);
        auto start = std::chrono::steady_clock::now();
        ChildRun r = run_child(kProg, args);
        double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, 0) << wait << r.err;
        EXPECT_NE(r.out.find("rate: {"), std::string::npos) << r.out;
        if (wait[0] == '-')
            EXPECT_LT(secs, 30.0) << "a negative wait must not sleep";
        else
            EXPECT_GE(secs, 1.0) << "--wait 1 must hold the process a second";
    }
}
