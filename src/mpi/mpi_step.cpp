// The ranks' meeting points: one non-blocking all-gather each, looked at
// until it completes, so a rank waiting for a slow peer sleeps rather than
// spinning on a core the peer may need.
#include "mpi/mpi_step.h"

#include <mpi.h>

#include <cstdio>
#include <cstdlib>

#include "mpi/mpi_clock.h"
#include "os/os.h"

RankJob rank_job;

int mpi_step_init(void) {
    if (MPI_Comm_rank(MPI_COMM_WORLD, &rank_job.rank) != MPI_SUCCESS ||
        MPI_Comm_size(MPI_COMM_WORLD, &rank_job.size) != MPI_SUCCESS || rank_job.size <= 0)
        return -1;
    rank_job.all = (RankFigures *)std::calloc((size_t)rank_job.size, sizeof(RankFigures));
    return rank_job.all != nullptr ? 0 : -1;
}

// Rank 0 names the failed ranks once, on the point that found them, in one
// write so that the other ranks' lines do not cut it; through the run's error
// sink when it has one (with --json the line is then also one of the failure
// document's errors).
static void report_failed(void) {
    if (rank_job.rank != 0) return;
    char line[4096];
    int n = std::snprintf(line, sizeof(line), "the run stopped, failed rank(s):");
    for (int r = 0; r < rank_job.size && n < (int)sizeof(line) - 16; ++r)
        if (rank_job.all[r].failed)
            n += std::snprintf(line + n, sizeof(line) - (size_t)n, " %d", r);
    if (rank_job.error_sink != nullptr)
        rank_job.error_sink(line);
    else
        std::fprintf(stderr, "error: %s\n", line);
    std::fflush(stderr);
}

int mpi_step(const RankFigures *mine, uint32_t wait_ms, uint32_t timeout_ms) {
    MPI_Request request;
    // The ranks run the same program on the same kind of machine: the record
    // travels as its bytes.
    if (MPI_Iallgather(mine, (int)sizeof(RankFigures), MPI_BYTE, rank_job.all,
                       (int)sizeof(RankFigures), MPI_BYTE, MPI_COMM_WORLD, &request) != MPI_SUCCESS)
        return rank_job.size;
    int complete = 0;
    int64_t began = rank_clock_us();
    for (;;) {
        if (MPI_Test(&request, &complete, MPI_STATUS_IGNORE) != MPI_SUCCESS) return rank_job.size;
        if (complete) break;
        if (timeout_ms != 0 && rank_clock_us() - began >= (int64_t)timeout_ms * 1000) return -1;
        if (wait_ms != 0) os_sleep(wait_ms);
    }
    int failed = 0;
    for (int r = 0; r < rank_job.size; ++r) failed += rank_job.all[r].failed != 0;
    if (mine->failed) rank_job.self_failed = 1;
    if (failed != 0 && !rank_job.stopped) {
        rank_job.stopped = 1;
        report_failed();
    }
    return failed;
}
