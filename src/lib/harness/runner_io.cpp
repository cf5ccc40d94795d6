// The I/O test's body: engines, volume flushes, warm-up and measured phase.
#include <cstring>

#include "harness/diag.h"
#include "harness/runner.h"
#include "harness/test_params.h"
#include "harness/worker.h"
#include "io/io_engine.h"
#include "os/os.h"
#include "sysinfo/sysinfo.h"

[[gnu::hot]] static int io_body(WorkerSlot* slot) { return io_worker(slot); }

int io_test_body(TestParams* params, const IoParams* io, uint64_t block_size, int32_t kind,
                 int32_t sync_mode, uint64_t* bytes_out, int32_t* requests_out,
                 int32_t* flushes_out) {
  IoEngineConfig config = io->config;
  config.file_name = io->file_name;
  config.total_size = io->range_limit;
  config.range_end = io->range_limit;
  config.kind = kind;
  config.sync_mode = sync_mode;
  config.verbosity = params->verbosity;
  config.block_size = block_size;
  config.kick_bytes = io->kick_bytes;
  config.data_pattern = io->data_pattern;
  config.read_ahead = io->read_ahead != 0 ? 1 : 0;
  config.shared = 1;
  config.busy_every = 1;
  config.min_seek = 0x100000;
  config.create_mode = IO_CREATE_GROW;
  config.remove_mode = IO_REMOVE_NONE;
  config.mem_pressure = io->mem_pressure;
  config.dull = io->dull;
  config.error_out = params->error_sink;
  config.debug_out = params->debug_sink;
  config.max_reqs = io->max_reqs;
  config.req_delay_ms = io->req_delay_ms;

  log_debug(params, "preparing %d I/O engines...\n", io->engine_count);
  IoEngineArray engines{};
  int rc = io_engines_create(io->engine_count, io->file_count, &config, &engines);
  if (rc != 0) return rc;

  if (!io->no_sync) {
    log_debug(params, "syncing caches and flushing fs journal...\n");
    os_sync_all_volumes();
  }

  Workload workload{};
  workload.body = io_body;
  workload.context = &engines;
  workload.loop_modes = LOOP_PER_WORKER;

  uint64_t warm_bytes = 0;
  int32_t warm_reqs = 0;
  int32_t warm_syncs = 0;
  if (io->warmup_sec > 0) {
    log_debug(params, "warming up for %d sec...\n", io->warmup_sec);
    // The warm-up works on a copy; with a loop count it runs by loops too.
    TestParams warm;
    std::memcpy(&warm, params, sizeof(warm));
    std::memset(&warm.machine, 0, sizeof(warm.machine));
    warm.duration_sec = io->warmup_sec;
    int warm_rc = run_phase(&warm, &workload);
    sysinfo_free(&warm.machine);
    if (warm_rc != 0) {
      io_engines_destroy(&engines);
      return -1;
    }
    io_engines_totals(&engines, &warm_bytes, &warm_reqs, &warm_syncs);
  }

  log_debug(params, "starting test...\n");
  if (run_phase(params, &workload) != 0) {
    io_engines_destroy(&engines);
    return -1;
  }
  log_debug(params, "test complete\n");

  uint64_t bytes = 0;
  int32_t reqs = 0;
  int32_t syncs = 0;
  io_engines_totals(&engines, &bytes, &reqs, &syncs);
  *bytes_out = bytes - warm_bytes;
  *requests_out = (int32_t)((uint32_t)reqs - (uint32_t)warm_reqs);
  *flushes_out = (int32_t)((uint32_t)syncs - (uint32_t)warm_syncs);

  if (!io->no_sync) os_sync_all_volumes();
  io_engines_destroy(&engines);
  return 0;
}
