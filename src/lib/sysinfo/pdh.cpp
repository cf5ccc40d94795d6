// Counter sampler: a counted open over the union of the groups asked for,
// and samples whose rates cover the time since the previous collection.
#include "sysinfo/pdh.h"

#include <cstdio>
#include <cstring>

#include "sysinfo/pdh_raw.h"
#include "time/clock.h"

// Process-wide and unlocked: the runner opens, samples and closes from its
// own thread while no worker runs.
static int pdh_count;
static uint32_t pdh_mask;
static PdhRaw pdh_prev;  // the latest collection

int pdh_open_count(void) {
    return pdh_count;
}

uint32_t pdh_open_mask(void) {
    return pdh_mask;
}

// Sets up the readers for `groups` and takes the first collection, which the
// rates of the first sample are measured from.
static int pdh_setup(uint32_t groups) {
    if (pdh_raw_check(groups) != 0) return -1;
    memset(&pdh_prev, 0, sizeof pdh_prev);
    if (pdh_raw_read(groups, &pdh_prev) != 0) {
        fprintf(stderr, "PdhCollectQueryData failed!\n");
        return -1;
    }
    return 0;
}

static void pdh_release(void) {
    memset(&pdh_prev, 0, sizeof pdh_prev);
    pdh_raw_release();
}

int pdh_open(uint32_t groups) {
    if ((groups & ~pdh_mask) == 0) {
        pdh_count++;
        return 0;
    }
    if (pdh_count > 0) pdh_release();
    pdh_count++;
    pdh_mask |= groups;
    if (pdh_setup(pdh_mask) != 0) {
        pdh_raw_release();
        pdh_count = 0;
        pdh_mask = 0;
        return -1;
    }
    return 0;
}

int pdh_close(void) {
    if (pdh_count > 0) pdh_count--;
    if (pdh_count == 0) {
        pdh_release();
        pdh_mask = 0;
    }
    return 0;
}

int pdh_sample(PdhSample *sample, uint32_t groups) {
    if ((groups & pdh_mask) == 0) return 0;
    if (!sample) return -1;
    memset(sample, 0, sizeof *sample);

    PdhRaw cur;
    memset(&cur, 0, sizeof cur);
    if (pdh_raw_read(pdh_mask, &cur) != 0) {
        fprintf(stderr, "PdhCollectQueryData failed!\n");
        return -1;
    }
    os_timeval tv;
    if (os_gettimeofday(&tv) != 0) return -1;
    sample->stamp.sec = tv.tv_sec;
    sample->stamp.usec = tv.tv_usec;

    // The disk queue length is read with the disk group, when it was added.
    uint32_t read = groups & pdh_mask;
    if (!(read & PDH_GROUP_DISK))
        read &= ~(uint32_t)PDH_GROUP_DISKQ;
    else if (pdh_mask & PDH_GROUP_DISKQ)
        read |= PDH_GROUP_DISKQ;
    int rc = pdh_raw_values(sample, &pdh_prev, &cur, read);
    pdh_prev = cur;
    return rc;
}
