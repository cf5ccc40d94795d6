// Scratch directories and small file helpers for the platform tests.
#pragma once

#include <string>
#include <vector>

#include "support/scratch.h"

bool file_exists(const std::string &name);
std::vector<unsigned char> read_whole(const std::string &name);
void write_whole(const std::string &name, const std::vector<unsigned char> &data);
long long file_size(const std::string &name);
// Open descriptors of this process.
int open_fd_count();
