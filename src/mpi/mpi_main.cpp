// diskpulse-mpi: the diskpulse test run by every rank of an MPI job on its
// own files, the ranks started together, the totals reported by rank 0.
#include <mpi.h>

#include <cstdio>
#include <cstdlib>

#include "mpi/mpi_clock.h"
#include "mpi/mpi_end.h"
#include "mpi/mpi_quiet.h"
#include "mpi/mpi_run.h"
#include "mpi/mpi_step.h"
#include "test/reporter.h"

// The test entry of diskpulse, built a second time under this name.
int diskpulse_main(int argc, char **argv);

int main(int argc, char **argv) {
    int provided = 0;
    if (MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
        std::fprintf(stderr, "can't start MPI\n");
        return 2;
    }
    if (mpi_step_init() != 0 || rank_clock_init() != 0) {
        std::fprintf(stderr, "can't start MPI: no rank\n");
        MPI_Abort(MPI_COMM_WORLD, 2);
    }
    rank_end_init();
    std::atexit(rank_end_at_exit);
    // Rank 0 speaks for the job: the other ranks' standard output (the
    // banner, their own result lines) goes nowhere; their errors stay.
    if (rank_job.rank != 0 && rank_quiet_stdout() != 0)
        std::fprintf(stderr, "rank %d: can't silence standard output\n", rank_job.rank);
    // Files the command line names for the output (--plot) are rank 0's.
    reporter_writes_files = rank_job.rank == 0;
    rank_hooks_install();
    int status = diskpulse_main(argc, argv);
    MPI_Finalize();
    return status;
}
