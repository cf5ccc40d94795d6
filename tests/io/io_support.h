// Shared fixture of the engine tests: a one-call engine set-up with the
// shared line sinks, and small file helpers.
#pragma once

#include <string>
#include <vector>

#include "io/io.h"
#include "support/scratch.h"
#include "support/sinks.h"

// A cached, dull, create-mode-1 configuration over `name` with the sinks
// above; range 16 KiB, block 4 KiB, one file.
IoEngineConfig test_config(const std::string &name, IoKind kind);

// Runs io_engines_create for one engine; the engine is in array.engines[0].
int make_engine(IoEngineArray *array, const IoEngineConfig &cfg, int files = 1);

std::vector<unsigned char> read_file(const std::string &name);
void write_file(const std::string &name, const std::vector<unsigned char> &data);
long long size_of(const std::string &name);
bool exists(const std::string &name);
