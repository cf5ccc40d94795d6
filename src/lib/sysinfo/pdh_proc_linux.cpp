// Counter readings from /proc: /proc/stat, /proc/loadavg, the IPI rows of
// /proc/interrupts, /proc/diskstats (whole disks), /proc/meminfo and
// /proc/net/dev.
#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sysinfo/pdh_linux.h"
#include "sysinfo/pdh_raw.h"

// Parses kernel text files into one PdhRaw record. Each reader loads its file through read_proc
// into one shared buffer and parses it in place, so it must be done with its text before another
// file is loaded. pdh_raw_read stamps the time, then runs the readers that the group mask asks
// for; several of them add to their fields, so the record has to start zeroed. pdh_raw_check tries
// the same main files beforehand, and pdh_raw_values passes two finished readings to
// pdh_fill_sample.
const char *pdh_proc_dir = "/proc";
const char *pdh_sys_block_dir = "/sys/block";

// /proc/interrupts grows with the CPU count (one column per CPU and row).
enum { PROC_BUF = 1 << 20 };
// Allocated by the first read_proc and kept until pdh_raw_release. Every successful load
// overwrites it, so a pointer into it is good only until the next one; there is no lock.
static char *proc_buf;

// Reads a whole /proc file into the shared buffer; its length, or -1 with
// errno set.
static int read_proc(const char *name) {
    if (!proc_buf) {
        proc_buf = (char *)malloc(PROC_BUF);
        if (!proc_buf) {
            errno = ENOMEM;
            return -1;
        }
    }
    char path[512];
    snprintf(path, sizeof path, "%s/%s", pdh_proc_dir, name);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t len = 0;
    for (;;) {
        // One /proc read may return only part of the file, hence the loop until 0 bytes come back.
        // The limit keeps one byte for the terminator, and text beyond 1048575 bytes is cut off.
        ssize_t n = read(fd, proc_buf + len, PROC_BUF - 1 - len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close() can change errno, and pdh_raw_check prints the code of the failed read.
            int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
        if (n == 0 || len + (size_t)n >= PROC_BUF - 1) {
            len += (size_t)n;
            break;
        }
        len += (size_t)n;
    }
    close(fd);
    proc_buf[len] = '\0';
    return (int)len;
}

// Reads one unsigned number and moves *p past it, so repeated calls walk along the columns of a
// line.
static uint64_t num(const char **p) {
    const char *s = *p;
    while (*s == ' ' || *s == '\t') s++;
    // strtoull would skip a newline and take a number from the next line. Stopping at a non-digit
    // makes missing columns 0: "12 7" at a line end reads as 12, 7, 0, 0 and the pointer stays on
    // the newline.
    if (!isdigit((unsigned char)*s)) {
        *p = s;
        return 0;
    }
    char *end;
    uint64_t v = strtoull(s, &end, 10);
    *p = end;
    return v;
}

// After a final newline this yields an empty string before it yields null, so the loops must cope
// with one empty last line.
static const char *next_line(const char *s) {
    const char *nl = strchr(s, '\n');
    return nl ? nl + 1 : nullptr;
}

// The blank after the word is part of the match: "cpu" takes the total line but not "cpu0", which
// would overwrite the totals with one processor's ticks.
static int starts(const char *line, const char *word) {
    size_t n = strlen(word);
    return strncmp(line, word, n) == 0 && (line[n] == ' ' || line[n] == '\t');
}

static int read_stat(PdhRaw *r) {
    if (read_proc("stat") < 0) return -1;
    for (const char *l = proc_buf; l; l = next_line(l)) {
        const char *p;
        if (starts(l, "cpu")) {
            p = l + 3;
            for (int i = 0; i < 8; i++) r->cpu[i] = num(&p);
        } else if (starts(l, "ctxt")) {
            p = l + 4;
            r->ctxt = num(&p);
        } else if (starts(l, "intr")) {
            p = l + 4;
            // The first number is the total over all interrupts; the counts per interrupt that
            // follow are ignored.
            r->intr = num(&p);
        }
    }
    return 0;
}

static int read_loadavg(PdhRaw *r) {
    if (read_proc("loadavg") < 0) return -1;
    // "0.34 0.50 0.28 1/130 11944": runnable and all threads
    unsigned long long running = 0, threads = 0;
    double a, b, c;
    // Unless all five conversions succeed, both counts stay as they were and the call still
    // returns 0.
    if (sscanf(proc_buf, "%lf %lf %lf %llu/%llu", &a, &b, &c, &running, &threads) == 5) {
        r->running = running;
        r->threads = threads;
    }
    return 0;
}

// The inter-processor interrupt rows, found by their description so that
// both the x86 names (CAL, TLB, RES) and numbered IPI rows are recognised.
static void read_ipis(PdhRaw *r) {
    if (read_proc("interrupts") < 0) return;  // optional, as on systems without these counters
    int cpus = 0;
    const char *l = proc_buf;
    // The heading row has one CPU title per column, which tells how many numbers to add in each
    // row. With two CPUs, "CAL: 10 20 Function call interrupts" gives 30 and leaves p before the
    // description.
    for (const char *p = l; *p && *p != '\n'; p++)
        if (p[0] == 'C' && p[1] == 'P' && p[2] == 'U') cpus++;
    for (l = next_line(l); l; l = next_line(l)) {
        const char *p = strchr(l, ':');
        const char *nl = strchr(l, '\n');
        // strchr does not stop at the end of the line, so a colon beyond nl belongs to a later
        // row.
        if (!p || (nl && p > nl)) continue;
        p++;
        uint64_t sum = 0;
        for (int i = 0; i < cpus; i++) sum += num(&p);
        while (*p == ' ' || *p == '\t') p++;
        size_t len = nl ? (size_t)(nl - p) : strlen(p);
        while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == '\t')) len--;
        auto is = [&](const char *d) { return len == strlen(d) && strncmp(p, d, len) == 0; };
        if (is("Function call interrupts"))
            r->ipi_call += sum;
        else if (is("TLB shootdowns"))
            r->ipi_tlb += sum;
        else if (is("Rescheduling interrupts"))
            r->ipi_resched += sum;
    }
}

// A whole physical disk has a device behind it in /sys/block; partitions are
// not listed there, and loop, device-mapper, RAM and zram disks have none.
static int is_physical_disk(const char *name, size_t len) {
    char dev[256];
    // The limit keeps the name and its terminator inside dev; an empty or longer name counts as no
    // physical disk.
    if (len == 0 || len >= 200) return 0;
    memcpy(dev, name, len);
    dev[len] = '\0';
    // sysfs writes a slash in a device name as '!', so "cciss/c0d0" is looked up as "cciss!c0d0".
    for (char *c = dev; *c; c++)
        if (*c == '/') *c = '!';
    char path[512];
    snprintf(path, sizeof path, "%s/%s/device", pdh_sys_block_dir, dev);
    return access(path, F_OK) == 0;
}

static int read_diskstats(PdhRaw *r) {
    if (read_proc("diskstats") < 0) return -1;
    for (const char *l = proc_buf; l; l = next_line(l)) {
        const char *p = l;
        num(&p);  // major
        num(&p);  // minor
        while (*p == ' ' || *p == '\t') p++;
        const char *name = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n') p++;
        if (!is_physical_disk(name, (size_t)(p - name))) continue;
        uint64_t f[11];
        // Used here are reads done (0), sectors read (2), writes done (4), sectors written (6) and
        // weighted milliseconds (10). A sector count of 8 becomes 4096 bytes.
        for (int i = 0; i < 11; i++) f[i] = num(&p);
        // Sectors are 512 bytes here whatever the device's own sector size.
        r->dk_reads += f[0];
        r->dk_read_bytes += f[2] * 512;
        r->dk_writes += f[4];
        r->dk_write_bytes += f[6] * 512;
        r->dk_weighted_ms += f[10];
    }
    return 0;
}

static int read_meminfo(PdhRaw *r) {
    if (read_proc("meminfo") < 0) return -1;
    uint64_t cached = 0, buffers = 0;
    for (const char *l = proc_buf; l; l = next_line(l)) {
        const char *colon = strchr(l, ':');
        if (!colon) break;
        const char *p = colon + 1;
        uint64_t kib = num(&p);
        size_t n = (size_t)(colon - l);
        // The whole key must match, or "SwapCached" could be taken for "Cached".
        auto is = [&](const char *k) { return n == strlen(k) && strncmp(l, k, n) == 0; };
        if (is("MemTotal"))
            r->mem_total = kib * 1024;
        else if (is("MemFree"))
            r->mem_free = kib * 1024;
        else if (is("Cached"))
            cached = kib * 1024;
        else if (is("Buffers"))
            buffers = kib * 1024;
        else if (is("SUnreclaim"))  // kernel memory that is never reclaimed
            r->mem_nonpaged = kib * 1024;
        else if (is("Committed_AS"))
            r->mem_commit = kib * 1024;
    }
    r->mem_cache = cached + buffers;
    return 0;
}

static int read_netdev(PdhRaw *r) {
    if (read_proc("net/dev") < 0) return -1;
    for (const char *l = proc_buf; l; l = next_line(l)) {
        const char *colon = strchr(l, ':');
        const char *nl = strchr(l, '\n');
        if (!colon || (nl && colon > nl)) continue;  // the two heading lines
        const char *name = l;
        while (*name == ' ') name++;
        // The length test keeps other interfaces whose names merely begin with "lo".
        if ((size_t)(colon - name) == 2 && strncmp(name, "lo", 2) == 0)
            continue;  // loopback traffic never leaves the machine
        const char *p = colon + 1;
        uint64_t f[10];
        // Eight receive columns come first, so transmit bytes and packets are at 8 and 9.
        for (int i = 0; i < 10; i++) f[i] = num(&p);
        r->rx_bytes += f[0];
        r->rx_pkts += f[1];
        r->tx_bytes += f[8];
        r->tx_pkts += f[9];
    }
    return 0;
}

// Pairs each file with the groups that need it. The tests in pdh_raw_read make the same choice, so
// change both together; "interrupts" is absent because its failure is tolerated.
static const struct {
    uint32_t groups;
    const char *file;
} pdh_sources[] = {
    {PDH_GROUP_CPU | PDH_GROUP_SYS, "stat"},
    {PDH_GROUP_SYS, "loadavg"},
    {PDH_GROUP_DISK | PDH_GROUP_DISKQ, "diskstats"},
    {PDH_GROUP_MEM, "meminfo"},
    {PDH_GROUP_NET, "net/dev"},
};

// The null lets a later read_proc allocate again and makes a second release harmless.
void pdh_raw_release(void) {
    free(proc_buf);
    proc_buf = nullptr;
}

int pdh_raw_check(uint32_t groups) {
    int rc = 0;
    for (const auto &src : pdh_sources) {
        if (!(groups & src.groups)) continue;
        // The text is loaded and dropped; only the success counts. The loop goes on after a
        // failure, so each unreadable file gets its own line.
        if (read_proc(src.file) < 0) {
            int e = errno;
            fprintf(stderr, "PdhAddCounter failed: %s/%s, status 0x%x\n", pdh_proc_dir, src.file,
                    (unsigned)e);
            rc = -1;
        }
    }
    return rc;
}

int pdh_raw_read(uint32_t groups, PdhRaw *r) {
    timespec ts;
    // The monotonic clock keeps the interval between two readings from being distorted when the
    // wall clock is set.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    r->t_us = (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
    if ((groups & (PDH_GROUP_CPU | PDH_GROUP_SYS)) && read_stat(r) != 0) return -1;
    if (groups & PDH_GROUP_SYS) {
        if (read_loadavg(r) != 0) return -1;
        read_ipis(r);
    }
    if ((groups & (PDH_GROUP_DISK | PDH_GROUP_DISKQ)) && read_diskstats(r) != 0) return -1;
    if ((groups & PDH_GROUP_MEM) && read_meminfo(r) != 0) return -1;
    if ((groups & PDH_GROUP_NET) && read_netdev(r) != 0) return -1;
    return 0;
}

int pdh_raw_values(PdhSample *sample, const PdhRaw *prev, const PdhRaw *cur, uint32_t groups) {
    pdh_fill_sample(sample, prev, cur, groups);
    return 0;
}
