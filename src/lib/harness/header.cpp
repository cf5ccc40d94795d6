// The run header printed by -a.
#include <cstdio>
#include <cstring>

#include "harness/header.h"
#include "harness/opt.h"

// Prints the run's settings to standard output from the parsed option values, so the options must
// be set before. Counts left at 0 get no line, and the test's own description comes last, through
// this hook, when one is set.
void (*run_header_callback)(void);

// The directory separator of program paths on this platform.
#ifdef _WIN32
static const char kPathSeparator = '\\';
#else
static const char kPathSeparator = '/';
#endif

void title_name(char *buffer, const char *path) {
    if (path == nullptr) {
        buffer[0] = '\0';
        return;
    }
    // Looks at no more than 1024 characters, so the name and its NUL fit the buffer; a longer path
    // is cut before its base name is sought.
    size_t length = strnlen(path, TITLE_NAME_SIZE - 1);
    const char *end = path + length;
    // A path that is just ".exe" keeps its name; "/opt/x.exe" gives "x".
    if (length > 4 && std::memcmp(end - 4, ".exe", 4) == 0) end -= 4;
    const char *start = end;
    while (start > path && start[-1] != kPathSeparator) --start;
    size_t n = (size_t)(end - start);
    std::memcpy(buffer, start, n);
    buffer[n] = '\0';
}

void print_run_header(int argc, char **argv) {
    char title[TITLE_NAME_SIZE];
    title_name(title, argc > 0 ? argv[0] : nullptr);
    std::printf("Title:       %s", title);
    std::printf("\n");
    std::printf("Cmdline:     ");
    for (int i = 1; i < argc; ++i) std::printf("%s ", argv[i]);
    std::printf("\n");
    std::printf("Version:     %s\n", HARNESS_VERSION);
    if (opt_procs != 0) std::printf("Processes:   %d\n", opt_procs);
    if (opt_threads != 0) std::printf("Threads:     %d\n", opt_threads);
    // A loop count wins over a time; with no loops and a time of -1, neither length is printed.
    if (opt_loops != 0) {
        std::printf("Loops:       %lld\nWarmup:      %lld (loops)\n", (long long)opt_loops,
                    (long long)opt_warmup_loops);
    } else if (opt_time != -1) {
        std::printf("Time:        %d sec%s\nWarmup:      %d sec\n", opt_time,
                    opt_time == 0 ? " (infinitely)" : "", opt_warmup_time);
    }
    if (run_header_callback != nullptr) run_header_callback();
}
