// How many threads and open files this process may have, and how many
// bytes one transfer moves.
#include "os/os.h"

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

static int64_t soft_limit(int resource) {
    struct rlimit rl;
    if (getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY ||
        rl.rlim_cur > (rlim_t)INT64_MAX)
        return INT64_MAX;
    return (int64_t)rl.rlim_cur;
}

int64_t os_threads_max(void) {
    int64_t most = INT64_MAX;
    FILE *f = fopen("/proc/sys/kernel/threads-max", "r");
    if (f) {
        long long n = 0;
        if (fscanf(f, "%lld", &n) == 1 && n > 0) most = n;
        fclose(f);
    }
    // The process limit counts every thread of the user; root is exempt.
    int64_t nproc = soft_limit(RLIMIT_NPROC);
    if (geteuid() != 0 && nproc < most) most = nproc;
    return most;
}

int64_t os_open_files_max(void) {
    return soft_limit(RLIMIT_NOFILE);
}

// The kernel moves at most INT_MAX rounded down to a page per read or write
// (MAX_RW_COUNT), on 32- and 64-bit systems alike, whatever the count asked.
uint64_t os_io_max_transfer(void) {
    return 0x7ffff000;
}
