// The latency lines printed after the result line with --lat.
#pragma once

#include <cstddef>
#include <cstdio>

#include "io/io_lat.h"

enum { RESULT_LAT_LINE_SIZE = 2048 };

// Builds "lat: read { N reqs; min X; mean X; p50 X; p90 X; p99 X; p99.9 X;
// p99.99 X; max X } us;" with a "write { ... } us;" item after it when the
// run wrote; a direction without requests is left out, and a run without any
// prints "lat: none;". The percentiles are those of `points` (null:
// lat_points_default). Microseconds with three decimals. Returns the length.
int result_lat_format(char *out, size_t size, const LatHist *read, const LatHist *write,
                      const LatPoints *points);

// Builds the second line of a flush mode, "lat: flush { N reqs; ... } us;",
// the flushes timed apart from their writes; printed with its zeros when the
// run flushed nothing. Returns the length.
int result_lat_flush_format(char *out, size_t size, const LatHist *flush, const LatPoints *points);

// Prints the line on out (standard output, or standard error when standard
// output carries another output); with a flush histogram (a flush mode), the
// flush line after it.
void print_latency(FILE *out, const LatHist *read, const LatHist *write, const LatHist *flush,
                   const LatPoints *points);

// The same line with another first word in place of "lat:" (the service
// times of a paced run: "svc:").
int result_lat_format_named(char *out, size_t size, const char *name, const LatHist *read,
                            const LatHist *write, const LatPoints *points);
