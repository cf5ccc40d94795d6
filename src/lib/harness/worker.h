// Worker threads: CPU binding, the phase end rule and the I/O test's worker
// loop. Each worker runs on its own thread for one phase.
#pragma once

#include <cstdint>

struct WorkerSlot;

// Thread start routine; the argument is the worker's WorkerSlot. Binds the
// thread to one CPU of the params' cpu_mask when it is non-zero, runs the
// workload's body and returns its result (-1 when binding fails).
int worker_entry(void *slot);

// The phase end rule for one worker, evaluated before every request.
bool worker_continues(WorkerSlot *slot);

// The end rule of a phase bounded by time: true while its deadline runs.
bool worker_time_left(void);

// The I/O test's worker body: drives the worker's engine until the end rule
// stops it or the engine runs dry. 0 on a normal end, -1 when a request fails.
int io_worker(WorkerSlot *slot);
// The same for a run whose engines verify their data (`verify`).
int io_worker_verify(WorkerSlot *slot);

// Position of the CPU a worker binds to: the (index mod n)-th set bit of
// mask, n being the number of set bits. -1 when the mask is 0.
int worker_pick_cpu(uint32_t mask, int32_t index);
