// Line sinks for the engine's error_out and debug_out: they keep every line
// (under a lock: workers may write at once) until cleared.
#pragma once

#include <string>
#include <vector>

void keep_error(const char *line);
void keep_debug(const char *line);
std::vector<std::string> error_lines();
std::vector<std::string> debug_lines();
void clear_lines();
