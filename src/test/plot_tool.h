// The program that draws the pictures (gnuplot), started as a child.
#pragma once

#include <cstddef>

// Whether gnuplot can be started here: 0, or -1 with the reason, one line's
// text without its end, in why (size bytes).
int plot_tool_ready(char *why, size_t size);

// Whether the folder that would hold file exists: 0, or -1.
int plot_folder_ready(const char *file);

// Runs gnuplot with script (length bytes) on its standard input and its
// standard output into a new file beside file, which then replaces file;
// gnuplot's messages go to this process's standard error. 0, or -1 with the
// reason in why (the new file removed, file left as it was).
// REQUIRES: no other thread of the process is running.
int plot_tool_run(const char *script, size_t length, const char *file, char *why, size_t size);
