// How a rank ends when something fails.
#include "mpi/mpi_end.h"

#include <mpi.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "harness/diag.h"
#include "harness/fatal.h"
#include "lib_undo/lib_undo.h"
#include "mpi/mpi_step.h"
#include "os/os.h"

// How long a failed rank waits for the others at the next meeting point
// before it ends the job instead.
enum { RANK_TELL_MS = 5000 };

static uint64_t mpi_thread;
static std::atomic<int> rank_ending{0};
static int rank_watching;  // the run has begun: set by rank_end_watch

static void finalize_once(void) {
    int finalized = 0;
    MPI_Finalized(&finalized);
    if (!finalized) MPI_Finalize();
}

static void rank_on_signal(void) {
    if (rank_ending.exchange(1) != 0) return;  // the rank is already ending
    std::fprintf(stderr, "error: rank %d: stopped by a signal\n", rank_job.rank);
    std::fflush(stderr);
    // The workers stop before their files are closed and removed under them.
    undo_interrupt(HARNESS_EXIT_FATAL);
}

void rank_fatal(const char *format, ...) {
    int code = os_get_errno();
    int first = rank_ending.exchange(1) == 0;
    // Only the rank that failed speaks; a rank stopped by another's failure
    // leaves the word to rank 0's summary.
    if (first && (!rank_job.stopped || rank_job.self_failed)) {
        char text[1024];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(text, sizeof(text), format, ap);
        va_end(ap);
        std::fprintf(stderr, "rank %d: %s\n", rank_job.rank, text);
        if (code != 0) {
            std::fprintf(stderr, "Exit abnormal %d: ", code);
            print_os_error(code);
        }
        std::fflush(stderr);
    }
    if (os_gettid() == mpi_thread) {
        if (!rank_job.stopped && !rank_job.done) {
            RankFigures mine{};
            mine.failed = 1;
            if (mpi_step(&mine, 1, RANK_TELL_MS) < 0) {
                // The others are inside a phase and would meet only at its end:
                // this rank removes what it created and ends the job; mpirun stops
                // the others with a termination signal, on which they remove theirs.
                undo_run_all();
                std::fflush(nullptr);
                MPI_Abort(MPI_COMM_WORLD, HARNESS_EXIT_FATAL);
            }
        }
        finalize_once();
    }
    // Off the MPI thread the rank just ends: mpirun sees the status and ends
    // the job, and the other ranks clean up on its termination signal.
    std::exit(HARNESS_EXIT_FATAL);
}

void rank_end_init(void) {
    mpi_thread = os_gettid();
    fatal_hook = rank_fatal;
}

void rank_end_watch(void) {
    rank_watching = 1;
    os_set_ctrl_handler(rank_on_signal);
}

void rank_end_at_exit(void) {
    if (!rank_watching && os_gettid() == mpi_thread) finalize_once();
}
