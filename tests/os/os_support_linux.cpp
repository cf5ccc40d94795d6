/*
 * Checks file state and descriptors with the C++ library and POSIX calls, apart from the os layer
 * under test.
 */
#include "os/os_support.h"

#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

bool file_exists(const std::string &name) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return lstat(name.c_str(), &st) == 0;
}

std::vector<unsigned char> read_whole(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void write_whole(const std::string &name, const std::vector<unsigned char> &data) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write((const char *)data.data(), (std::streamsize)data.size());
}

long long file_size(const std::string &name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// Includes ".", ".." and the directory's own descriptor, so compare two counts.
int open_fd_count() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) n++;
    closedir(d);
    return n;
}
