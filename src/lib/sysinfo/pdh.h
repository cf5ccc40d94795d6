// Performance counter sampler: what the operating system did while a test ran
// (processor time, context switches, interrupts, disk transfers, memory and
// network traffic), summarised into the "ru" item of the wide result line.
#pragma once

#include <cstddef>
#include <cstdint>

// Counter groups (bits of the group mask).
#define PDH_GROUP_CPU 0x01
#define PDH_GROUP_DISK 0x02
#define PDH_GROUP_MEM 0x04
#define PDH_GROUP_RES08 0x08  // reserved: its block is zeroed
#define PDH_GROUP_NET 0x10
#define PDH_GROUP_DISKQ 0x20  // disk queue length, read with the disk group
#define PDH_GROUP_SYS 0x40
#define PDH_GROUP_RES80 0x80  // reserved: its value is zeroed
#define PDH_GROUPS_WIDE 0x43  // processor, disk and system: the wide output

// cpu[] slots, percent
enum {
    PDH_CPU_USER,
    PDH_CPU_PRIV,
    PDH_CPU_NICE,
    PDH_CPU_IDLE,
    PDH_CPU_INTR,
    PDH_CPU_SOFT,
    PDH_CPU_N
};
// os[] slots
enum {
    PDH_OS_CSW,        // context switches per second
    PDH_OS_RES,        // reserved (0)
    PDH_OS_THREADS,    // threads
    PDH_OS_THR_DELTA,  // threads delta, end minus start (usage record only; signed)
    PDH_OS_QUEUE,      // processor queue length
    PDH_OS_DEV_INTR,   // device interrupts per second
    PDH_OS_IPI,        // inter-processor interrupts per second
    PDH_OS_N
};
// disk_totals[] slots (counts over the whole run)
enum {
    PDH_DT_READS,
    PDH_DT_READ_BYTES,
    PDH_DT_WRITES,
    PDH_DT_WRITE_BYTES,
    PDH_DT_RES4,
    PDH_DT_RES5,
    PDH_DT_RES6,
    PDH_DT_N
};
// disk[] slots
enum {
    PDH_DISK_READS,
    PDH_DISK_READ_BYTES,
    PDH_DISK_WRITES,
    PDH_DISK_WRITE_BYTES,
    PDH_DISK_RES4,
    PDH_DISK_RES5,
    PDH_DISK_QUEUE,
    PDH_DISK_N
};
// mem[] slots, bytes
enum {
    PDH_MEM_FREE,
    PDH_MEM_CACHE,
    PDH_MEM_USED,
    PDH_MEM_NONPAGED,
    PDH_MEM_TOTAL,
    PDH_MEM_COMMIT_OVER,
    PDH_MEM_N
};
// net[] slots: eight reserved, then per-second sums over all interfaces
enum { PDH_NET_PKTS_IN = 8, PDH_NET_BYTES_IN, PDH_NET_PKTS_OUT, PDH_NET_BYTES_OUT, PDH_NET_N };

// One counter sample; the usage record derived from two samples has the same
// layout.
struct PdhSample {
    float cpu[PDH_CPU_N];
    uint64_t os[PDH_OS_N];
    uint64_t disk_totals[PDH_DT_N];
    float disk[PDH_DISK_N];
    uint64_t mem[PDH_MEM_N];
    uint32_t res08[6];
    float net[PDH_NET_N];
    uint64_t res80;
    struct {
        int32_t sec;
        int32_t usec;
    } stamp;
};
typedef PdhSample PdhUsage;

// Opens the sampler for `groups`. Counted: every open needs a pdh_close. A
// second open with new groups sets up one query for the union. 0 or -1.
int pdh_open(uint32_t groups);
// Takes one sample of the asked groups that are open. Rates are averages
// since the previous collection (the open or the previous sample). Returns 0
// without touching `sample` when none of `groups` is open; -1 on failure.
int pdh_sample(PdhSample *sample, uint32_t groups);
// Builds the usage record of the interval from `start` to `end`.
void pdh_usage(const PdhSample *start, const PdhSample *end, PdhUsage *usage);
// Releases one open; the last one releases the query. Returns 0.
int pdh_close(void);
// Formats `usage` as the 16-field "ru" text; returns the formatted length.
int pdh_format(char *text, size_t size, const PdhUsage *usage, float seconds);

// State inspection, for diagnostics and tests.
int pdh_open_count(void);
uint32_t pdh_open_mask(void);
