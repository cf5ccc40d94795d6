// The run report of the job.
#include "mpi/mpi_report.h"

#include <mpi.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "harness/intervals.h"
#include "harness/run_report.h"
#include "mpi/mpi_step.h"

enum { RANK_HOST_SIZE = 256 };

// What rank 0 gathers of each rank beside the meeting point's figures.
struct RankDetail {
    char host[RANK_HOST_SIZE];
    LatSummary lat[LAT_KINDS];
};

static RankDetail *rank_details;  // size records, rank 0 only

// Sums the histogram of every rank into rank 0's. Every rank makes every
// call, whatever an earlier one returned, so that none waits for a missing one.
static int merge_hist(LatHist *h) {
    int root = rank_job.rank == 0;
    const void *in_place = MPI_IN_PLACE;
    auto reduce = [&](void *value, int count, MPI_Op op) {
        return MPI_Reduce(root ? in_place : value, root ? value : nullptr, count, MPI_UINT64_T, op,
                          0, MPI_COMM_WORLD) == MPI_SUCCESS;
    };
    bool ok = reduce(&h->count, 1, MPI_SUM);
    ok = reduce(&h->sum_ns, 1, MPI_SUM) && ok;
    ok = reduce(&h->min_ns, 1, MPI_MIN) && ok;
    ok = reduce(&h->max_ns, 1, MPI_MAX) && ok;
    ok = reduce(h->buckets, LAT_BUCKETS, MPI_SUM) && ok;
    return ok ? 0 : -1;
}

int rank_report_merge(IoRunReport *report, const char *host, uint64_t bytes, int64_t requests,
                      int64_t flushes, RunPart *parts) {
    int root = rank_job.rank == 0;
    int size = rank_job.size;
    RankDetail mine{};
    std::snprintf(mine.host, sizeof(mine.host), "%s", host != nullptr ? host : "");
    for (int k = 0; k < LAT_KINDS; k++)
        lat_summarize(&report->lat[k], report->points, &mine.lat[k]);

    int32_t workers = report->workers;
    IoWorkerCount *all = nullptr;
    if (root) {
        std::free(rank_details);
        rank_details = (RankDetail *)std::calloc((size_t)size, sizeof(RankDetail));
        all = (IoWorkerCount *)std::calloc((size_t)size * (size_t)workers, sizeof(IoWorkerCount));
    }
    // Every rank takes part in every exchange; rank 0 reports a failed
    // allocation after them.
    int ok = MPI_Gather(&mine, (int)sizeof(mine), MPI_BYTE, rank_details, (int)sizeof(mine),
                        MPI_BYTE, 0, MPI_COMM_WORLD) == MPI_SUCCESS;
    ok = MPI_Gather(report->per_worker, workers * (int)sizeof(IoWorkerCount), MPI_BYTE, all,
                    workers * (int)sizeof(IoWorkerCount), MPI_BYTE, 0,
                    MPI_COMM_WORLD) == MPI_SUCCESS &&
         ok;
    if (report->latency) {
        for (int k = 0; k < LAT_KINDS; k++) ok = merge_hist(&report->lat[k]) == 0 && ok;
    }
    if (!root) return ok ? 0 : -1;
    if (!ok || rank_details == nullptr || all == nullptr || parts == nullptr) {
        std::free(all);
        std::fprintf(stderr, "error: can't collect the ranks' reports\n");
        return -1;
    }
    std::free(report->per_worker);
    report->per_worker = all;
    report->workers = workers * size;
    report->total.bytes = bytes;
    report->total.requests = (int32_t)(uint32_t)requests;
    report->total.flushes = (int32_t)(uint32_t)flushes;
    for (int r = 0; r < size; ++r) {
        const RankFigures *f = &rank_job.all[r];
        RunPart *p = &parts[r];
        p->rank = r;
        p->host = rank_details[r].host;
        p->workers = workers;
        p->seconds = f->time_sec;
        p->wall_seconds = f->wall_sec;
        p->bytes = f->bytes;
        p->requests = f->requests;
        p->flushes = f->flushes;
        for (int k = 0; k < LAT_KINDS; k++) p->lat[k] = rank_details[r].lat[k];
    }
    return 0;
}

int rank_intervals_merge(IntervalSeries *series) {
    int root = rank_job.rank == 0;
    int size = rank_job.size;
    const int row = (int)sizeof(IntervalRow);
    // The rows travel as bytes: a rank's count of them times their size must
    // fit an int, as MPI counts do.
    int mine = series->count <= INT32_MAX / row ? series->count * row : -1;
    int *counts = nullptr;
    int *offsets = nullptr;
    if (root) {
        counts = (int *)std::calloc((size_t)size, sizeof(int));
        offsets = (int *)std::calloc((size_t)size, sizeof(int));
    }
    int ok = MPI_Gather(&mine, 1, MPI_INT, counts, 1, MPI_INT, 0, MPI_COMM_WORLD) == MPI_SUCCESS;
    // Rank 0 tells the others whether the rows can come: every rank then
    // makes the same calls.
    IntervalRow *all = nullptr;
    int64_t total = 0;
    if (root) {
        ok = ok && counts != nullptr && offsets != nullptr;
        for (int r = 0; ok && r < size; ++r) {
            if (counts[r] < 0 || total + counts[r] > INT32_MAX) ok = 0;
            if (ok) {
                offsets[r] = (int)total;
                total += counts[r];
            }
        }
        if (ok && total != 0) {
            all = (IntervalRow *)std::malloc((size_t)total);
            ok = all != nullptr;
        }
    }
    if (MPI_Bcast(&ok, 1, MPI_INT, 0, MPI_COMM_WORLD) != MPI_SUCCESS) ok = 0;
    if (ok)
        ok = MPI_Gatherv(series->rows, mine, MPI_BYTE, all, counts, offsets, MPI_BYTE, 0,
                         MPI_COMM_WORLD) == MPI_SUCCESS;
    if (!root) return ok ? 0 : -1;
    if (ok) {
        for (int r = 0; r < size; ++r)
            for (int i = 0; i < counts[r] / row; ++i) all[offsets[r] / row + i].rank = r;
        std::free(series->rows);
        series->rows = all;
        series->count = (int32_t)(total / row);
        series->capacity = series->count;
    } else {
        std::free(all);
        std::fprintf(stderr, "error: can't collect the ranks' intervals\n");
    }
    std::free(counts);
    std::free(offsets);
    return ok ? 0 : -1;
}
