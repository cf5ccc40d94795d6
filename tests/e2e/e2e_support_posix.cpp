/*
 * Drives the binary under test through the shared child helpers and gives the tests tools to make,
 * read and search files and output. dp_run is dp_start, which puts dp_binary() in front of the
 * arguments and hands over the run's directory, followed by dp_wait. Captured output then goes
 * through result_line to parse_result, which splits the line into time, rate and unit.
 */
#include "e2e/e2e_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

DpChild dp_start(const ScratchDir &dir, const std::vector<std::string> &args) {
    std::vector<std::string> argv{dp_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return child_start(argv, dir.path);
}

DpRun dp_wait(const DpChild &child) {
    return child_wait(child);
}

DpRun dp_run(const ScratchDir &dir, const std::vector<std::string> &args) {
    return dp_wait(dp_start(dir, args));
}

void dp_signal(const DpChild &child, int sig) {
    child_signal(child, sig);
}

std::string read_text(const std::string &path) {
    return read_bytes(path);
}

std::string read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void write_bytes(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

std::string numbered_bytes(size_t n) {
    std::string s(n, '\0');
    // Within a 4096-byte block the values repeat every 256 bytes, and each next block is shifted
    // by 7: byte 0 is 5, byte 4096 is 12. The shift comes round after 256 blocks, so data
    // misplaced by exactly 1 MiB would look right.
    for (size_t i = 0; i < n; ++i) s[i] = (char)((i * 131 + i / 4096 * 7 + 5) & 0xff);
    return s;
}

size_t count_of(const std::string &text, const std::string &needle) {
    size_t n = 0;
    // Stepping by one instead of by the needle's length finds "aa" twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

std::vector<std::string> lines_with(const std::string &text, const std::string &needle) {
    std::vector<std::string> found;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.find(needle) != std::string::npos) found.push_back(line);
    return found;
}

std::string result_line(const std::string &out) {
    std::istringstream in(out);
    std::string line, found;
    while (std::getline(in, line))
        if (line.rfind("time: ", 0) == 0) found = line;
    return found;
}

bool parse_result(const std::string &line, double *time_sec, double *rate, std::string *unit) {
    static const std::regex shape(
        R"(^time: ([0-9]+\.[0-9]{6}) sec; rate: \{ ([0-9]+\.[0-9]{5}) \} (MB/s|iops|sync/s);$)");
    std::smatch m;
    // On a mismatch the outputs keep their old values, so callers must test the return value
    // first.
    if (!std::regex_match(line, m, shape)) return false;
    *time_sec = std::strtod(m[1].str().c_str(), nullptr);
    *rate = std::strtod(m[2].str().c_str(), nullptr);
    *unit = m[3].str();
    return true;
}
