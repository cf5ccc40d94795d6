// CPU affinity of the calling thread, limited to the CPUs that are online.
#include "os/os.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

// The online CPUs among the first 32, from the kernel's list "0-3,5,7-8".
static uint32_t online_mask(void) {
    uint32_t mask = 0;
    FILE *f = fopen("/sys/devices/system/cpu/online", "re");
    char text[1024];
    if (f && fgets(text, sizeof text, f)) {
        char *p = text;
        // The list "0-3,5,7-8" sets bits 0 to 3, 5, 7 and 8, giving 0x1AF; the newline kept by
        // fgets ends the loop.
        while (*p >= '0' && *p <= '9') {
            long lo = strtol(p, &p, 10), hi = lo;
            if (*p == '-') hi = strtol(p + 1, &p, 10);
            // The bound of 32 keeps the shift within the mask's width; higher CPUs are dropped.
            for (long c = lo; c <= hi && c < 32; c++) mask |= 1u << c;
            if (*p == ',') p++;
        }
    } else {
        // This count takes the online CPUs as numbered from 0 without gaps; a failed sysconf gives
        // -1 and so an empty mask.
        long n = sysconf(_SC_NPROCESSORS_ONLN);
        for (long c = 0; c < n && c < 32; c++) mask |= 1u << c;
    }
    if (f) fclose(f);
    return mask;
}

int os_thread_set_affinity(uint32_t mask) {
    uint32_t usable = mask & online_mask();
    if (usable == 0) {
        errno = EINVAL;
        return -1;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c = 0; c < 32; c++)
        if (usable & (1u << c)) CPU_SET(c, &set);
    int rc = pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    if (rc != 0) {
        // The pthread call returns its error instead of setting errno.
        errno = rc;
        return -1;
    }
    return 0;
}
