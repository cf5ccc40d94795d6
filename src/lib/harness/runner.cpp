// The phase runner: one worker thread per worker, the phase's end rule, the
// timing on the true-time clock and the counter samples around it.
#include "harness/runner.h"

#include <cstdlib>

#include "harness/diag.h"
#include "harness/opt.h"
#include "harness/test_params.h"
#include "harness/timer.h"
#include "harness/worker.h"
#include "sysinfo/pdh.h"
#include "sysinfo/sysinfo.h"
#include "time/truetime.h"
#include "wkt/wkt_cmd.h"

RunnerHooks runner_hooks;

void runner_set_times(TestParams *params, int64_t true_us, int64_t local_us, uint64_t excluded_us) {
    int32_t workers = params->workers > 0 ? params->workers : 1;
    // Configured sleeps come out as their average over the workers.
    params->time_sec = (float)(((double)true_us - (double)excluded_us / workers) / 1000000.0);
    if (excluded_us != 0) params->wall_time_sec = (float)((double)true_us / 1000000.0);

    uint64_t d = (uint64_t)true_us;
    uint64_t l = (uint64_t)local_us;
    if (l > d && d != 0)
        params->time_error_pct = (int32_t)((l - d) * 100 / d);
    else if (d > l && l != 0)
        params->time_error_pct = -(int32_t)((d - l) * 100 / l);
    else
        params->time_error_pct = 0;
}

// Joins the threads that were started and frees the slots.
static void release_slots(TestParams *params, WorkerSlot *slots, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (slots[i].thread.handle != 0) {
            if (os_thread_join(&slots[i].thread) != 0)
                log_error(params, "thread %d terminated with error\n", i);
            slots[i].thread.handle = 0;
        }
    }
    std::free(slots);
}

int run_phase(TestParams *params, Workload *workload) {
    int32_t workers = params->workers;
    WorkerSlot *slots = nullptr;
    if (workers > 0) slots = (WorkerSlot *)std::calloc((size_t)workers, sizeof(WorkerSlot));
    if (slots == nullptr)
        return log_error(params, "can't allocate memory for %d threads handlers\n", workers);
    for (int32_t i = 0; i < workers; ++i) {
        slots[i].index = i;
        slots[i].params = params;
        slots[i].workload = workload;
    }

    // The record is refilled every phase; release the texts of the last one.
    sysinfo_free(&params->machine);
    os_get_sysinfo(&params->machine);

    int timed = 0;
    if (params->loops != 0) {
        if (workload->loop_modes == 0) {
            release_slots(params, slots, workers);
            return log_error(params, "test doesn't support loop-based duration");
        }
        workload->loop_mode = workload->loop_modes;
        if (workload->loop_mode == LOOP_SHARED && workers == 1)
            workload->loop_mode = LOOP_PER_WORKER;
    } else {
        workload->loop_mode = LOOP_BY_TIME;
        timed = params->duration_sec != 0;
    }

    if (params->counter_groups != 0) {
        pdh_open((uint32_t)params->counter_groups);
        pdh_sample(&params->counters_start, (uint32_t)params->counter_groups);
    }

    log_debug(params, "start test timer\n");
    host_note("--- ATOMIC TEST '%s%s' START ---", params->title ? params->title : "", opt_cmdline);

    if (runner_hooks.phase_start != nullptr && runner_hooks.phase_start(params) != 0) {
        release_slots(params, slots, workers);
        if (params->counter_groups != 0) pdh_close();
        return -1;
    }

    TimeSample start{};
    tt_gettime(&start, nullptr, 0);

    // The deadline is armed after the start sample: neither the counter sample
    // and the START note nor the arming itself eat into the phase's time, so a
    // phase of N seconds measures at least N seconds.
    if (timed) {
        deadline_start(params->duration_sec);
        if (deadline_alarm_lost()) {
            // Nothing would ever end this phase by time.
            deadline_cancel(&phase_deadline);
            release_slots(params, slots, workers);
            if (params->counter_groups != 0) pdh_close();
            return log_error(params, "can't start the phase timer, the test would not end\n");
        }
    }

    if (workload->phase_began != nullptr) workload->phase_began(workload->observer);
    for (int32_t i = 0; i < workers; ++i) {
        if (os_thread_create(&slots[i].thread, worker_entry, &slots[i]) != 0) {
            slots[i].thread.handle = 0;
            log_error(params, "can't create thread #%d\n", i);
            release_slots(params, slots, workers);
            if (workload->phase_ended != nullptr) workload->phase_ended(workload->observer);
            if (params->counter_groups != 0) pdh_close();
            return -1;
        }
    }

    uint64_t excluded_us = 0;
    for (int32_t i = 0; i < workers; ++i) {
        if (os_thread_join(&slots[i].thread) != 0)
            log_error(params, "thread %d terminated with error\n", i);
        slots[i].thread.handle = 0;
        workload->score_total += slots[i].score;
        excluded_us += slots[i].excluded_us;
    }

    int64_t true_us = 0;
    int64_t local_us = 0;
    tt_elapsed_us(&start, nullptr, 0, &true_us, &local_us);
    // After the end sample: what the observer does is no part of the phase.
    if (workload->phase_ended != nullptr) workload->phase_ended(workload->observer);
    log_debug(params, "stop timer, time delta %f sec\n", (double)true_us / 1000000.0);

    if (params->counter_groups != 0) {
        pdh_sample(&params->counters_end, (uint32_t)params->counter_groups);
        pdh_usage(&params->counters_start, &params->counters_end, &params->counters_usage);
        pdh_close();
    }

    std::free(slots);

    if (timed && deadline_alarm_lost()) {
        // The alarm was refused while the phase ran: the workers stopped early.
        deadline_cancel(&phase_deadline);
        return log_error(params, "the phase timer failed, the test ended before its time\n");
    }

    runner_set_times(params, true_us, local_us, excluded_us);
    if (params->time_sec == 0.0f)
        return log_error(params, "can't calculate test result, time diff == 0");
    return 0;
}
