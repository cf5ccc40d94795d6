// The job's clock.
#include "mpi/mpi_clock.h"

#include <mpi.h>

#include "mpi/mpi_step.h"
#include "os/os.h"

enum { CLOCK_ROUNDS = 8, CLOCK_TAG = 7 };

static int64_t clock_offset_us;  // local minus rank 0's

static int64_t local_us(void) {
    os_timeval tv{};
    os_gettimeofday(&tv);
    return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

int64_t rank_clock_us(void) {
    return local_us() - clock_offset_us;
}

// Rank 0 sends its time, the other rank answers with its own; the answer of
// the quickest round trip lies closest to the middle of that trip.
int rank_clock_init(void) {
    for (int peer = 1; peer < rank_job.size; ++peer) {
        int64_t best_trip = -1;
        int64_t best_offset = 0;
        for (int round = 0; round < CLOCK_ROUNDS; ++round) {
            if (rank_job.rank == 0) {
                int64_t sent = local_us();
                int64_t answer = 0;
                if (MPI_Send(&sent, 1, MPI_INT64_T, peer, CLOCK_TAG, MPI_COMM_WORLD) !=
                        MPI_SUCCESS ||
                    MPI_Recv(&answer, 1, MPI_INT64_T, peer, CLOCK_TAG, MPI_COMM_WORLD,
                             MPI_STATUS_IGNORE) != MPI_SUCCESS)
                    return -1;
                int64_t back = local_us();
                if (best_trip < 0 || back - sent < best_trip) {
                    best_trip = back - sent;
                    best_offset = answer - (sent + back) / 2;
                }
            } else if (rank_job.rank == peer) {
                int64_t sent = 0;
                if (MPI_Recv(&sent, 1, MPI_INT64_T, 0, CLOCK_TAG, MPI_COMM_WORLD,
                             MPI_STATUS_IGNORE) != MPI_SUCCESS)
                    return -1;
                int64_t now = local_us();
                if (MPI_Send(&now, 1, MPI_INT64_T, 0, CLOCK_TAG, MPI_COMM_WORLD) != MPI_SUCCESS)
                    return -1;
            }
        }
        if (rank_job.rank == 0 &&
            MPI_Send(&best_offset, 1, MPI_INT64_T, peer, CLOCK_TAG, MPI_COMM_WORLD) != MPI_SUCCESS)
            return -1;
        if (rank_job.rank == peer && MPI_Recv(&clock_offset_us, 1, MPI_INT64_T, 0, CLOCK_TAG,
                                              MPI_COMM_WORLD, MPI_STATUS_IGNORE) != MPI_SUCCESS)
            return -1;
    }
    return 0;
}

void rank_clock_wait_until(int64_t when) {
    int64_t local = when + clock_offset_us;
    if (local <= local_us()) return;
    // A condition nobody signals: its timed wait sleeps to an absolute moment
    // on the local clock, and every rank wakes at that moment.
    os_mutex_t mutex = nullptr;
    os_cond_t cond = nullptr;
    if (os_mutex_init(&mutex) == 0 && os_thread_cond_init(&cond) == 0) {
        os_timeval deadline{(int32_t)(local / 1000000), (int32_t)(local % 1000000)};
        os_mutex_lock(mutex);
        while (local_us() < local && os_thread_cond_timedwait(cond, mutex, &deadline) == 0) {
        }
        os_mutex_unlock(mutex);
    }
    if (cond != nullptr) os_thread_cond_destroy(cond);
    if (mutex != nullptr) os_mutex_destroy(mutex);
    while (local_us() < local) {
    }
}
