// Internals of the request-stream analyzer, shared by the engine hooks in
// io_analyzer.cpp and the tests: the sector tree and per-request accounting.
#pragma once

#include "io/io_merge.h"

// A zeroed analyzer, or null when it cannot be allocated.
IoAnalyzer *io_analyzer_new(void);
void io_analyzer_delete(IoAnalyzer *an);

// Finds the node of `sector` in the record's tree, inserting it with touch
// count 0 when missing. Null when a node cannot be allocated.
IoSectorNode *io_sector_get(IoAnalyzer *an, IoAnalyzerStats *rec, uint32_t sector);
// Lookup only; null when the sector was never touched.
IoSectorNode *io_sector_find(const IoAnalyzerStats *rec, uint32_t sector);
// In-order neighbours; null at either end.
IoSectorNode *io_sector_prev(IoSectorNode *node);
IoSectorNode *io_sector_next(IoSectorNode *node);

// Accounts one request of the prepared list (offset and size in bytes) in the
// record of its direction. 0, or -1 when a tree node cannot be allocated.
int io_analyzer_add(IoAnalyzer *an, uint64_t offset, uint64_t size, int is_write);
// Sets each record's total_sectors once the list has been walked.
void io_analyzer_finish(IoAnalyzer *an);
// Accounts one completed request that took `duration_us` (0 counts as 1).
void io_analyzer_complete(IoAnalyzerStats *rec, uint64_t size, uint64_t duration_us);

// Index of the class of a request size, a seek distance, a throughput.
int io_an_size_class(uint64_t size);
int io_an_seek_class(uint64_t distance);
int io_an_tput_class(uint64_t bytes_per_us);
