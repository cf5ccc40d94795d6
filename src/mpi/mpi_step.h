// The ranks' meeting points. Every rank passes the same points in the same
// order (the same options give the same sequence): each point exchanges one
// record per rank, so a rank that failed tells all the others at the next
// point, and they all stop there together instead of waiting for it.
#pragma once

#include <cstdint>

// What one rank brings to a meeting point.
struct RankFigures {
    int32_t failed;  // 1: this rank failed and stops
    int32_t reserved;
    double time_sec;  // measured time of the rank's measured phase
    double wall_sec;  // its wall time; 0 unless workers slept
    uint64_t bytes;   // totals of the measured phase
    int64_t requests;
    int64_t flushes;
    int64_t start_us;       // when the measured phase started (true-time clock)
    int64_t warm_start_us;  // when the warm-up started; 0 without one
};

// The job as this rank sees it. Filled by mpi_step_init.
struct RankJob {
    int rank;
    int size;
    int stopped;       // a meeting point reported a failed rank
    int self_failed;   // this rank's failure was reported
    int done;          // the last meeting point has passed
    RankFigures *all;  // size records of the last meeting point
    // Where rank 0 writes the line that names failed ranks: the run's error
    // sink (set when the run begins); null: "error: " on standard error.
    void (*error_sink)(const char *text);
};

extern RankJob rank_job;

// After MPI is initialised: rank, size and the record array. 0 or -1.
int mpi_step_init(void);

// Meets the other ranks with mine; rank_job.all then holds every rank's
// record. wait_ms: how long to sleep between looks while others are not
// there yet (0: keep looking). timeout_ms: 0 waits as long as it takes;
// else -1 when the others have not come within about that time (the
// meeting is then left open: the caller must end the job). Returns the
// number of failed ranks (0: all went on); from the first failure on
// rank_job.stopped is set and rank 0 names the failed ranks on standard
// error.
// REQUIRES: called on the thread that initialised MPI.
int mpi_step(const RankFigures *mine, uint32_t wait_ms, uint32_t timeout_ms = 0);
