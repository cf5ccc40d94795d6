// The latency line printed after the result line with --lat.
#pragma once

#include <cstddef>

#include "io/io_lat.h"

// Builds "lat: read { N reqs; min X; mean X; p50 X; p90 X; p99 X; p99.9 X;
// p99.99 X; max X } us;" with a "write { ... } us;" item after it when the
// run wrote; a direction without requests is left out, and a run without any
// prints "lat: none;". Microseconds with three decimals. Returns the length.
int result_lat_format(char *out, size_t size, const LatHist *read, const LatHist *write);

// Prints that line on standard output.
void print_latency(const LatHist *read, const LatHist *write);

// The same line with another first word in place of "lat:" (the service
// times of a paced run: "svc:").
int result_lat_format_named(char *out, size_t size, const char *name, const LatHist *read,
                            const LatHist *write);
void print_latency_named(const char *name, const LatHist *read, const LatHist *write);
