// Processor, memory and operating-system probes from /sys, /proc, /etc,
// uname and gethostname.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sysinfo/sysinfo.h"
#include "sysinfo/sysinfo_linux.h"

// Fills a machine record from sysconf, uname, gethostname and text files under a replaceable
// prefix. The helpers load a file whole and then pick out a number, a CPU list or a quoted value,
// so the probes parse strings in memory. A failed allocation or an unknown memory size gives -1,
// while a missing CPU or uname source still gives 0 and leaves its fields alone. The caller must
// therefore pass a zeroed record, which the thread maximum also starts from.
const char *sysinfo_root = "";

namespace {

// The prefix reaches only the file reads: sysconf, uname and gethostname answer for the running
// system even under a test's directory tree.
std::string path_of(const char *path) {
    return std::string(sysinfo_root) + path;
}

// Whole text of a small file; false when it cannot be read.
bool read_text(const std::string &path, std::string *text) {
    FILE *f = fopen(path.c_str(), "re");
    if (f == nullptr) return false;
    text->clear();
    // Read in chunks to end of file, because /proc files report a size of zero.
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
    fclose(f);
    return true;
}

bool read_long(const std::string &path, long *value) {
    std::string text;
    if (!read_text(path, &text)) return false;
    char *end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    // Text without a number, such as an empty file, fails and leaves *value untouched; whatever
    // follows the number, such as the newline, is ignored.
    if (end == text.c_str()) return false;
    *value = v;
    return true;
}

// A CPU or node list such as "0-3,8,10-11".
bool parse_list(const std::string &text, std::vector<long> *out) {
    const char *p = text.c_str();
    out->clear();
    while (*p != '\0' && *p != '\n') {
        char *end;
        long first = strtol(p, &end, 10);
        // Each pass has to consume a number here, so malformed text ends in false instead of
        // looping.
        if (end == p || first < 0) return false;
        long last = first;
        p = end;
        if (*p == '-') {
            last = strtol(p + 1, &end, 10);
            if (end == p + 1 || last < first) return false;
            p = end;
        }
        // For "0-3,8" the first pass pushes 0, 1, 2 and 3 and skips the comma; the second pushes 8
        // as a range of one.
        for (long i = first; i <= last; ++i) out->push_back(i);
        if (*p == ',') ++p;
    }
    return !out->empty();
}

// Strips leading and trailing blanks (the character 0x20 only).
std::string trim_spaces(const std::string &s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return s;
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

char *new_text(void) {
    return static_cast<char *>(calloc(1, MACHINE_TEXT_SIZE));
}

// Value of KEY=value in an os-release file, quotes and escapes removed.
std::string os_release_value(const std::string &text, const char *key) {
    size_t keylen = strlen(key);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        // The '=' must follow the key directly, so a longer name that merely starts with the key
        // does not match.
        if (line.compare(0, keylen, key) != 0 || line.size() <= keylen || line[keylen] != '=')
            continue;
        std::string raw = line.substr(keylen + 1), value;
        char quote = 0;
        for (size_t i = 0; i < raw.size(); ++i) {
            char c = raw[i];
            if (quote == 0 && (c == '"' || c == '\'')) {
                quote = c;
            } else if (quote != 0 && c == quote) {
                quote = 0;
            } else if (c == '\\' && quote != '\'' && i + 1 < raw.size()) {
                // Outside single quotes a backslash makes the next character literal, so \" does
                // not close a double-quoted value; a backslash ending the line is kept as text.
                value += raw[++i];
            } else {
                value += c;
            }
        }
        return value;
    }
    return std::string();
}

}  // namespace

int sysinfo_cpu(MachineInfo *info) {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    info->cpu_count = online > 0 ? (uint32_t)online : 0;

    // Topology: every online CPU names its package and its core.
    std::string text;
    std::vector<long> cpus;
    if (read_text(path_of("/sys/devices/system/cpu/online"), &text) && parse_list(text, &cpus)) {
        std::map<std::pair<long, long>, uint32_t> threads_of_core;
        std::set<long> packages;
        for (long cpu : cpus) {
            std::string dir =
                path_of("/sys/devices/system/cpu/cpu") + std::to_string(cpu) + "/topology/";
            long package = 0, core = 0;
            // A CPU that lacks either file is left out of the package, core and thread counts.
            if (!read_long(dir + "physical_package_id", &package) ||
                !read_long(dir + "core_id", &core))
                continue;
            packages.insert(package);
            // Core numbers can repeat from one package to the next, so the pair is the key. Two
            // packages with cores 0 to 3 and two threads each give 8 entries of 2: 2 threads per
            // core and 8 / 2 = 4 cores per package.
            ++threads_of_core[std::make_pair(package, core)];
        }
        int32_t cores = (int32_t)threads_of_core.size();
        for (const auto &entry : threads_of_core)
            if (entry.second > info->threads_per_core) info->threads_per_core = entry.second;
        info->packages = (int32_t)packages.size();
        info->cores_per_package = info->packages != 0 ? cores / info->packages : cores;

        std::vector<long> nodes;
        if (read_text(path_of("/sys/devices/system/node/online"), &text) &&
            parse_list(text, &nodes))
            info->numa_nodes = (int32_t)nodes.size();
        else if (cores > 0)
            info->numa_nodes = 1;  // a kernel without NUMA support: one node
    }

    if (!read_text(path_of("/proc/cpuinfo"), &text)) return 0;
    // The buffer starts zero-filled, so a cpuinfo without a "model name" line gives an empty name,
    // whereas an unreadable one leaves it null.
    info->cpu_name = new_text();
    if (info->cpu_name == nullptr) return -1;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        // Cuts the padding between key and colon. For a key of blanks only the search gives npos,
        // and npos + 1 wraps to 0, so the key becomes empty.
        key.erase(key.find_last_not_of(" \t") + 1);
        if (key != "model name") continue;
        snprintf(info->cpu_name, MACHINE_TEXT_SIZE, "%s",
                 trim_spaces(line.substr(colon + 1)).c_str());
        break;
    }
    return 0;
}

int sysinfo_memory(MachineInfo *info) {
    // The system's own page size: identification sits below the platform
    // layer, which runs these probes.
    long page_size = sysconf(_SC_PAGESIZE);
    uint32_t page = page_size > 0 ? (uint32_t)page_size : 0;
    // The upper limit keeps 1048576 / page at 1 or more, so the last division below cannot be by
    // zero.
    if (page == 0 || page > 1048576) return -1;
    std::string text;
    if (!read_text(path_of("/proc/meminfo"), &text)) return -1;
    size_t at = text.find("MemTotal:");
    if (at == std::string::npos) return -1;
    char *end = nullptr;
    unsigned long long kib = strtoull(text.c_str() + at + 9, &end, 10);
    if (end == text.c_str() + at + 9) return -1;
    // With 4096-byte pages, 16384000 kB is 4096000 pages; at 256 pages per MiB that gives 16000.
    uint64_t pages = kib * 1024 / page;
    info->memory_mb = (int32_t)(pages / (1048576 / page));
    return 0;
}

int sysinfo_os(MachineInfo *info) {
    struct utsname names;
    if (uname(&names) != 0) return 0;
    info->os_description = new_text();
    info->host_name = new_text();
    // If only one allocation succeeded, its buffer stays in the record for sysinfo_free() to
    // release.
    if (info->os_description == nullptr || info->host_name == nullptr) return -1;

    // A name that is cut short may come back unterminated, hence the spare byte and the terminator
    // written below.
    if (gethostname(info->host_name, MACHINE_TEXT_SIZE - 1) != 0)
        snprintf(info->host_name, MACHINE_TEXT_SIZE, "%s", names.nodename);
    info->host_name[MACHINE_TEXT_SIZE - 1] = '\0';

    std::string text, name;
    if (read_text(path_of("/etc/os-release"), &text) ||
        read_text(path_of("/usr/lib/os-release"), &text))
        name = os_release_value(text, "PRETTY_NAME");
    if (name.empty()) name = names.sysname;
    int n =
        snprintf(info->os_description, MACHINE_TEXT_SIZE, "%s (%s)", name.c_str(), names.release);
    // n is the length the text needed, not what was stored: only when it fitted is n the offset of
    // the terminator, where the machine name can be appended.
    if (names.machine[0] != '\0' && n >= 0 && n < MACHINE_TEXT_SIZE)
        snprintf(info->os_description + n, MACHINE_TEXT_SIZE - n, " %s", names.machine);
    return 0;
}
