// Standard output of a rank that does not report, on POSIX systems.
#include <cstdio>

#include "mpi/mpi_quiet.h"

int rank_quiet_stdout(void) {
    std::fflush(stdout);
    return std::freopen("/dev/null", "w", stdout) != nullptr ? 0 : -1;
}
