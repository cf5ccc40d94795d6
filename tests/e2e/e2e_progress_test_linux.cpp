// The progress line: drawn on a real pseudo-terminal's standard error, erased
// before the result line, and absent from redirected output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "harness/progress.h"

namespace {

struct PtyRun {
    int status;
    std::string tty;  // everything the terminal received
};

// Runs the binary with standard error on a new pseudo-terminal; standard
// output goes to out_path, or to the terminal too when out_path is empty.
PtyRun run_on_pty(const std::vector<std::string> &args, const std::string &out_path) {
    PtyRun run{-1, ""};
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
    std::vector<char *> argv;
    argv.push_back((char *)DP_BINARY);
    for (const std::string &a : args) argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(master);
        setsid();
        int out =
            out_path.empty() ? slave : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0) _exit(127);
        dup2(out, 1);
        dup2(slave, 2);
        execv(DP_BINARY, argv.data());
        _exit(127);
    }
    close(slave);
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            run.tty.append(buf, (size_t)n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO: the child closed the terminal
        }
    }
    close(master);
    int st = 0;
    if (waitpid(pid, &st, 0) == pid)
        run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return run;
}

}  // namespace

TEST(E2eProgress, LineRedrawnOnTerminalAndKeptOffRedirectedOutput) {
    ScratchDir dir;
    std::string f = dir.file("p");
    std::string out = dir.file("stdout");
    PtyRun run = run_on_pty({"-f", f, "-u", "8M", "--iops", "-t", "2"}, out);
    ASSERT_EQ(run.status, 0) << run.tty;
    // A few redraws a second of one line, each erasing the rest of the line.
    EXPECT_GE(count_of(run.tty, "\rmeasuring: "), 4u) << run.tty;
    EXPECT_NE(run.tty.find(" of 2 s, "), std::string::npos) << run.tty;
    EXPECT_NE(run.tty.find(" requests, "), std::string::npos) << run.tty;
    EXPECT_EQ(count_of(run.tty, "\n"), count_of(run.tty, "disk and file I/O benchmark")) << run.tty;
    // Erased at the end: the terminal is left with an empty line.
    ASSERT_GE(run.tty.size(), 4u);
    EXPECT_EQ(run.tty.substr(run.tty.size() - 4), "\r\033[K") << run.tty;
    // Not one byte of it in the redirected standard output.
    std::string text = read_bytes(out);
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_EQ(text.find("measuring"), std::string::npos) << text;
    double t = 0, rate = 0;
    std::string unit;
    EXPECT_TRUE(parse_result(result_line(text), &t, &rate, &unit)) << text;
    EXPECT_EQ(lines_with(text, "").size(), 2u) << text;  // banner and result line

    // Both streams on the terminal: the line is erased before the result line.
    PtyRun both = run_on_pty({"-f", f, "-u", "8M", "--iops", "-t", "1", "--lat"}, "");
    ASSERT_EQ(both.status, 0) << both.tty;
    size_t result_at = both.tty.find("time: ");
    ASSERT_NE(result_at, std::string::npos) << both.tty;
    EXPECT_EQ(both.tty.rfind("\r\033[K", result_at), result_at - 4) << both.tty;
    EXPECT_EQ(both.tty.find("measuring", result_at), std::string::npos) << both.tty;

    // Standard error redirected to a file: nothing but what a run always writes.
    DpRun plain = dp_run(dir, {"-f", f, "-u", "8M", "--iops", "-t", "1"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
}

// A new file of 1 GiB is grown through the page cache for a second or more
// here: the line shows the growth while it runs, up to its whole size, and
// the measured phase follows on the same line.
TEST(E2eProgress, FileGrowthShownWhileFilesAreCreated) {
    ScratchDir dir;
    std::string f = dir.file("grown");
    PtyRun run =
        run_on_pty({"-f", f, "-u", "1G", "--cached", "--reqs", "1", "-U"}, dir.file("out"));
    ASSERT_EQ(run.status, 0) << run.tty;
    EXPECT_GE(count_of(run.tty, "\rpreparing files: "), 1u) << run.tty;
    EXPECT_NE(run.tty.find(" of 1024.0 MiB, "), std::string::npos) << run.tty;
    size_t prep = run.tty.find("\rpreparing files: ");
    size_t measure = run.tty.find("\rmeasuring: ");
    ASSERT_NE(measure, std::string::npos) << run.tty;
    EXPECT_LT(prep, measure) << run.tty;
    EXPECT_EQ(run.tty.find('\n'), std::string::npos) << run.tty;  // one line, never scrolled
    EXPECT_FALSE(std::filesystem::exists(f));
}

TEST(E2eProgress, LineTexts) {
    char line[256];
    struct {
        uint64_t done, goal;
        double rate;
        const char *want;
    } prep[] = {
        {0, 2048ull << 20, 0.0, "preparing files: 0.0 of 2048.0 MiB, 0.0 MiB/s"},
        {512ull << 20, 2048ull << 20, 256.0 * 1048576,
         "preparing files: 512.0 of 2048.0 MiB, 256.0 MiB/s, 6 s left"},
        {2048ull << 20, 2048ull << 20, 100.0 * 1048576,
         "preparing files: 2048.0 of 2048.0 MiB, 100.0 MiB/s"},
    };
    for (auto &c : prep) {
        progress_format_prepare(line, sizeof line, c.done, c.goal, c.rate);
        EXPECT_STREQ(line, c.want);
    }
    progress_format_phase(line, sizeof line, PROGRESS_MEASURE, 3.25, 10, 12345, 0, 4000.4,
                          16.0 * 1048576);
    EXPECT_STREQ(line, "measuring: 3.2 of 10 s, 12345 requests, 4000 req/s, 16.0 MiB/s");
    progress_format_phase(line, sizeof line, PROGRESS_WARMUP, 1.0, 0, 50, 200, 50.0, 0.0);
    EXPECT_STREQ(line, "warm-up: 1.0 s, 50 of 200 requests, 50 req/s, 0.0 MiB/s");
}
