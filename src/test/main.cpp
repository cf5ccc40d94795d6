// diskpulse: the test entry. Tunes the harness options to this test, parses
// the command line, builds the runner's and the engine's parameter records,
// chooses the measurement and runs it.
#include <cstdio>

#include "harness/fatal.h"
#include "harness/header.h"
#include "harness/opt.h"
#include "harness/result.h"
#include "harness/test_params.h"
#include "io/io_engine.h"
#include "lib_undo/lib_undo.h"
#include "os/os.h"
#include "test/measure.h"
#include "test/run_choice.h"
#include "test/test_options.h"

static const char kTitle[] = "diskpulse";

static void fill_test_params(TestParams* tp) {
  *tp = TestParams{};
  tp->duration_sec = opt_time;
  tp->workers = test_worker_count();
  tp->verbosity = opt_verbose;
  tp->cpu_mask = (uint32_t)opt_cpu_mask;
  tp->counter_groups = opt_wide ? 0x43 : 0;
  tp->loops = (int32_t)(uint32_t)(uint64_t)opt_loops;
  tp->title = kTitle;
}

static void fill_io_params(IoParams* io) {
  *io = IoParams{};
  io->file_name = opt_file;
  io->range_limit = (uint64_t)opt_limit;
  io->file_count = opt_count != 0 ? opt_count : test_worker_count();
  io->engine_count = test_worker_count();
  io->drop_caches_mode = 0;
  io->warmup_sec = opt_warmup_time;
  io->no_sync = opt_no_sync ? 1 : 0;
  io->config.cache_mode = opt_cached ? 3 : 0;
  io->config.offset_step = (uint64_t)opt_offset;
  io->config.io_type = opt_aio ? 2 : opt_io_type;
  io->config.aio_queue = opt_queue;
  io->config.aio_threads = opt_aio_threads;
  io->read_ahead = opt_read_ahead;
  io->kick_bytes = opt_max_size;
  io->mem_pressure = opt_mem_pressure;
  io->dull = opt_dull ? 1 : 0;
  io->max_reqs = opt_reqs;
  io->data_pattern = opt_pattern;
  io->req_delay_ms = 0;  // -D is not offered by this test
}

int main(int argc, char** argv) {
  opt_disable_defaults(TEST_WITHDRAWN_DEFAULTS);
  run_header_callback = print_testcase;
  opt_time = 10;
  opt_loops = 0;
  opt_limit = 0x80000000LL;
  std::printf("%s %s: disk and file I/O benchmark\n", kTitle, HARNESS_VERSION);
  test_override_options();
  opt_parse(argc, argv, 0, TEST_OPTIONAL_MASK, test_long_options);

  // Checked before any file is touched.
  if ((uint64_t)opt_limit < (uint64_t)opt_size)
    fatal_hook("*limit* (%lld) can't be less then *size* (%lld)\n", (long long)opt_limit,
               (long long)opt_size);

  if (opt_undo) undo_init();

  // A request-limited run is a loop-based run.
  if (opt_reqs != 0) opt_loops = (int64_t)opt_reqs;

  TestParams params;
  fill_test_params(&params);
  IoParams io;
  fill_io_params(&io);

  RunOptions options = test_run_options();
  RunChoice choice;
  run_choose(&options, &choice);
  io.config.kind = choice.kind;
  io.config.sync_every_bytes = choice.sync_every_bytes;

  int result;
  if (choice.routine == RUN_SYNCS)
    result = run_syncs(&params, &io, choice.block, choice.kind, choice.flush_mode);
  else if (choice.routine == RUN_IOPS)
    result = run_iops(&params, &io, choice.block, choice.kind);
  else
    result = run_mbps(&params, &io, choice.block, choice.kind);
  if (result != 0) fatal_hook("test routine failed with code %d", result);

  // ---- after a successful run: the result line and the optional wait ----
  print_result(&params, choice.unit);
  // A second at a time: a negative count waits not at all (it used to wrap into a
  // sleep of weeks), and a large one cannot overflow the millisecond argument.
  for (int32_t s = 0; s < opt_wait_sec; s++) os_sleep(1000);
  return 0;
}
