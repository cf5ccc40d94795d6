// Raw counter readings under the sampler: cumulative values as the system
// keeps them, read by a platform file; the sampler turns two readings into
// rates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sysinfo/pdh.h"

struct PdhRaw {
    int64_t t_us;  // monotonic time of the reading, microseconds

    // processor: user, nice, system, idle, iowait, irq, softirq, steal (ticks)
    uint64_t cpu[8];
    // system
    uint64_t ctxt;         // context switches since boot
    uint64_t intr;         // interrupts since boot, IPIs included
    uint64_t running;      // runnable threads now
    uint64_t threads;      // threads now
    uint64_t ipi_call;     // function call IPIs
    uint64_t ipi_tlb;      // TLB shootdown IPIs
    uint64_t ipi_resched;  // rescheduling IPIs
    // disk, whole physical disks summed
    uint64_t dk_reads, dk_read_bytes, dk_writes, dk_write_bytes;
    uint64_t dk_weighted_ms;  // time-weighted requests in flight
    // memory, bytes
    uint64_t mem_free, mem_cache, mem_nonpaged, mem_total, mem_commit;
    // network, summed over all interfaces but loopback
    uint64_t rx_bytes, rx_pkts, tx_bytes, tx_pkts;
};

// Checks that the sources of `groups` can be read; on failure prints the
// counter line for the first source that cannot and returns -1.
int pdh_raw_check(uint32_t groups);
// Reads the counters of `groups` into a zeroed `raw`; a value the system does
// not offer stays 0. -1 when a source cannot be read at all.
int pdh_raw_read(uint32_t groups, PdhRaw *raw);

// Fills the values of `groups` of a sample: from the two readings where the
// reader gives cumulative counts (pdh_fill_sample), or from the system's own
// averages over the time since the previous collection where it keeps them
// (PDH). 0, or -1 with the failing counter's line printed.
int pdh_raw_values(PdhSample *sample, const PdhRaw *prev, const PdhRaw *cur, uint32_t groups);

// Frees what the readers keep between readings.
void pdh_raw_release(void);

// Builds a sample's counter values from two readings: rates over the time
// between them, percentages of the processor time between them, levels and
// cumulative totals from `cur`. Only `groups` are filled; the disk queue
// length needs PDH_GROUP_DISKQ too. The record is not cleared first.
void pdh_fill_sample(PdhSample *sample, const PdhRaw *prev, const PdhRaw *cur, uint32_t groups);
