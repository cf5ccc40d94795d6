// Worker threads: CPU binding and the phase end rule.
#include "harness/worker.h"

#include "harness/diag.h"
#include "harness/runner.h"
#include "harness/test_params.h"
#include "harness/timer.h"
#include "os/os.h"

int worker_pick_cpu(uint32_t mask, int32_t index) {
    int cpus[32];
    int n = 0;
    for (int bit = 0; bit < 32; ++bit)
        if (mask & (1u << bit)) cpus[n++] = bit;
    if (n == 0 || index < 0) return -1;
    return cpus[index % n];
}

int worker_entry(void *arg) {
    WorkerSlot *slot = (WorkerSlot *)arg;
    const TestParams *params = slot->params;
    Workload *workload = slot->workload;

    if (params->cpu_mask != 0) {
        if (params->machine.cpu_count == 0)
            return log_error(params, "can't detect total number of CPU's on the system\n");
        // Workers are dealt to the CPUs of the mask in turn. CPUs the machine
        // lacks are passed on: the affinity call then fails for that worker.
        int cpu = worker_pick_cpu(params->cpu_mask, slot->index);
        if (os_thread_set_affinity(1u << cpu) != 0)
            return log_error(params, "thread affinity to CPU #%d failed\n", cpu);
        log_debug(params, "thread #%d bound to to CPU #%d\n", slot->index, cpu);
    }

    log_debug(params, "thread #%d starting worker...\n", slot->index);
    int result = workload->body(slot);
    log_debug(params, "thread #%d worker complete.  score: %llu;  loops: %d\n", slot->index,
              (unsigned long long)slot->score, slot->loops);
    return result;
}

bool worker_time_left(void) {
    if (!deadline_running()) return false;
    // Armed but with no alarm to expire it: the system refused the timer.
    // Stop rather than run forever; the runner fails the phase.
    return !deadline_alarm_lost();
}

bool worker_continues(WorkerSlot *slot) {
    const TestParams *params = slot->params;
    Workload *workload = slot->workload;
    switch (workload->loop_mode) {
    case LOOP_BY_TIME:
        if (params->duration_sec == 0) return true;
        return worker_time_left();
    case LOOP_SHARED:
        return workload->shared_loops.load() < params->loops;
    case LOOP_PER_WORKER:
        return slot->loops < params->loops;
    case LOOP_SPLIT:
        return slot->loops < params->loops / params->workers;
    default:
        return false;
    }
}
