#include "io_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "temp_dir.h"

namespace {
std::mutex lines_lock;
std::vector<std::string> errors;
std::vector<std::string> debugs;
}  // namespace

ScratchDir::ScratchDir() {
    path = make_temp_dir("dp-io-");
    if (path.empty()) {
        ADD_FAILURE() << "no scratch directory";
        path = "/nonexistent-dp-io";
    }
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::vector<std::string> error_lines() {
    std::lock_guard<std::mutex> g(lines_lock);
    return errors;
}

std::vector<std::string> debug_lines() {
    std::lock_guard<std::mutex> g(lines_lock);
    return debugs;
}

void clear_lines() {
    std::lock_guard<std::mutex> g(lines_lock);
    errors.clear();
    debugs.clear();
}

void keep_error(const char *line) {
    std::lock_guard<std::mutex> g(lines_lock);
    errors.emplace_back(line);
}

void keep_debug(const char *line) {
    std::lock_guard<std::mutex> g(lines_lock);
    debugs.emplace_back(line);
}

IoEngineConfig test_config(const std::string &name, int kind) {
    static std::string keep;  // the config points at the name
    keep = name;
    IoEngineConfig c = {};
    c.file_name = keep.c_str();
    c.range_end = 16384;
    c.total_size = 16384;
    c.cache_mode = 3;
    c.io_type = 1;
    c.kind = kind;
    c.block_size = 4096;
    c.create_mode = 1;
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

long long size_of(const std::string &name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

bool exists(const std::string &name) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(name, ec));
}
