// Environment kind: Halcyon guest, VMware guest, physical machine, or a guest
// of a hypervisor that does not identify itself (slow CPUID).
#include <atomic>

#include "sysinfo/sysinfo.h"
#include "time/clock.h"
#include "time/truetime.h"
#include "wkt/wkt.h"

namespace {

// The decided kind: 0 until the first question, then fixed. Written with one
// value only; readers on other threads see either 0 or that value.
std::atomic<int> decided_kind{ENV_UNKNOWN};
std::atomic<uint64_t> timing_count{0};

const uint64_t CPUID_PER_ROUND = 1000;
const uint64_t PHYSICAL_MIN_CPUID_PER_SECOND = 7000000;

const char *const labels[] = {
    "Unknown",      "Physical Server",   "Halcyon hypervisor VM",       "VmWare hypervisor VM",
    "Dunmore host", "Dunmore container", "Unknown hypervisor-based VM",
};

// A hypervisor traps CPUID; a physical processor runs it in a few dozen
// cycles. Counts executions for one second of the local clock.
uint64_t count_cpuid_per_second(void) {
    os_timeval start = {0, 0};
    os_gettimeofday(&start);
    uint64_t count = 0;
    for (;;) {
        for (uint64_t i = 0; i < CPUID_PER_ROUND; ++i) env_cpuid_fn(0, 0);
        count += CPUID_PER_ROUND;
        os_timeval now = start;
        os_gettimeofday(&now);
        float elapsed = (float)((double)now.tv_sec + (double)now.tv_usec * 0.000001 -
                                (double)start.tv_sec - (double)start.tv_usec * 0.000001);
        if (elapsed >= 1.0f) break;
    }
    return count;
}

}  // namespace

int env_kind(int probe_timing) {
    int kind = decided_kind.load(std::memory_order_acquire);
    if (kind != ENV_UNKNOWN) return kind;

    if (wktProbe(nullptr) == 0) {
        kind = ENV_HALCYON_VM;
    } else if (vmw_get_version() == 0) {
        kind = ENV_VMWARE_VM;
    } else {
        kind = ENV_PHYSICAL;
        if (probe_timing && env_cpuid_fn != nullptr) {
            // Decided for now, so that a question from another thread during
            // the probe gets an answer at once.
            decided_kind.store(kind, std::memory_order_release);
            uint64_t count = count_cpuid_per_second();
            timing_count.store(count, std::memory_order_relaxed);
            if (count < PHYSICAL_MIN_CPUID_PER_SECOND) kind = ENV_OTHER_HYPERVISOR_VM;
        }
    }
    decided_kind.store(kind, std::memory_order_release);
    return kind;
}

const char *env_label_of(int kind) {
    if (kind < 0 || kind > ENV_OTHER_HYPERVISOR_VM) return labels[ENV_UNKNOWN];
    return labels[kind];
}

const char *env_kind_label(int probe_timing) {
    return env_label_of(env_kind(probe_timing));
}

uint64_t env_timing_count(void) {
    return timing_count.load(std::memory_order_relaxed);
}

void env_kind_reset(void) {
    decided_kind.store(ENV_UNKNOWN, std::memory_order_release);
    timing_count.store(0, std::memory_order_relaxed);
}
