/*
 * Two process-wide lists of lines behind a single lock. The keep functions append copies, and the
 * lists outlive a test, so clear_lines has to run before a test that counts on starting empty.
 */
#include "support/sinks.h"

#include <mutex>

namespace {
std::mutex lines_lock;
std::vector<std::string> errors;
std::vector<std::string> debugs;
}  // namespace

void keep_error(const char *line) {
    std::lock_guard<std::mutex> g(lines_lock);
    errors.emplace_back(line);
}

void keep_debug(const char *line) {
    std::lock_guard<std::mutex> g(lines_lock);
    debugs.emplace_back(line);
}

std::vector<std::string> error_lines() {
    std::lock_guard<std::mutex> g(lines_lock);
    // The copy is made while the lock is held, so the caller can walk it while other threads add
    // lines.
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
