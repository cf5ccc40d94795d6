// Shared fixture of the engine tests: a scratch directory, line sinks that
// keep what the engine wrote, and a one-call engine set-up.
#pragma once

#include <string>
#include <vector>

#include "io/io.h"

struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// Lines the engine sent to error_out and debug_out (locked: workers may
// write at once).
std::vector<std::string> error_lines();
std::vector<std::string> debug_lines();
void clear_lines();
void keep_error(const char *line);
void keep_debug(const char *line);

// A cached, dull, create-mode-1 configuration over `name` with the sinks
// above; range 16 KiB, block 4 KiB, one file.
IoEngineConfig test_config(const std::string &name, int kind);

// Runs io_engines_create for one engine; the engine is in array.engines[0].
int make_engine(IoEngineArray *array, const IoEngineConfig &cfg, int files = 1);

std::vector<unsigned char> read_file(const std::string &name);
void write_file(const std::string &name, const std::vector<unsigned char> &data);
long long size_of(const std::string &name);
bool exists(const std::string &name);
