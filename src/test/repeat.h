// --repeat N: the measured phase run N times after one preparation, each
// repetition reported as it ends, then a line of the rates' spread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "test/reporter.h"

// min, mean, max and the relative (sample) standard deviation of n rates;
// rates stays the caller's. rsd_pct is 0 for one rate or a mean of 0.
void repeat_stats(const double *rates, int32_t n, RepeatSummary *out);

// "repeat: N runs; rate: { min X; mean X; max X } UNIT; rsd: X %;" with the
// result line's five decimals (two for the percentage). Returns the length.
int repeat_line_format(char *out, size_t size, const RepeatSummary *s, const char *unit);

// Makes the runner call back after each repetition of a run of `runs`
// measured phases: the repetition's rate set on run->params by `routine`
// (RUN_MBPS, RUN_IOPS, RUN_SYNCS), then reporter->repetition and the
// histogram CSV. run stays the caller's for the whole run.
void repeat_begin(int32_t runs, int32_t routine, const Reporter *reporter,
                  const RunDescription *run);

// The summary once the run ended; null when no repetition was recorded.
const RepeatSummary *repeat_summary(void);
