// diskpulse: the test entry. Tunes the harness options to this test, parses
// the command line, builds the runner's and the engine's parameter records,
// chooses the measurement and runs it.
#include <cstdio>
#include <cstring>
#include <string>

#include "harness/fatal.h"
#include "harness/header.h"
#include "harness/intervals.h"
#include "harness/opt.h"
#include "harness/progress.h"
#include "harness/run_report.h"
#include "harness/runner.h"
#include "harness/test_params.h"
#include "harness/usage.h"
#include "io/io_engine.h"
#include "lib_undo/lib_undo.h"
#include "os/os.h"
#include "sysinfo/sysinfo.h"
#include "test/hist_csv.h"
#include "test/measure.h"
#include "test/plot.h"
#include "test/preset.h"
#include "test/repeat.h"
#include "test/reporter.h"
#include "test/run_choice.h"
#include "test/test_engine.h"
#include "test/test_features.h"
#include "test/test_options.h"

static const char kTitle[] = "diskpulse";

static void fill_test_params(TestParams *tp) {
    *tp = TestParams{};
    tp->duration_sec = opt_time;
    tp->workers = test_worker_count();
    tp->verbosity = opt_verbose;
    tp->cpu_mask = (uint32_t)opt_cpu_mask;
    tp->counter_groups = opt_wide ? 0x43 : 0;
    tp->loops = (int32_t)(uint32_t)(uint64_t)opt_loops;
    tp->title = kTitle;
}

static void fill_io_params(IoParams *io) {
    *io = IoParams{};
    io->file_name = opt_file;
    io->range_limit = (uint64_t)opt_limit;
    io->file_count = opt_count != 0 ? opt_count : test_worker_count();
    io->engine_count = test_worker_count();
    io->drop_caches_mode = 0;
    io->warmup_sec = opt_warmup_time;
    io->no_sync = opt_no_sync ? 1 : 0;
    io->config.cache_mode = opt_cached ? IO_CACHE_ALL : IO_CACHE_NONE;
    io->config.no_write_through = opt_no_write_through ? 1 : 0;
    io->config.offset_step = (uint64_t)opt_offset;
    io->config.io_type = test_io_type();
    io->config.aio_queue = opt_queue;
    io->config.aio_threads = opt_aio_threads;
    io->config.engine_ops = test_named_engine();
    io->read_ahead = opt_read_ahead;
    io->kick_bytes = opt_max_size;
    io->mem_pressure = opt_mem_pressure;
    io->dull = opt_dull ? 1 : 0;
    io->max_reqs = opt_reqs;
    io->data_pattern = opt_pattern;
    io->req_delay_ms = 0;  // -D is not offered by this test
    RunOptions options = test_run_options();
    io->config.verify = opt_verify ? 1 : 0;
    io->config.verify_back = opt_verify && !opt_verify_later && run_is_write(&options) ? 1 : 0;
}

// Whether the command line gives this long option where an option stands
// (not as the argument of one, as in `-f --json`); for the options that act
// before the banner is printed. past_errors: also after an option the parse
// refuses. Needs the test's rows in place.
static bool has_option(int argc, char **argv, const char *name, bool past_errors) {
    return opt_long_given(argc, argv, 0, TEST_OPTIONAL_MASK, test_long_options, name, past_errors);
}

// Uncached I/O on a file system that keeps data in memory (tmpfs takes
// O_DIRECT since Linux 6.6) measures memory, not a disk: one warning line.
static void warn_memory_fs(void) {
    if (opt_cached || opt_file == nullptr) return;
    std::string first = opt_file;
    first = first.substr(0, first.find(','));
    const char *fs = os_path_memory_fs(first.c_str());
    if (fs != nullptr)
        std::fprintf(stderr,
                     "warning: %s is on %s, which keeps data in memory: uncached I/O there "
                     "measures memory, not a disk\n",
                     first.c_str(), fs);
}

// Whether the command line sends the CSV table to standard output
// (`--csv -`), before the parse: the banner then goes to standard error.
static bool csv_on_stdout(int argc, char **argv) {
    if (!has_option(argc, argv, "--csv", true)) return false;
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], "--csv") == 0 && std::strcmp(argv[i + 1], "-") == 0) return true;
    return false;
}

// Counts and latency of the measured phase; large (three histograms), so not on
// the stack.
static IoRunReport g_report;
// What each interval did, with --interval.
static IntervalSeries g_intervals;

// After a successful run: the optional wait, a second at a time. A negative
// count waits not at all (it used to wrap into a sleep of weeks), and a large
// one cannot overflow the millisecond argument.
static void wait_before_exit(void) {
    for (int32_t s = 0; s < opt_wait_sec; s++) os_sleep(1000);
}

// Every test of the preset, then its table (or document). The file stays
// prepared from one test to the next.
static int run_preset(TestParams *params, IoParams *io, const Reporter *reporter,
                      const Reporter *table, bool text_to_stderr) {
    g_report.latency = opt_lat;
    io->report = &g_report;
    PresetRun run;
    int result = preset_run(params, io, &run);
    if (result != 0) fatal_hook("test routine failed with code %d", result);
    run.text_to_stderr = text_to_stderr ? 1 : 0;
    // A reporter without a preset form of its own shows the table.
    if (reporter->preset == nullptr) reporter = reporter_find("text");
    reporter->preset(&run);
    if (table != nullptr && table->preset != nullptr) table->preset(&run);
    int status = plot_draw_preset(&run) == 0 ? 0 : HARNESS_EXIT_FATAL;
    run_report_free(&g_report);
    sysinfo_free(&params->machine);
    wait_before_exit();
    return status;
}

int main(int argc, char **argv) {
    opt_disable_defaults(TEST_WITHDRAWN_DEFAULTS);
    test_override_options();
    if (has_option(argc, argv, "--version", false)) {
        std::printf("%s %s\n", kTitle, HARNESS_VERSION);
        return 0;
    }
    run_header_callback = print_testcase;
    opt_check_callback = test_check_options;
    opt_time = 10;
    opt_loops = 0;
    opt_limit = 0x80000000LL;
    // A preset's defaults, which -t and -u still override.
    if (has_option(argc, argv, "--preset", true)) {
        opt_time = PRESET_DEFAULT_SEC;
        opt_limit = PRESET_DEFAULT_RANGE;
    }
    // With --json standard output carries the document alone, and nothing
    // when the command line is refused (also by an option before --json).
    bool json = has_option(argc, argv, "--json", true);
    // So does --csv - with the CSV table.
    bool csv_stdout = csv_on_stdout(argc, argv);
    opt_usage_stderr_only = json || csv_stdout;
    std::fprintf(json || csv_stdout ? stderr : stdout, "%s %s: disk and file I/O benchmark\n",
                 kTitle, HARNESS_VERSION);
    opt_parse(argc, argv, 0, TEST_OPTIONAL_MASK, test_long_options);
    test_choose_engine();
    const Reporter *reporter = reporter_find(opt_json ? "json" : "text");
    if (reporter->begin != nullptr) reporter->begin(argc, argv);
    // The CSV table beside the main output.
    const Reporter *table = opt_csv != nullptr ? reporter_find("csv") : nullptr;
    if (table != nullptr && table->begin != nullptr) table->begin(argc, argv);
    // With the table on standard output the result lines, the run's error
    // and debug lines go to standard error.
    bool text_to_stderr = table != nullptr && !opt_json && std::strcmp(opt_csv, "-") == 0;
    // Request lines of -v would scroll the progress line away.
    progress_enable(opt_verbose == 0 && progress_terminal());

    // Checked before any file is touched.
    test_check_features();
    if ((uint64_t)opt_limit < (uint64_t)opt_size)
        fatal_hook("*limit* (%lld) can't be less then *size* (%lld)\n", (long long)opt_limit,
                   (long long)opt_size);
    test_check_counts();
    test_check_block();
    plot_check();
    // The ranks of a launcher meet once per measured phase (diskpulse-mpi's
    // hooks count on one): repetitions are not offered there.
    if (opt_repeat > 0 && runner_hooks.measured != nullptr)
        opt_usage(test_long_options, "--repeat N: the ranks of a job run one measured phase\n");
    // One series of intervals per run: the repetitions would share it.
    if (opt_repeat > 0 && opt_interval > 0)
        opt_usage(test_long_options, "--repeat N: not with --interval MS\n");
    if (opt_hist_csv != nullptr) hist_csv_open(opt_hist_csv);

    if (opt_undo) undo_init();
    warn_memory_fs();
    test_warn_queue();

    // A request-limited run is a loop-based run.
    if (opt_reqs != 0) opt_loops = (int64_t)opt_reqs;

    TestParams params;
    fill_test_params(&params);
    params.error_sink = reporter->error_line;
    params.debug_sink = reporter->debug_line;
    if (text_to_stderr) {
        params.error_sink = table->error_line;
        params.debug_sink = table->debug_line;
    }
    IoParams io;
    fill_io_params(&io);
    test_apply_features(&io);
    if (opt_preset != nullptr) return run_preset(&params, &io, reporter, table, text_to_stderr);

    RunOptions options = test_run_options();
    RunChoice choice;
    run_choose(&options, &choice);
    io.config.kind = choice.kind;
    io.config.sync_every_bytes = choice.sync_every_bytes;
    io.config.mixed = choice.mix ? 1 : 0;
    io.config.mix_read_pct = choice.mix_read_pct;
    io.config.pace_period_ns = run_pace_period_ns(choice.rate_iops, params.workers);
    // A run that other processes join (runner hooks set) takes the report,
    // where its launcher lists them for the reporters; a paced run reports
    // whether it kept its pace, from the run report.
    if (opt_lat || reporter->wants_report || (table != nullptr && table->wants_report) ||
        runner_hooks.measured != nullptr || choice.rate_iops != 0) {
        g_report.latency = opt_lat;
        g_report.points = &test_lat_points;
        io.report = &g_report;
    }
    if (opt_interval > 0) {
        g_intervals.interval_ms = opt_interval;
        g_intervals.unit = choice.unit;
        g_intervals.per_worker = opt_interval_workers;
        g_intervals.rate_of = choice.routine == RUN_SYNCS  ? INTERVAL_RATE_FLUSHES
                              : choice.routine == RUN_IOPS ? INTERVAL_RATE_REQUESTS
                                                           : INTERVAL_RATE_MIB;
        io.intervals = &g_intervals;
    }
    // The repetitions are reported as they end, through the run's records.
    RunDescription run{&params,          &io,     &choice, io.report, (uint64_t)opt_limit,
                       io.intervals,     nullptr, text_to_stderr ? 1 : 0};
    if (opt_repeat > 0) {
        io.repeat = opt_repeat;
        repeat_begin(opt_repeat, choice.routine, reporter, &run);
    }

    int result;
    if (choice.routine == RUN_SYNCS)
        result = run_syncs(&params, &io, choice.block, choice.kind, choice.flush_mode);
    else if (choice.routine == RUN_IOPS)
        result = run_iops(&params, &io, choice.block, choice.kind);
    else
        result = run_mbps(&params, &io, choice.block, choice.kind);
    if (result != 0) fatal_hook("test routine failed with code %d", result);

    // ---- after a successful run: the result line and the optional wait ----
    run.repeat = repeat_summary();
    if (run.repeat == nullptr) hist_csv_add(run.report, 1);
    hist_csv_finish(false);
    reporter->result(&run);
    if (table != nullptr) table->result(&run);
    hist_csv_finish(true);
    int status = plot_draw(&run) == 0 ? 0 : HARNESS_EXIT_FATAL;
    run_report_free(&g_report);
    interval_series_free(&g_intervals);
    sysinfo_free(&params.machine);
    wait_before_exit();
    return status;
}
