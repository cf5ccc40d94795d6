// Counter readings from PDH: one query holds the counters of the groups that
// are open; each collection makes PDH average its rate counters over the
// time since the previous one, and the sample takes the formatted values of
// the latest collection. Memory totals come from GetPerformanceInfo.
#include <windows.h>
// GetPerformanceInfo from psapi.dll, which every version has (not K32GetPerformanceInfo).
#define PSAPI_VERSION 1
#include <pdh.h>
#include <pdhmsg.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sysinfo/pdh_raw.h"
#include "sysinfo/pdh_win32.h"

namespace {

// Reads Windows performance counters through a single PDH query held in file-wide state.
// pdh_raw_check opens the query and adds the counters, pdh_raw_read collects them all at once, and
// pdh_raw_values then formats them group by group into the sample through pdh_read_counter. The
// calls must come in that order, with pdh_raw_release last, also after a failed check, since that
// keeps what it had already added. Paths, handles and sample slots are matched by array position
// alone, so a change to one list must be carried through the others.
const char *const cpu_paths[] = {
    "\\Processor(_Total)\\% User Time",
    "\\Processor(_Total)\\% Privileged Time",
    "\\Processor(_Total)\\% Processor Time",
    "\\Processor(_Total)\\% Interrupt Time",
};
// The first four are required; the three IPI counters are optional.
const char *const sys_paths[] = {
    "\\System\\Context Switches/sec",
    "\\System\\Threads",
    "\\System\\Processor Queue Length",
    "\\Processor(_Total)\\Interrupts/sec",
    "\\Synchronization(_Total)\\IPI Send Routine Requests/sec",
    "\\Synchronization(_Total)\\IPI Send Broadcast Requests/sec",
    "\\Synchronization(_Total)\\IPI Send Software Interrupts/sec",
};
// In the order of the first four disk[] slots, because read_disk uses one index for both.
const char *const disk_paths[] = {
    "\\PhysicalDisk(_Total)\\Disk Reads/sec",
    "\\PhysicalDisk(_Total)\\Disk Read Bytes/sec",
    "\\PhysicalDisk(_Total)\\Disk Writes/sec",
    "\\PhysicalDisk(_Total)\\Disk Write Bytes/sec",
};
const char *const diskq_path = "\\PhysicalDisk(_Total)\\Avg. Disk Queue Length";
// Same order as the slot list in read_mem.
const char *const mem_paths[] = {
    "\\Memory\\Free & Zero Page List Bytes",
    "\\Memory\\Cache Bytes",
    "\\Memory\\Pool Nonpaged Bytes",
};
// Bytes come before packets here, unlike in the net[] slots; the slot list in read_net does the
// mapping.
const char *const net_paths[] = {
    "\\Network Interface(*)\\Bytes Received/sec",
    "\\Network Interface(*)\\Packets Received/sec",
    "\\Network Interface(*)\\Bytes Sent/sec",
    "\\Network Interface(*)\\Packets Sent/sec",
};

// Process-wide and unlocked, like the sampler above it. A counter that was
// not added stays null and reads as 0.
PDH_HQUERY query;
PDH_HCOUNTER cpu_c[4];
// Handles 0 to 3 are the required counters, and 4 to 6 the optional IPI counters, which may stay
// null.
PDH_HCOUNTER sys_c[7];
PDH_HCOUNTER disk_c[4];
PDH_HCOUNTER diskq_c;
PDH_HCOUNTER mem_c[3];
PDH_HCOUNTER *net_c[4];  // null-terminated, one handle per instance

const char *query_error_text(PDH_STATUS status) {
    // PDH_STATUS is signed while the PDH codes are unsigned with the top bit set; the cast lets
    // them serve as case labels without narrowing.
    switch ((DWORD)status) {
    case PDH_INVALID_ARGUMENT:
        return "Invalid argument o.O";
    case PDH_MEMORY_ALLOCATION_FAILURE:
        return "Memory allocation failure";
    default:
        return "unknown error(!?)";
    }
}

const char *read_error_text(PDH_STATUS status) {
    switch ((DWORD)status) {
    case PDH_INVALID_HANDLE:
        return "invalid handle";
    case PDH_INVALID_ARGUMENT:
        return "invalid argument";
    case PDH_INVALID_DATA:
        return "invalid data";
    default:
        return "unknown";
    }
}

// 0 when added; an optional counter whose object the system lacks is left
// out silently, and any other failure of one is printed but not counted.
int add_counter(const char *path, PDH_HCOUNTER *slot, bool optional) {
    PDH_STATUS status = PdhAddCounterA(query, path, 0, slot);
    if (status == ERROR_SUCCESS) return 0;
    *slot = nullptr;
    if (optional && status == (PDH_STATUS)PDH_CSTATUS_NO_OBJECT) return 0;
    fprintf(stderr, "PdhAddCounter failed: %s, status 0x%x\n", path, (unsigned)status);
    return optional ? 0 : -1;
}

// Carries on after a failure, so one run prints every counter of the group that could not be
// added.
int add_counters(const char *const *paths, PDH_HCOUNTER *slots, int n) {
    int failed = 0;
    for (int i = 0; i < n; i++)
        if (add_counter(paths[i], &slots[i], false) != 0) failed = 1;
    return failed ? -1 : 0;
}

// Adds one counter per instance of a wildcard path. The expanded list must
// fit 1023 characters.
int add_wildcard_counter(const char *path, PDH_HCOUNTER **out) {
    DWORD length = 0;
    // With no buffer and a length of 0 the call only reports the size it needs, and PDH_MORE_DATA
    // is the expected answer. Any other status ends the attempt.
    PDH_STATUS status = PdhExpandWildCardPathA(nullptr, path, nullptr, &length, 0);
    if (status != (PDH_STATUS)PDH_MORE_DATA) {
        fprintf(stderr, "PdhExpandWildCardPath failed with status %d\n", (int)status);
        return -1;
    }
    length += 1;
    char *list = nullptr;
    if (length <= 1023) {
        list = static_cast<char *>(calloc(length, 1));
        if (!list) {
            fprintf(stderr, "%s: allocation of %d bytes failed\n", "__add_wildcard_counter",
                    (int)length);
            return -1;
        }
    }
    status = PdhExpandWildCardPathA(nullptr, path, list, &length, 0);
    if (status != ERROR_SUCCESS) {
        fprintf(stderr, "PdhExpandWildCardPath() failed with status %d\n", (int)status);
        free(list);
        return -1;
    }
    int n = 0;
    // The list is a run of terminated strings closed by an empty one: "A", "B", "" gives n = 2.
    for (const char *p = list; *p; p += strlen(p) + 1) n++;
    // No matching instance is not an error: the null list makes read_net report 0.
    if (n == 0) {
        free(list);
        *out = nullptr;
        return 0;
    }
    // The extra zeroed entry is the null that ends the list for read_net and pdh_raw_release.
    PDH_HCOUNTER *handles = static_cast<PDH_HCOUNTER *>(calloc((size_t)n + 1, sizeof *handles));
    if (!handles) {
        fprintf(stderr, "memory allocation failed\n");
        free(list);
        return -1;
    }
    // Kept even when an add fails, so that the release removes what was added.
    *out = handles;
    int i = 0;
    for (const char *p = list; *p; p += strlen(p) + 1) {
        status = PdhAddCounterA(query, p, 0, &handles[i]);
        if (status != ERROR_SUCCESS) {
            // The null ends the list at the failed entry, so the release still finds the handles
            // added before it.
            handles[i] = nullptr;
            fprintf(stderr, "PdhAddCounter failed: %s, status 0x%x\n", p, (unsigned)status);
            free(list);
            return -1;
        }
        i++;
    }
    free(list);
    return 0;
}

// On failure *value is left as it was.
int read_large(const char *label, int index, PDH_HCOUNTER counter, uint64_t *value) {
    int64_t v = 0;
    if (pdh_read_counter(label, index, counter, PDH_FMT_LARGE, nullptr, &v) != 0) return -1;
    *value = (uint64_t)v;
    return 0;
}

int read_float(const char *label, int index, PDH_HCOUNTER counter, float *value) {
    double v = 0;
    if (pdh_read_counter(label, index, counter, PDH_FMT_DOUBLE, &v, nullptr) != 0) return -1;
    *value = (float)v;
    return 0;
}

int read_cpu(PdhSample *s) {
    // Pairs with cpu_paths by position. The third value is the busy share, parked in the idle slot
    // until it is turned round below: 30 busy becomes 70 idle.
    const int slots[] = {PDH_CPU_USER, PDH_CPU_PRIV, PDH_CPU_IDLE, PDH_CPU_INTR};
    for (int i = 0; i < 4; i++)
        if (read_float("CPU", slots[i], cpu_c[i], &s->cpu[slots[i]]) != 0) return -1;
    // Windows has no separate time for niced processes.
    s->cpu[PDH_CPU_NICE] = 0;
    // Read from "% Processor Time": the busy share.
    s->cpu[PDH_CPU_IDLE] = 100.0f - s->cpu[PDH_CPU_IDLE];
    return 0;
}

int read_sys(PdhSample *s) {
    // Covers the first five handles; the fifth, IPI send requests, starts the sum that the
    // broadcasts are added to below.
    const int slots[] = {PDH_OS_CSW, PDH_OS_THREADS, PDH_OS_QUEUE, PDH_OS_DEV_INTR, PDH_OS_IPI};
    for (int i = 0; i < 5; i++)
        if (read_large("OS", slots[i], sys_c[i], &s->os[slots[i]]) != 0) return -1;
    uint64_t broadcast = 0, soft = 0;
    // These two have no slot of their own, so they go to locals. An optional counter that was not
    // added reads as 0 and does not fail the sample.
    if (read_large("IPI", 0, sys_c[5], &broadcast) != 0 ||
        read_large("IPI", 1, sys_c[6], &soft) != 0)
        return -1;
    s->os[PDH_OS_IPI] += broadcast;
    uint64_t intr = s->os[PDH_OS_DEV_INTR];
    uint64_t other = s->os[PDH_OS_IPI] + soft;
    // The interrupt rate includes the IPIs, so they are removed, but not below 0. With 1000
    // interrupts, 120 requests, 30 broadcasts and 50 software interrupts, the IPI slot holds 150
    // and the device slot 800.
    s->os[PDH_OS_DEV_INTR] = intr > other ? intr - other : 0;
    return 0;
}

int read_disk(PdhSample *s) {
    for (int i = 0; i < 4; i++)
        if (read_float("DISK", i, disk_c[i], &s->disk[i]) != 0) return -1;
    // If the queue counter was not opened its handle is null, and the slot becomes 0.
    return read_float("DISK", PDH_DISK_QUEUE, diskq_c, &s->disk[PDH_DISK_QUEUE]);
}

int read_mem(PdhSample *s) {
    const int slots[] = {PDH_MEM_FREE, PDH_MEM_CACHE, PDH_MEM_NONPAGED};
    for (int i = 0; i < 3; i++)
        if (read_large("MEM", slots[i], mem_c[i], &s->mem[slots[i]]) != 0) return -1;
    PERFORMANCE_INFORMATION perf;
    if (!GetPerformanceInfo(&perf, sizeof perf)) return -1;
    // The totals are in pages. The cast makes the product 64-bit even in a 32-bit build: 2097152
    // pages of 4096 bytes are 8 GiB, which 32 bits cannot hold.
    uint64_t total = (uint64_t)perf.PhysicalTotal * perf.PageSize;
    uint64_t commit = (uint64_t)perf.CommitTotal * perf.PageSize;
    uint64_t other = s->mem[PDH_MEM_FREE] + s->mem[PDH_MEM_CACHE] + s->mem[PDH_MEM_NONPAGED];
    s->mem[PDH_MEM_TOTAL] = total;
    // The counters and the totals are taken at different moments, so their sum may exceed the
    // total; the result is then 0 instead of a wrapped value.
    s->mem[PDH_MEM_USED] = total > other ? total - other : 0;
    s->mem[PDH_MEM_COMMIT_OVER] = commit > total ? commit - total : 0;
    return 0;
}

int read_net(PdhSample *s) {
    const int slots[] = {PDH_NET_BYTES_IN, PDH_NET_PKTS_IN, PDH_NET_BYTES_OUT, PDH_NET_PKTS_OUT};
    for (int i = 0; i < 4; i++) {
        double sum = 0;
        // Sums over the instances found when the query was set up. A null list gives 0, and one
        // failing instance fails the whole group.
        for (PDH_HCOUNTER *c = net_c[i]; c && *c; c++) {
            float v = 0;
            if (read_float("NET", (int)(c - net_c[i]), *c, &v) != 0) return -1;
            sum += v;
        }
        s->net[slots[i]] = (float)sum;
    }
    return 0;
}

}  // namespace

// Shared by all the group readers. The label and index only identify the counter in the error
// line, and a caller passes null for the result type it does not want.
int pdh_read_counter(const char *label, int index, void *counter, uint32_t format,
                     double *as_double, int64_t *as_large) {
    PDH_FMT_COUNTERVALUE value;
    memset(&value, 0, sizeof value);
    PDH_STATUS status =
        counter ? PdhGetFormattedCounterValue((PDH_HCOUNTER)counter, format, nullptr, &value)
                : (PDH_STATUS)ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) {
        memset(&value, 0, sizeof value);
        // These two statuses arise when a counter or its time base went backwards between
        // collections. They count as a reading of 0, using the value cleared above, and print
        // nothing.
        if (status != (PDH_STATUS)PDH_CALC_NEGATIVE_DENOMINATOR &&
            status != (PDH_STATUS)PDH_CALC_NEGATIVE_VALUE) {
            fprintf(stderr, "PdhGetFormattedCounterValue [%s %d, %p] error: %s, pdh_status %x\n",
                    label, index, counter, read_error_text(status), (unsigned)status);
            return -1;
        }
    }
    // The value is a union, so only the member that belongs to the requested format may be read;
    // the other kind of result is set to 0.
    if (as_double) *as_double = format == PDH_FMT_DOUBLE ? value.doubleValue : 0;
    if (as_large) *as_large = format == PDH_FMT_LARGE ? value.largeValue : 0;
    return 0;
}

// Sets up the query with the counters of `groups`; every failure is printed.
int pdh_raw_check(uint32_t groups) {
    // Overwrites the query handle, so an earlier query must have been released first.
    PDH_STATUS status = PdhOpenQueryA(nullptr, 0, &query);
    if (status != ERROR_SUCCESS) {
        query = nullptr;
        fprintf(stderr, "PdhQuery failed: %s\n", query_error_text(status));
        return -1;
    }
    // Failures are gathered instead of returned at once, so the groups that follow are still tried
    // and print their own errors.
    int failed = 0;
    if ((groups & PDH_GROUP_CPU) && add_counters(cpu_paths, cpu_c, 4) != 0) failed = 1;
    if (groups & PDH_GROUP_SYS) {
        if (add_counters(sys_paths, sys_c, 4) != 0) failed = 1;
        // The result can be ignored because add_counter returns 0 for an optional counter whatever
        // happens.
        for (int i = 4; i < 7; i++) add_counter(sys_paths[i], &sys_c[i], true);
    }
    if ((groups & PDH_GROUP_DISK) && add_counters(disk_paths, disk_c, 4) != 0) failed = 1;
    if ((groups & PDH_GROUP_DISKQ) && add_counter(diskq_path, &diskq_c, false) != 0) failed = 1;
    if ((groups & PDH_GROUP_MEM) && add_counters(mem_paths, mem_c, 3) != 0) failed = 1;
    if (groups & PDH_GROUP_NET)
        for (int i = 0; i < 4; i++)
            if (add_wildcard_counter(net_paths[i], &net_c[i]) != 0) failed = 1;
    return failed ? -1 : 0;
}

// One collection of the query; PDH keeps the values.
int pdh_raw_read(uint32_t, PdhRaw *) {
    // Both parameters are unused: a collection covers every counter in the query, whatever groups
    // are asked for. It therefore also starts a new averaging interval for the groups not asked
    // for.
    if (!query || PdhCollectQueryData(query) != ERROR_SUCCESS) {
        // Sets one fixed error code for both a missing query and a failed collection, replacing
        // whatever the last error was.
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    return 0;
}

// The values of the latest collection, group by group; the first group that
// fails ends the sample.
int pdh_raw_values(PdhSample *s, const PdhRaw *, const PdhRaw *, uint32_t groups) {
    if ((groups & PDH_GROUP_CPU) && read_cpu(s) != 0) return -1;
    if ((groups & PDH_GROUP_SYS) && read_sys(s) != 0) return -1;
    // The queue length is read along with the disk group, so PDH_GROUP_DISKQ has no test of its
    // own here.
    if ((groups & PDH_GROUP_DISK) && read_disk(s) != 0) return -1;
    if ((groups & PDH_GROUP_MEM) && read_mem(s) != 0) return -1;
    if ((groups & PDH_GROUP_NET) && read_net(s) != 0) return -1;
    if (groups & PDH_GROUP_RES08) memset(s->res08, 0, sizeof s->res08);
    if (groups & PDH_GROUP_RES80) s->res80 = 0;
    return 0;
}

void pdh_raw_release(void) {
    PDH_HCOUNTER *fixed[] = {cpu_c, sys_c, disk_c, &diskq_c, mem_c};
    // Lengths of the arrays in `fixed`, in the same order; they must follow any change in the
    // handle arrays.
    const int counts[] = {4, 7, 4, 1, 3};
    for (int g = 0; g < 5; g++)
        for (int i = 0; i < counts[g]; i++)
            if (fixed[g][i]) {
                PdhRemoveCounter(fixed[g][i]);
                fixed[g][i] = nullptr;
            }
    for (int i = 0; i < 4; i++) {
        // Stops at the first null, which is either the terminator or the entry whose add failed.
        for (PDH_HCOUNTER *c = net_c[i]; c && *c; c++) PdhRemoveCounter(*c);
        free(net_c[i]);
        net_c[i] = nullptr;
    }
    // Closed only after its counters are removed, as their handles belong to the query. With
    // everything set back to null, a second release does nothing and pdh_raw_check can build a new
    // query.
    if (query) PdhCloseQuery(query);
    query = nullptr;
}
