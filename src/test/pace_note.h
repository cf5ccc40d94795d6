// What a paced run (--rate-iops) says after its result: whether it kept the
// pace, and with --lat the service times beside the latency.
#pragma once

#include <cstddef>

#include "test/reporter.h"

// Whether the run ended behind its schedule by more than scheduling noise:
// the later of two of a worker's periods and 10 ms.
bool pace_fell_behind(const RunDescription *run);

// The requests per second the measured phase achieved.
double pace_achieved_iops(const RunDescription *run);

// "pace: N iops asked, X iops achieved; the run ended S s behind its
// schedule" into out. Returns the length.
int pace_note_format(char *out, size_t size, const RunDescription *run);
