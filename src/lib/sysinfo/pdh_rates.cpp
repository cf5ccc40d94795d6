// Turns two raw counter readings into the values of one sample.
#include <cstring>

#include "sysinfo/pdh.h"
#include "sysinfo/pdh_raw.h"

// Change of a cumulative counter; a counter that went back (wrapped or was
// reset) gives 0 rather than a huge value.
static uint64_t delta(uint64_t prev, uint64_t cur) {
    return cur >= prev ? cur - prev : 0;
}

// An interval of zero or less gives 0.0 instead of a division by zero. A change of 500 over 2
// seconds gives 250.0.
static double per_sec(uint64_t prev, uint64_t cur, double secs) {
    return secs > 0 ? (double)delta(prev, cur) / secs : 0.0;
}

static void fill_cpu(PdhSample *s, const PdhRaw *p, const PdhRaw *c) {
    // Names the positions in PdhRaw::cpu, so the order must stay that of the columns read there.
    enum { USER, NICE, SYS, IDLE, IOWAIT, IRQ, SOFTIRQ, STEAL };
    uint64_t d[8], total = 0;
    for (int i = 0; i < 8; i++) {
        d[i] = delta(p->cpu[i], c->cpu[i]);
        total += d[i];
    }
    float busy = 0;
    // Two readings within one tick can leave total at 0. Then only the idle slot is written, as
    // 100, and the other slots keep what the caller had in them.
    if (total > 0) {
        double pct = 100.0 / (double)total;
        s->cpu[PDH_CPU_USER] = (float)(d[USER] * pct);
        // Both interrupt times are counted here and again in their own slots, so the slots do not
        // add up to 100. For changes of user 30, system 10, idle 50 and iowait 10, user is 30,
        // privileged 10 and idle 60.
        s->cpu[PDH_CPU_PRIV] = (float)((d[SYS] + d[IRQ] + d[SOFTIRQ]) * pct);
        s->cpu[PDH_CPU_NICE] = (float)(d[NICE] * pct);
        s->cpu[PDH_CPU_INTR] = (float)(d[IRQ] * pct);
        s->cpu[PDH_CPU_SOFT] = (float)(d[SOFTIRQ] * pct);
        // Waiting for I/O is idle time: the processor had nothing to run.
        busy = (float)((total - d[IDLE] - d[IOWAIT]) * pct);
    }
    // Stolen time is not subtracted from busy, so it lowers the idle share.
    s->cpu[PDH_CPU_IDLE] = 100.0f - busy;
}

static void fill_sys(PdhSample *s, const PdhRaw *p, const PdhRaw *c, double secs) {
    s->os[PDH_OS_CSW] = (uint64_t)per_sec(p->ctxt, c->ctxt, secs);
    s->os[PDH_OS_THREADS] = c->threads;
    s->os[PDH_OS_QUEUE] = c->running;
    uint64_t intr = (uint64_t)per_sec(p->intr, c->intr, secs);
    uint64_t ipi = (uint64_t)per_sec(p->ipi_call, c->ipi_call, secs) +
                   (uint64_t)per_sec(p->ipi_tlb, c->ipi_tlb, secs);
    uint64_t soft = (uint64_t)per_sec(p->ipi_resched, c->ipi_resched, secs);
    s->os[PDH_OS_IPI] = ipi;
    // The interrupt total includes the IPIs, so they are taken out. With 1000 interrupts, 150
    // call, 50 TLB and 300 rescheduling IPIs per second, the IPI slot gets 200 and the device slot
    // 500. The test prevents unsigned wraparound when the separately read and truncated rates do
    // not fit together.
    s->os[PDH_OS_DEV_INTR] = intr > ipi + soft ? intr - ipi - soft : 0;
}

static void fill_disk(PdhSample *s, const PdhRaw *p, const PdhRaw *c, double secs, int queue) {
    s->disk[PDH_DISK_READS] = (float)per_sec(p->dk_reads, c->dk_reads, secs);
    s->disk[PDH_DISK_READ_BYTES] = (float)per_sec(p->dk_read_bytes, c->dk_read_bytes, secs);
    s->disk[PDH_DISK_WRITES] = (float)per_sec(p->dk_writes, c->dk_writes, secs);
    s->disk[PDH_DISK_WRITE_BYTES] = (float)per_sec(p->dk_write_bytes, c->dk_write_bytes, secs);
    // Weighted milliseconds grow by the number of requests in flight for each millisecond, so
    // their rate over 1000 is the average queue: 3000 ms in 2 seconds gives 1.5.
    if (queue)
        s->disk[PDH_DISK_QUEUE] =
            (float)(per_sec(p->dk_weighted_ms, c->dk_weighted_ms, secs) / 1000.0);
    // Totals since boot; the usage record keeps the change over the run.
    s->disk_totals[PDH_DT_READS] = c->dk_reads;
    s->disk_totals[PDH_DT_READ_BYTES] = c->dk_read_bytes;
    s->disk_totals[PDH_DT_WRITES] = c->dk_writes;
    s->disk_totals[PDH_DT_WRITE_BYTES] = c->dk_write_bytes;
}

static void fill_mem(PdhSample *s, const PdhRaw *c) {
    s->mem[PDH_MEM_FREE] = c->mem_free;
    s->mem[PDH_MEM_CACHE] = c->mem_cache;
    s->mem[PDH_MEM_NONPAGED] = c->mem_nonpaged;
    s->mem[PDH_MEM_TOTAL] = c->mem_total;
    // Used memory is what the other three levels leave of the total, or 0 if they exceed it.
    uint64_t other = c->mem_free + c->mem_cache + c->mem_nonpaged;
    s->mem[PDH_MEM_USED] = c->mem_total > other ? c->mem_total - other : 0;
    s->mem[PDH_MEM_COMMIT_OVER] = c->mem_commit > c->mem_total ? c->mem_commit - c->mem_total : 0;
}

static void fill_net(PdhSample *s, const PdhRaw *p, const PdhRaw *c, double secs) {
    s->net[PDH_NET_PKTS_IN] = (float)per_sec(p->rx_pkts, c->rx_pkts, secs);
    s->net[PDH_NET_BYTES_IN] = (float)per_sec(p->rx_bytes, c->rx_bytes, secs);
    s->net[PDH_NET_PKTS_OUT] = (float)per_sec(p->tx_pkts, c->tx_pkts, secs);
    s->net[PDH_NET_BYTES_OUT] = (float)per_sec(p->tx_bytes, c->tx_bytes, secs);
}

void pdh_fill_sample(PdhSample *s, const PdhRaw *prev, const PdhRaw *cur, uint32_t groups) {
    // Microseconds become seconds; every rate below shares this one interval.
    double secs = (double)(cur->t_us - prev->t_us) / 1e6;
    if (groups & PDH_GROUP_CPU) fill_cpu(s, prev, cur);
    if (groups & PDH_GROUP_SYS) fill_sys(s, prev, cur, secs);
    // PDH_GROUP_DISKQ alone fills nothing, because it is only looked at inside the disk group.
    if (groups & PDH_GROUP_DISK) fill_disk(s, prev, cur, secs, (groups & PDH_GROUP_DISKQ) != 0);
    if (groups & PDH_GROUP_MEM) fill_mem(s, cur);
    if (groups & PDH_GROUP_NET) fill_net(s, prev, cur, secs);
    if (groups & PDH_GROUP_RES08) memset(s->res08, 0, sizeof s->res08);
    if (groups & PDH_GROUP_RES80) s->res80 = 0;
}
