#include "support/scratch.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#ifdef _WIN32
#include "temp_dir.h"

// Windows: under the user's temporary directory. Uncached opens are not
// refused by a file system there (under wine they are not uncached at all).
std::string scratch_base() {
    std::error_code ec;
    return std::filesystem::temp_directory_path(ec).string();
}

std::string make_scratch_dir() {
    return make_temp_dir("dp-test-");
}

std::string direct_io_refused(const std::string &) {
    return "";
}
#else
std::string scratch_base() {
    const char *dir = getenv("TMPDIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

std::string make_scratch_dir() {
    std::string tmpl = scratch_base() + "/dp-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) != nullptr ? buf.data() : "";
}

#endif

ScratchDir::ScratchDir() : path(make_scratch_dir()) {
    if (path.empty())
        ADD_FAILURE() << "cannot make a scratch directory under " << scratch_base() << ": "
                      << strerror(errno);
}

ScratchDir::~ScratchDir() {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

#ifndef _WIN32
std::string direct_io_refused(const std::string &dir) {
    std::string probe = dir + "/.direct-probe";
    int fd = open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_DIRECT, 0600);
    if (fd < 0) {
        std::string why = strerror(errno);
        unlink(probe.c_str());
        return why;
    }
    // A file system that really bypasses the cache refuses an unaligned
    // transfer; one that takes it (tmpfs) only accepts the flag.
    char odd[3] = {'a', 'b', 'c'};
    ssize_t n = pwrite(fd, odd, sizeof odd, 1);
    close(fd);
    unlink(probe.c_str());
    if (n >= 0) return "O_DIRECT is accepted but transfers still go through the cache";
    return "";
}
#endif
