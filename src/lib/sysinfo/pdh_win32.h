// The PDH reader's one formatted reading, for its tests (Windows).
#pragma once

#include <cstdint>

// Reads a PDH counter handle with PDH_FMT_DOUBLE (0x200, into *as_double) or
// PDH_FMT_LARGE (0x400, into *as_large) as the sampler does: a null handle
// and the tolerated negative-denominator and negative-value statuses give 0;
// any other failure prints "PdhGetFormattedCounterValue [label index,
// handle] error: ..." on standard error and gives -1.
int pdh_read_counter(const char *label, int index, void *counter, uint32_t format,
                     double *as_double, int64_t *as_large);
