// The job's clock: rank 0's local clock, read on every rank. Local clocks
// of different hosts count from different moments (on Linux from boot), so
// each rank measures once how far its own is from rank 0's.
#pragma once

#include <cstdint>

// Measures this rank's offset from rank 0 by a few message round trips,
// keeping the quickest. Every rank calls it at the same point. 0 or -1.
// REQUIRES: mpi_step_init has succeeded; called on the MPI thread.
int rank_clock_init(void);

// Microseconds on the job's clock.
int64_t rank_clock_us(void);

// Sleeps until the job's clock reads at least `when` (at once when it has).
void rank_clock_wait_until(int64_t when);
