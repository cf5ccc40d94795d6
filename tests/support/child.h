// Running a program as a child: the binary under test, the helper programs
// and system tools all start here.
#pragma once

#include <string>
#include <vector>

// The diskpulse binary the tests run: $DP_BINARY when set (make test points
// it at the Release build for a second round), else the one of this build.
const char *dp_binary();

// What a child printed and how it ended.
struct ChildRun {
    int status = -1;     // exit status; 128 + signal number when killed; -1: not run
    std::string out;     // standard output
    std::string err;     // standard error
    double seconds = 0;  // wall time from start to end
};

// A started child.
struct Child {
    int pid = -1;
    std::string out_path;
    std::string err_path;
    double started = 0;
};

// Starts argv[0] with argv, standard input from /dev/null, standard output
// and error into files of capture_dir (scratch_base() when empty), in
// directory cwd (null: the current one).
Child child_start(const std::vector<std::string> &argv, const std::string &capture_dir = "",
                  const char *cwd = nullptr);
// Waits for the child; its output files are read and removed.
ChildRun child_wait(const Child &child);
// Starts and waits.
ChildRun child_run(const std::vector<std::string> &argv, const std::string &capture_dir = "",
                   const char *cwd = nullptr);
void child_signal(const Child &child, int sig);
