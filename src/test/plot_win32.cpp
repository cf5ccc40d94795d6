// Windows draws no pictures: gnuplot is started only where the POSIX
// process calls are, and --plot there says so and lets the run go on.
#include <cstdio>

#include "test/plot_tool.h"

int plot_tool_ready(char *why, size_t size) {
    std::snprintf(why, size, "pictures are drawn only on Linux and other POSIX systems");
    return -1;
}

int plot_folder_ready(const char *) {
    return 0;
}

int plot_tool_run(const char *, size_t, const char *, char *why, size_t size) {
    std::snprintf(why, size, "pictures are drawn only on Linux and other POSIX systems");
    return -1;
}
