// The I/O test's worker body: one engine, one request at a time.
#include "harness/diag.h"
#include "harness/runner.h"
#include "harness/test_params.h"
#include "harness/worker.h"
#include "io/io_engine.h"
#include "io/io_lat.h"
#include "io/io_verify.h"
#include "lib_undo/lib_undo.h"
#include "time/mono_clock.h"
#include "time/truetime.h"

// The request path (this loop, io_next_req, io_do_req and the positioned
// actions) is marked hot, so the compiler lays it out side by side in one page
// of code. Where every system call empties the TLB (page-table isolation
// without PCID, as on many VMs), each page the path touches costs a page walk
// on every request; side by side they cost one.
//
// kLatency: every synchronous request is timed around io_do_req into the
// engine's latency histograms (asynchronous ones are timed from submission to
// reaping by the engine); a flush the request is tagged with is timed apart.
// The untimed loop is the same code without the clock reads, so a run
// without latency recording pays nothing for it.
//
// kPaced: each request has a planned time, the worker's schedule of one
// request every pace_period_ns (the workers' schedules staggered by a share
// of it), and is not taken before then. A request that is late goes at once,
// so a stall is caught up afterwards, and its latency counts from the planned
// time: what the user who wanted the request then would have waited. The
// paced loop is a copy of its own; the loops without it are the same code.

// The longest sleep of a paced wait before the end rule is checked again.
static const uint64_t kPaceSliceNs = 10000000;

// The planned time of a worker's request n.
static inline uint64_t pace_plan(uint64_t start_ns, uint64_t period_ns, uint64_t n) {
    return start_ns + (uint64_t)((double)period_ns * (double)n);
}

// Waits for the planned time; false when the phase's time ran out or a
// request that completed meanwhile failed. An interrupt ends the wait early,
// for the loop's own check.
static bool pace_wait(IoEngine *engine, uint64_t plan_ns, bool timed) {
    for (uint64_t now = os_mono_ns(); now < plan_ns; now = os_mono_ns()) {
        io_engine_wait_until(engine, plan_ns - now > kPaceSliceNs ? now + kPaceSliceNs : plan_ns);
        if (timed && !worker_time_left()) return false;
        if (engine->req_error != 0) return false;
        if (undo_stopping()) return true;
    }
    return engine->req_error == 0;
}

// kVerify: a write's block gets its header before io_do_req, outside the
// latency (a 40-byte header and a hash of 32 bytes: the data after the
// header is the same in every block, its hash taken at set-up); a read's
// block is hashed whole and checked after it. Asynchronous engines do both
// at submission and completion instead. Runs without --verify take the
// loops without these steps. One loop serves every verified run (timed or
// not, read at run time); it is flattened as the other out-of-line loops are,
// so that io_do_req keeps no call site of its own and stays inlined into the
// plain loop (a pointer to it would keep an out-of-line copy, and the
// compiler then calls that copy from the plain loop too: 29 instructions a
// request more).

template <bool kLatency, bool kPaced, bool kVerify>
[[gnu::hot]] static int worker_loop(WorkerSlot *slot, IoEngine *engine) {
    const TestParams *params = slot->params;
    Workload *workload = slot->workload;
    // The loop mode and the duration are set before the workers start and do
    // not change while they run, so a timed phase's end rule is read once: per
    // request the loop then reads only the deadline, not the phase's records
    // (each page the path touches costs a page walk per request, see above).
    const bool timed = workload->loop_mode == LOOP_BY_TIME && params->duration_sec != 0;
    // Paced: the worker's schedule starts now, offset by its share of the
    // period so that the workers together issue evenly.
    const uint64_t period = engine->pace_period_ns;
    uint64_t pace_start = 0, planned = 0, plan = 0;
    if constexpr (kPaced)
        pace_start = os_mono_ns() + period * (uint64_t)slot->index / (uint64_t)params->workers;
    undo_hold();
    while (timed ? worker_time_left() : worker_continues(slot)) {
        // An interrupt closes the files once every worker has stopped here,
        // with nothing of its own left in flight.
        if (undo_stopping()) {
            io_engine_cancel(engine);
            undo_park();
        }
        if constexpr (kPaced) {
            // Before the request is taken: a request taken is counted.
            plan = pace_plan(pace_start, period, planned);
            if (!pace_wait(engine, plan, timed)) break;
            engine->pace_plan_ns = plan;
        }
        io_req *req = io_next_req(engine);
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

        int rc;
        const bool own_verify = kVerify && !engine->use_aio && (req->flags & REQ_VALID);
        if (own_verify) io_verify_before(engine, req);
        // A verified run has one loop, timed or not as the engine says.
        const bool timed_req = kVerify ? engine->lat != nullptr : kLatency;
        if constexpr (kPaced) {
            if (req->flags & REQ_VALID) planned++;
        }
        if (timed_req && !engine->use_aio) {
            uint64_t t0 = os_mono_ns();
            rc = io_do_req(engine, req);
            if (req->flags & REQ_VALID) {
                uint64_t t1 = os_mono_ns();
                // A write tagged with a flush ran it too; the flush went into
                // a histogram of its own (io_exec), so its time comes out here.
                if (req->flags & REQ_SYNC_MASK) {
                    t1 -= engine->lat_flush_ns;
                    engine->lat_flush_ns = 0;
                }
                const int d = (req->flags & REQ_WRITE) ? LAT_WRITE : LAT_READ;
                // Paced: the latency counts from the planned time, the
                // service time from the submission.
                if constexpr (kPaced) lat_record(&engine->svc[d], t1 - t0);
                lat_record(&engine->lat[d], t1 - (kPaced ? plan : t0));
            }
        } else {
            rc = io_do_req(engine, req);
        }
        if (rc != 0) {
            // The runner fails the run for it; the other workers go on.
            io_engine_fail(engine, rc);
            undo_release();
            return -1;
        }
        if (own_verify) io_verify_after(engine, req);

        if (req->flags & REQ_LAST) {
            if (kVerify) io_verify_pass(engine);
            slot->loops += 1;
            if (workload->loop_mode == LOOP_SHARED) workload->shared_loops.fetch_add(1);
        }
    }
    if constexpr (kPaced) {
        // How late the request the worker would take next is: a worker that
        // kept its schedule ends waiting for it (nothing late).
        const int64_t late = (int64_t)(os_mono_ns() - pace_plan(pace_start, period, planned));
        engine->pace_behind_ns = late > 0 ? late : 0;
    }
    // What is still in flight at the deadline is cancelled, not waited for:
    // a deep queue of large blocks would hold the run for as long as the
    // device needs to read them all.
    if (timed) io_engine_cancel(engine);
    io_engine_finish(engine);
    undo_release();
    return 0;
}

// Out of line, so that the untimed loop is laid out in io_worker alone.
[[gnu::noinline, gnu::flatten]] static int worker_loop_timed(WorkerSlot *slot, IoEngine *engine) {
    return worker_loop<true, false, false>(slot, engine);
}

// The paced loops, out of line. Flattened as the timed loop is: a call of the
// request path left in them would be one more call site of io_do_req, which
// the compiler then no longer inlines into the plain loop (30 instructions a
// request more there).
[[gnu::noinline, gnu::flatten]] static int worker_loop_paced_timed(WorkerSlot *slot,
                                                                   IoEngine *engine) {
    return worker_loop<true, true, false>(slot, engine);
}

[[gnu::noinline, gnu::flatten]] static int worker_loop_paced(WorkerSlot *slot, IoEngine *engine) {
    return worker_loop<false, true, false>(slot, engine);
}

// The worker's engine; null, with the error logged, when there is none.
static IoEngine *worker_engine(WorkerSlot *slot) {
    IoEngine *engine = io_engine_for_worker((IoEngineArray *)slot->workload->context,
                                            slot->params->workers, slot->index, nullptr);
    if (engine == nullptr) log_error(slot->params, "no I/O engine for thread #%d\n", slot->index);
    return engine;
}

// The body of a run with --verify, chosen by the runner: io_worker and its
// loops stay as they are.
[[gnu::noinline, gnu::flatten]] int io_worker_verify(WorkerSlot *slot) {
    IoEngine *engine = worker_engine(slot);
    if (engine == nullptr) return -1;
    return worker_loop<false, false, true>(slot, engine);
}

[[gnu::hot]] int io_worker(WorkerSlot *slot) {
    IoEngine *engine = worker_engine(slot);
    if (engine == nullptr) return -1;
    if (engine->pace_period_ns)
        return engine->lat ? worker_loop_paced_timed(slot, engine) : worker_loop_paced(slot, engine);
    if (engine->lat) return worker_loop_timed(slot, engine);
    return worker_loop<false, false, false>(slot, engine);
}
