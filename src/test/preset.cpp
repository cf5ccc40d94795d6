// The preset table, the refusals of a preset command line and its testcase
// description.
#include "test/preset.h"

#include <cstdio>
#include <cstring>

#include "harness/opt.h"
#include "harness/usage.h"
#include "io/io_aio.h"
#include "os/os.h"
#include "test/test_engine.h"
#include "test/test_options.h"

// Keeps a fixed table of eight tests and checks the command line that asks for them. Without a
// preset name preset_check does nothing; otherwise it refuses an unknown name first, then options
// that clash with the table, then a zero time, a short range and an engine without a kernel queue.
// preset_tests hands the table to the run, and preset_print_testcase walks the same rows, so the
// printed description follows the order in which the tests run.
char *opt_preset;

namespace {

constexpr uint64_t kMiB = 1048576;

// What desktop users run first: long sequential transfers with a deep and a
// single request in flight, small random ones the same, each read and then
// written.
const PresetTest kQuick[] = {
    {"SEQ1M Q8T1", 0, 0, kMiB, 8}, {"SEQ1M Q8T1", 0, 1, kMiB, 8},   {"SEQ1M Q1T1", 0, 0, kMiB, 1},
    {"SEQ1M Q1T1", 0, 1, kMiB, 1}, {"RND4K Q32T1", 1, 0, 4096, 32}, {"RND4K Q32T1", 1, 1, 4096, 32},
    {"RND4K Q1T1", 1, 0, 4096, 1}, {"RND4K Q1T1", 1, 1, 4096, 1},
};
// Counted from the table, so a new row needs no second edit here; preset_run stops after its
// kMostTests (16) rows, however, so a longer table needs that raised too.
constexpr int32_t kQuickCount = (int32_t)(sizeof(kQuick) / sizeof(kQuick[0]));

// The shortest range: eight 1 MiB blocks, one for each request the deepest
// sequential queue keeps in flight.
constexpr uint64_t kLeastRange = 8 * kMiB;

// An option the preset sets itself, when the command line gives it.
struct Conflict {
    bool given;
    const char *option;
    // Follows the preset's name in the message, so it starts with a verb: "--preset quick reads
    // and writes in turn: --write does not apply".
    const char *why;
};

}  // namespace

// The array is static: the caller must not free it, and the pointer stays good for the whole
// program. count must not be null.
const PresetTest *preset_tests(int32_t *count) {
    *count = kQuickCount;
    return kQuick;
}

void preset_check(void) {
    if (opt_preset == nullptr) return;
    if (std::strcmp(opt_preset, "quick") != 0)
        opt_usage(test_long_options, "--preset %s: no such preset (quick is the one there is)\n",
                  opt_preset);
    // Built on each call because the flags capture the options' current values, so the parse must
    // be over. Most entries test for a nonzero or non-null value; the worker count clashes from 2
    // upwards, so asking for one thread passes.
    const Conflict conflicts[] = {
        {opt_write != 0, "--write", "reads and writes in turn"},
        {opt_fsync != 0, "--fsync", "writes without flushes"},
        {opt_fdatasync != 0, "--fdatasync", "writes without flushes"},
        {opt_fdatasync_async != 0, "--fdatasync-async", "writes without flushes"},
        {opt_rand != 0, "--rand", "sets the order of each test"},
        {opt_cached != 0, "--cached", "measures uncached transfers"},
        {opt_iops != 0, "--iops", "reports both MB/s and IOPS"},
        {opt_size != 0, "-s", "sets the block size of each test"},
        {opt_queue != 0, "-q", "sets the queue depth of each test"},
        {opt_aio != 0, "--aio", "sets the queue depth of each test"},
        {opt_aio_threads != 0, "--aio-threaded", "sets the queue depth of each test"},
        {opt_reqs != 0, "--reqs", "runs each test for its time (-t)"},
        {opt_loops != 0, "-l", "runs each test for its time (-t)"},
        {test_worker_count() > 1, "-p/-P", "runs one thread"},
        {opt_count != 0, "-n", "runs on one file"},
        {opt_replay != nullptr, "-R", "generates its own requests"},
        {opt_merge != 0, "-G", "generates its own requests"},
        {opt_zip_level != 0, "-Z", "transfers plain blocks"},
        {opt_zip_strategy != 0, "-z", "transfers plain blocks"},
        {opt_io_type != 0, "-i", "transfers positioned or queued blocks"},
        {opt_max_size != 0, "-X", "writes inside its range"},
        {opt_mem_pressure != 0, "--mem-pressure", "measures uncached transfers"},
        {opt_wide != 0, "-w", "prints its own table"},
    };
    // Table order decides which clash is reported: with both --write and -q given, the message
    // names --write.
    for (const Conflict &c : conflicts)
        if (c.given)
            opt_usage(test_long_options, "--preset %s %s: %s does not apply\n", opt_preset, c.why,
                      c.option);
    if (opt_time == 0)
        opt_usage(test_long_options,
                  "--preset %s runs each test for its time: -t 0 would never end the first\n",
                  opt_preset);
    // The bound itself is accepted: 8388608 bytes pass, 8388607 are refused.
    if ((uint64_t)opt_limit < kLeastRange)
        opt_usage(test_long_options,
                  "--preset %s needs a range (-u) of at least 8 MiB, one 1 MiB block for each "
                  "request its deepest sequential test keeps in flight\n",
                  opt_preset);
    // A name the table does not hold is refused by the engine choice.
    const AioEngineOps *named = test_named_engine();
    // No named engine is fine, since preset_run then takes the platform's first queue engine.
    if (named != nullptr && (named->caps & AIO_CAP_KERNEL_QUEUE) == 0)
        opt_usage(test_long_options,
                  "--preset %s keeps its deep queues on a kernel queue: --engine %s is not one\n",
                  opt_preset, opt_engine);
}

void preset_print_testcase(const char *cache_word) {
    // Any answer but 1 is worded as a named file.
    bool is_dir = opt_file != nullptr && os_file_is_dir(opt_file) == 1;
    std::printf(
        "Testcase:    create/open 1 file(s) of total size %.2f MB %s %s, start 1 thread(s) and "
        "do\n",
        (double)(uint64_t)opt_limit / (double)kMiB, is_dir ? "under" : "named",
        opt_file != nullptr ? opt_file : "(null)");
    for (const PresetTest &t : kQuick) {
        char queue[64] = "";
        // Depth 1 leaves the text empty, so the line ends after the block size; depth 8 adds "
        // with constant queue len 8".
        if (t.queue > 1)
            std::snprintf(queue, sizeof(queue), " with constant queue len %d", t.queue);
        std::printf("             %s %s %s by %dKB blocks%s\n", cache_word,
                    t.random ? "random" : "sequential", t.write ? "write" : "read",
                    (int32_t)(t.block >> 10), queue);
    }
}
