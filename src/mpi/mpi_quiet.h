// Standard output of a rank that does not report.
#pragma once

// Sends standard output to nothing. 0, or -1.
int rank_quiet_stdout(void);
