/*
 * Runs programs as child processes through fork and execv, with their output going to two files
 * rather than pipes, so a child that prints a lot cannot block while nobody reads. child_start
 * names the files, forks and returns at once; child_wait reaps the process, reads both files and
 * deletes them; child_run does the two in a row. A started child has to be waited for, or its
 * files and a zombie process stay behind.
 */
#include "support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/scratch.h"

namespace {

double now_seconds() {
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set, so the difference of two
    // readings is a true duration.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

const char *dp_binary() {
    const char *env = getenv("DP_BINARY");
    return env != nullptr && env[0] != '\0' ? env : DP_BUILD_BINARY;
}

Child child_start(const std::vector<std::string> &argv, const std::string &capture_dir,
                  const char *cwd) {
    static std::atomic<int> serial;
    Child child;
    // The process id separates test programs that share a directory, and the serial number
    // separates children started by threads of one program.
    std::string stem = (capture_dir.empty() ? scratch_base() : capture_dir) + "/.child" +
                       std::to_string(getpid()) + "-" + std::to_string(++serial);
    child.out_path = stem + ".out";
    child.err_path = stem + ".err";
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a copy of a threaded process.
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const char *out = child.out_path.c_str(), *err = child.err_path.c_str();
    child.started = now_seconds();
    child.pid = fork();
    if (child.pid == 0) {
        int i = open("/dev/null", O_RDONLY);
        int o = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The capture files are opened before chdir, so a relative capture_dir still means the
        // parent's directory, while a relative argv[0] is resolved in cwd. _exit leaves without
        // flushing the stdio buffers copied from the parent, which would print their contents
        // twice.
        if (i < 0 || o < 0 || e < 0 || (cwd != nullptr && chdir(cwd) != 0)) _exit(127);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    return child;
}

ChildRun child_wait(const Child &child) {
    ChildRun run;
    int st = 0;
    // After a failed fork pid is -1, and waitpid(-1) would reap some other child; the caller gets
    // the default status -1 instead.
    if (child.pid <= 0) return run;
    pid_t got;
    while ((got = waitpid(child.pid, &st, 0)) < 0 && errno == EINTR) {
    }
    if (got == child.pid) {
        run.seconds = now_seconds() - child.started;
        // A child killed by signal 9 reports 137, as a shell would.
        run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    run.out = slurp(child.out_path);
    run.err = slurp(child.err_path);
    unlink(child.out_path.c_str());
    unlink(child.err_path.c_str());
    return run;
}

ChildRun child_run(const std::vector<std::string> &argv, const std::string &capture_dir,
                   const char *cwd) {
    return child_wait(child_start(argv, capture_dir, cwd));
}

void child_signal(const Child &child, int sig) {
    // kill with pid -1 or 0 would reach far more than this child.
    if (child.pid > 0) kill(child.pid, sig);
}
