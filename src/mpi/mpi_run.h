// The runner hooks of the MPI program: each rank is one run of the test on
// its own files, the ranks prepare, start their phases and end together, and
// rank 0 reports the totals of all of them.
#pragma once

#include <cstddef>

// The marker in the file name pattern that each rank replaces with its number.
#define RANK_MARKER "{rank}"

// Writes pattern with every RANK_MARKER replaced by rank into out (size
// bytes). 0, or -1 when the name does not fit.
int rank_pattern(char *out, size_t size, const char *pattern, int rank);

// Fills runner_hooks. REQUIRES: mpi_step_init has succeeded.
void rank_hooks_install(void);
