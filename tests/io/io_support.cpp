/*
 * Builds the one-engine set-up that the io tests share, with engine messages routed to the shared
 * sinks, and reads, writes, measures and probes files by name for their checks.
 */
#include "io_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>

IoEngineConfig test_config(const std::string &name, IoKind kind) {
    // One string serves all calls, so a later call changes the name an earlier config reads.
    static std::string keep;  // the config points at the name
    keep = name;
    IoEngineConfig c = {};
    c.file_name = keep.c_str();
    c.range_end = 16384;
    c.total_size = 16384;
    c.cache_mode = IO_CACHE_ALL;
    c.io_type = IO_TYPE_RW;
    c.kind = kind;
    c.block_size = 4096;
    c.create_mode = IO_CREATE_GROW;
    c.dull = 1;
    c.min_seek = 0x100000;
    c.busy_every = 1;
    c.error_out = keep_error;
    c.debug_out = keep_debug;
    return c;
}

int make_engine(IoEngineArray *array, const IoEngineConfig &cfg, int files) {
    clear_lines();
    return io_engines_create(1, files, &cfg, array);
}

std::vector<unsigned char> read_file(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string &name, const std::vector<unsigned char> &data) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write((const char *)data.data(), (std::streamsize)data.size());
}

// A failed stat gives -1, which keeps a missing file apart from an empty one.
long long size_of(const std::string &name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// Looks at a symbolic link itself, so a dangling link still counts as existing.
bool exists(const std::string &name) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(name, ec));
}
