// The usage record of a run and its "ru" text.
#include <cstdio>
#include <cstring>

#include "sysinfo/pdh.h"

void pdh_usage(const PdhSample *start, const PdhSample *end, PdhUsage *usage) {
    *usage = *end;
    usage->os[PDH_OS_THR_DELTA] =
        (uint64_t)((int64_t)end->os[PDH_OS_THREADS] - (int64_t)start->os[PDH_OS_THREADS]);
    // Disk totals: what the disks did between the two samples.
    for (int i = 0; i < PDH_DT_N; i++)
        usage->disk_totals[i] = end->disk_totals[i] >= start->disk_totals[i]
                                    ? end->disk_totals[i] - start->disk_totals[i]
                                    : 0;
    memset(usage->res08, 0, sizeof usage->res08);
    for (int i = 0; i < PDH_NET_PKTS_IN; i++) usage->net[i] = 0;
}

int pdh_format(char *text, size_t size, const PdhUsage *u, float seconds) {
    const float mib = 1.0f / 1048576.0f;  // 2^-20, exact in single precision
    // Per-second fields of a run without a measured time print as 0.0, not
    // as inf or nan.
    float csw = 0, res = 0, thr = 0;
    if (seconds > 0) {
        csw = (float)u->os[PDH_OS_CSW] / seconds;
        res = (float)u->os[PDH_OS_RES] / seconds;
        thr = (float)(int64_t)u->os[PDH_OS_THR_DELTA] / seconds;
    }
    if (!text || size == 0) return 0;
    int n = snprintf(
        text, size,
        "%.1f|%.1f|%.1f|%.1f|%llu|%.1f|%.1f|%.1f|%llu|%.1f|%.1f|%.1f|%.1f|%.1f|%.1f|%.1f",
        u->cpu[PDH_CPU_USER], u->cpu[PDH_CPU_PRIV], u->cpu[PDH_CPU_SOFT], u->cpu[PDH_CPU_IDLE],
        (unsigned long long)u->disk_totals[PDH_DT_READS],
        (float)u->disk_totals[PDH_DT_READ_BYTES] * mib, u->disk[PDH_DISK_READS],
        u->disk[PDH_DISK_READ_BYTES] * mib, (unsigned long long)u->disk_totals[PDH_DT_WRITES],
        (float)u->disk_totals[PDH_DT_WRITE_BYTES] * mib, u->disk[PDH_DISK_WRITES],
        u->disk[PDH_DISK_WRITE_BYTES] * mib, csw, res, thr, seconds);
    if (n < 0) return 0;
    return (size_t)n < size ? n : (int)(size - 1);
}
