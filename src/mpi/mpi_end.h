// How a rank ends when something fails: its error line, its created files
// removed (-U), the other ranks told, exit status 2.
#pragma once

#include "compiler/compiler.h"

// Remembers the calling thread as the one that talks to MPI, and makes
// fatal errors end the rank through rank_fatal.
void rank_end_init(void);

// Takes over Ctrl-C, termination and hang-up from here on (the undo
// registry installs its own handler when -U is parsed; this replaces it):
// the rank names the signal, removes what it created and exits with 2.
void rank_end_watch(void);

// The fatal-error path of a rank: the message (with the rank number) on
// standard error unless another rank's failure stopped this one; on the MPI
// thread, before the last meeting point, the other ranks are told at the
// next one; then MPI ends and the process exits with 2 (the exit handlers
// remove what the rank created). When the others do not come to that point
// within seconds (they are measuring), the rank removes its files and
// aborts the job with status 2.
[[noreturn]] void rank_fatal(const char *format, ...) DP_NORETURN_PTR DP_PRINTF(1, 2);

// Ends MPI at a normal end of the process (also for -a, -V and usage
// errors, which every rank meets alike) unless the run had begun: an end of
// one rank inside the run that bypasses rank_fatal must not wait for the
// others in MPI_Finalize; mpirun then ends the job.
void rank_end_at_exit(void);
