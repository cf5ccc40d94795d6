// The note of a paced run that could not keep its pace.
#include "test/pace_note.h"

#include <cstdio>

// False for an unpaced run or one without a report.
bool pace_fell_behind(const RunDescription *run) {
    const RunChoice *c = run->choice;
    const IoRunReport *report = run->report;
    if (c->rate_iops == 0 || report == nullptr) return false;
    const double period_sec = (double)run->io->config.pace_period_ns / 1e9;
    // A 20 ms period allows 40 ms; a 1 ms period would allow only 2 ms, so the 10 ms floor
    // applies.
    const double noise_sec = 2 * period_sec > 0.01 ? 2 * period_sec : 0.01;
    return report->behind_sec > noise_sec;
}

// Gives 0 without a report or measured time, which avoids a division by zero.
double pace_achieved_iops(const RunDescription *run) {
    const double secs = run->params->time_sec;
    return secs > 0 && run->report != nullptr ? (double)run->report->total.requests / secs : 0.0;
}

// Needs a non-null report, which a true pace_fell_behind guarantees.
int pace_note_format(char *out, size_t size, const RunDescription *run) {
    return std::snprintf(out, size,
                         "pace: %llu iops asked, %.1f iops achieved; the run ended %.3f s behind "
                         "its schedule",
                         (unsigned long long)run->choice->rate_iops, pace_achieved_iops(run),
                         run->report->behind_sec);
}
