// Scratch directories of the tests and the check for uncached I/O in them.
#pragma once

#include <gtest/gtest.h>

#include <string>

// Where scratch directories go: $TMPDIR when set and not empty, else /tmp.
std::string scratch_base();

// Makes a fresh directory under scratch_base() and returns its path (the
// caller removes it); "" when it cannot be made.
std::string make_scratch_dir();

// A fresh directory under scratch_base(), removed with everything in it when
// the object goes. path is empty (and the test has failed) when it could not
// be made.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// Empty when files in dir take uncached (O_DIRECT) transfers, which refuse
// unaligned ones; else why not, for the skip message (tmpfs accepts the flag
// but keeps transfers in memory).
std::string direct_io_refused(const std::string &dir);

// Skips the current test, with the reason, when dir refuses uncached I/O.
#define SKIP_UNLESS_DIRECT_IO(dir)                                                      \
    do {                                                                                \
        std::string why_direct_ = direct_io_refused(dir);                               \
        if (!why_direct_.empty())                                                       \
            GTEST_SKIP() << "uncached I/O refused in " << (dir) << ": " << why_direct_; \
    } while (0)
