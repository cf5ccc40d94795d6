// True time: elapsed times taken from the hypervisor host's clock when the
// process runs in a known virtual machine, from an SNTP server when the caller
// names one, and from the local clock otherwise.
#pragma once

#include <cstdint>

// One sample: true time and the local clock (os_gettimeofday) read together.
// Only differences between two samples of the same run are meaningful.
struct TimeSample {
    int32_t sec;         // true time, whole seconds (epoch depends on the source)
    int32_t usec;        // true time, microseconds within the second
    int32_t local_sec;   // os_gettimeofday seconds
    int32_t local_usec;  // os_gettimeofday microseconds
};

// Fills a sample. sntp_host null: the source follows env_kind(0). Returns 0 or
// the failing source's non-zero result (the true-time fields are then not
// meaningful). sntp_timeout_ms 0 selects the SNTP client's default.
int tt_gettime(TimeSample *sample, const char *sntp_host, uint32_t sntp_timeout_ms);

// Takes a new sample and stores the true and local microseconds elapsed since
// `start` (either output may be null). Returns 0, or -1 when the new sample
// failed (outputs untouched).
int tt_elapsed_us(const TimeSample *start, const char *sntp_host, uint32_t sntp_timeout_ms,
                  int64_t *true_us, int64_t *local_us);

// Host nanosecond counter (Halcyon or VMware guest), falling back to the local
// clock; verbose non-zero lets the one-time diagnostic be printed. Returns 0, or
// -1 when even the local clock fails.
int tt_gettime_ns(uint64_t *value, int verbose);

// tt_gettime_ns() / 1000.
int tt_gettime_us(uint64_t *value, int verbose);

// The difference between two samples, in microseconds, for each timeline.
void tt_diff_us(const TimeSample *start, const TimeSample *now, int64_t *true_us,
                int64_t *local_us);

// Formats the sample's true time as local time "%Y %b %d %H:%M:%S.<usec>"
// into buffer (at most size - 1 characters). Returns 0.
int format_time(const TimeSample *sample, char *buffer, int size);

// ---- VMware backdoor ----------------------------------------------------

// Register block of one backdoor call, in this order.
struct VmwRegs {
    uint32_t eax, ebx, ecx, edx, ebp, edi, esi;
};

enum : uint32_t {
    VMW_MAGIC = 0x564D5868u,  // "VMXh"
    VMW_PORT = 0x5658u,
    VMW_CMD_GET_VERSION = 10u,
    VMW_CMD_GET_TIME = 23u,
    VMW_PSEUDO_ELAPSED_NS = 0x10001u,  // pseudo performance counter: elapsed real time
};

// 0 when a VMware host answered get-version, -1 otherwise (also on a fault).
int vmw_get_version(void);
// Host time into sec and usec; -1 only for a null record.
int vmw_gettime(TimeSample *sample);
// rdpmc of a pseudo counter; 0, or -1 when the instruction faults.
int vmw_read_pseudo_counter(uint32_t index, uint64_t *value);

// Raw register calls, replaceable by a simulated host in tests. The defaults
// execute the real instructions, which fault outside a VMware guest; callers
// run them under the fault guard where the outcome is not known.
extern void (*vmw_port_call)(VmwRegs *regs);                    // 32-bit `in` from port DX
extern int (*vmw_rdpmc_call)(uint32_t index, uint64_t *value);  // -1: no such instruction

// True-time enabled flag (1 until the first failed host counter read).
int tt_enabled(void);
// Sets the flag back to 1 (tests only).
void tt_reset(void);
