// gnuplot as a child process: found on PATH, fed its script through a pipe,
// its picture written into a new file beside the named one and renamed over
// it once gnuplot has ended well.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "test/plot_tool.h"

extern char **environ;

static const char kTool[] = "gnuplot";

int plot_tool_ready(char *why, size_t size) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string file = (dir.empty() ? std::string(".") : dir) + "/" + kTool;
        struct stat st {};
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0)
            return 0;
        start = end + 1;
    }
    std::snprintf(why, size,
                  "gnuplot is not installed (Debian and Ubuntu: apt-get install gnuplot-nox)");
    return -1;
}

int plot_folder_ready(const char *file) {
    std::string folder = file;
    size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return 0;  // the current folder
    folder.resize(slash == 0 ? 1 : slash);
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

// Writes all of text into fd; false when the reader went away or it failed.
static bool write_all(int fd, const char *text, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text += n;
        length -= (size_t)n;
    }
    return true;
}

int plot_tool_run(const char *script, size_t length, const char *file, char *why, size_t size) {
    std::string temp = std::string(file) + ".XXXXXX";
    int out = mkostemp(&temp[0], O_CLOEXEC);
    if (out < 0) {
        std::snprintf(why, size, "%s", std::strerror(errno));
        return -1;
    }
    // mkostemp makes the file for its owner alone; the picture gets the
    // permissions of any new file.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(out, 0666 & ~mask);

    int feed[2];
    if (pipe2(feed, O_CLOEXEC) != 0) {
        std::snprintf(why, size, "%s", std::strerror(errno));
        close(out);
        unlink(temp.c_str());
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, feed[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    // -d: gnuplot's defaults, not a user's ~/.gnuplot.
    char *argv[] = {(char *)kTool, (char *)"-d", nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, kTool, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(feed[0]);
    close(out);
    bool fed = false;
    if (rc == 0) {
        // A gnuplot that ends early must not end this process by SIGPIPE.
        struct sigaction ignore {
        }, before{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &before);
        fed = write_all(feed[1], script, length);
        sigaction(SIGPIPE, &before, nullptr);
    }
    close(feed[1]);
    int status = 0;
    if (rc == 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    if (rc != 0)
        std::snprintf(why, size, "can't start gnuplot: %s", std::strerror(rc));
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fed)
        std::snprintf(why, size, "gnuplot failed (%s %d)",
                      WIFEXITED(status) ? "exit status" : "signal",
                      WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    else if (rename(temp.c_str(), file) != 0)
        std::snprintf(why, size, "%s", std::strerror(errno));
    else
        return 0;
    unlink(temp.c_str());
    return -1;
}
