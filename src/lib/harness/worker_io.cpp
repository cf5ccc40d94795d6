// The I/O test's worker body: one engine, one request at a time.
#include "harness/diag.h"
#include "harness/runner.h"
#include "harness/test_params.h"
#include "harness/worker.h"
#include "io/io_engine.h"
#include "time/truetime.h"

// The request path (this loop, io_next_req, io_do_req and the positioned
// actions) is marked hot, so the compiler lays it out side by side in one page
// of code. Where every system call empties the TLB (page-table isolation
// without PCID, as on many VMs), each page the path touches costs a page walk
// on every request; side by side they cost one.
[[gnu::hot]] int io_worker(WorkerSlot* slot) {
  const TestParams* params = slot->params;
  Workload* workload = slot->workload;
  IoEngine* engine = io_engine_for_worker((IoEngineArray*)workload->context, params->workers,
                                          slot->index, nullptr);
  if (engine == nullptr) return log_error(params, "no I/O engine for thread #%d\n", slot->index);

  // The loop mode and the duration are set before the workers start and do
  // not change while they run, so a timed phase's end rule is read once: per
  // request the loop then reads only the deadline, not the phase's records
  // (each page the path touches costs a page walk per request, see above).
  const bool timed = workload->loop_mode == LOOP_BY_TIME && params->duration_sec != 0;
  while (timed ? worker_time_left() : worker_continues(slot)) {
    io_req* req = io_next_req(engine);
    // A void slot holds no request, so the slot after it is taken at once,
    // without a second round of the end checks, unless the void slot ends a
    // pass (counted below). One skip at most: slots pair a request with its
    // optional extra, so a void slot is followed by a request.
    if (req != nullptr && !(req->flags & (REQ_VALID | REQ_LAST))) req = io_next_req(engine);
    if (req == nullptr) break;

    if ((req->flags & REQ_VALID) && engine->req_delay_ms != 0) {
      // The sleep is timed on the phase's clock so the runner can take
      // exactly this much out of the measured time.
      TimeSample before;
      int64_t slept_us = 0;
      int clock_ok = tt_gettime(&before, nullptr, 0) == 0;
      if (!clock_ok) log_error(params, "Can't get time!");
      os_sleep((uint32_t)engine->req_delay_ms);
      if (clock_ok) {
        if (tt_elapsed_us(&before, nullptr, 0, &slept_us, nullptr) != 0)
          log_error(params, "Can't get time!");
        else if (slept_us > 0)
          slot->excluded_us += (uint64_t)slept_us;
      }
    }

    if (io_do_req(engine, req) != 0) return -1;

    if (req->flags & REQ_LAST) {
      slot->loops += 1;
      if (workload->loop_mode == LOOP_SHARED) workload->shared_loops.fetch_add(1);
    }
  }
  io_engine_finish(engine);
  return 0;
}
