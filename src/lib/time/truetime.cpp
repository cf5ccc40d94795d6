// True time: samples and elapsed times, and the host nanosecond counter.
#include <atomic>
#include <cstdio>

#include "sysinfo/sysinfo.h"
#include "time/clock.h"
#include "time/sntp.h"
#include "time/truetime.h"
#include "wkt/wkt_cmd.h"

namespace {

// Cleared the first time a host counter cannot be read; never set again
// (except by tt_reset in tests). Several threads may clear it at once.
std::atomic<int> true_time_enabled{1};

}  // namespace

int tt_gettime(TimeSample *sample, const char *sntp_host, uint32_t sntp_timeout_ms) {
    os_timeval local = {0, 0};
    os_gettimeofday(&local);  // a failed read leaves 0 and does not stop the sample
    sample->local_sec = local.tv_sec;
    sample->local_usec = local.tv_usec;

    if (sntp_host != nullptr) return sntp_gettime(sample, sntp_host, sntp_timeout_ms);

    switch (env_kind(0)) {
    case ENV_HALCYON_VM:
        return wkt_gettime(sample);
    case ENV_VMWARE_VM:
        vmw_gettime(sample);
        return 0;
    default:
        sample->sec = sample->local_sec;
        sample->usec = sample->local_usec;
        return 0;
    }
}

void tt_diff_us(const TimeSample *start, const TimeSample *now, int64_t *true_us,
                int64_t *local_us) {
    // The seconds difference is taken modulo 2^32 as a signed value, so a wrap
    // of the seconds field between the samples still gives the right answer.
    int32_t true_sec = (int32_t)((uint32_t)now->sec - (uint32_t)start->sec);
    int32_t local_sec = (int32_t)((uint32_t)now->local_sec - (uint32_t)start->local_sec);
    if (true_us != nullptr)
        *true_us = (int64_t)true_sec * 1000000 + ((int64_t)now->usec - start->usec);
    if (local_us != nullptr)
        *local_us = (int64_t)local_sec * 1000000 + ((int64_t)now->local_usec - start->local_usec);
}

int tt_elapsed_us(const TimeSample *start, const char *sntp_host, uint32_t sntp_timeout_ms,
                  int64_t *true_us, int64_t *local_us) {
    TimeSample now = {0, 0, 0, 0};
    if (tt_gettime(&now, sntp_host, sntp_timeout_ms) != 0) return -1;
    tt_diff_us(start, &now, true_us, local_us);
    return 0;
}

int tt_gettime_ns(uint64_t *value, int verbose) {
    if (true_time_enabled.load(std::memory_order_relaxed)) {
        const char *reason = nullptr;
        switch (env_kind(0)) {
        case ENV_HALCYON_VM:
            if (wkt_read_time_counter(value) == 0) return 0;
            reason = "Probably unsupported Monitor version.";
            break;
        case ENV_VMWARE_VM:
            if (vmw_read_pseudo_counter(VMW_PSEUDO_ELAPSED_NS, value) == 0) return 0;
            reason =
                "Make sure 'monitor_control.pseudo_perfctr=1' is set in VM configuration file.";
            break;
        case ENV_OTHER_HYPERVISOR_VM:
            reason = "tt_gettime_us() is not supported on this configuration.";
            break;
        default:
            break;
        }
        if (reason != nullptr) {
            true_time_enabled.store(0, std::memory_order_relaxed);
            if (verbose)
                fprintf(
                    stderr,
                    "ERROR: Failed to obtain true time.\n%s\nFalling back to os_gettimeofday()\n",
                    reason);
        }
    }
    os_timeval local;
    if (os_gettimeofday(&local) != 0) return -1;
    *value = (uint64_t)(((int64_t)local.tv_sec * 1000000 + (int64_t)local.tv_usec) * 1000);
    return 0;
}

int tt_gettime_us(uint64_t *value, int verbose) {
    uint64_t ns = 0;
    int rc = tt_gettime_ns(&ns, verbose);
    if (rc == 0) *value = ns / 1000;
    return rc;
}

int tt_enabled(void) {
    return true_time_enabled.load(std::memory_order_relaxed);
}

void tt_reset(void) {
    true_time_enabled.store(1, std::memory_order_relaxed);
}
