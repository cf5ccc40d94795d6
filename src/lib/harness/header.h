// The run header printed by -a: title, command line, version, counts, run
// length and the test's own testcase description.
#pragma once

#define HARNESS_VERSION "1.6.0"

enum { TITLE_NAME_SIZE = 1025 };

// The test's testcase description printer; called at the end of the header.
extern void (*run_header_callback)(void);

// Prints the run header to standard output.
void print_run_header(int argc, char **argv);

// Base name of the program without a lower-case ".exe" ending; buffer has
// room for TITLE_NAME_SIZE characters. A null path gives an empty name.
void title_name(char *buffer, const char *path);
