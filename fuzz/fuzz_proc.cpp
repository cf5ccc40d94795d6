// The counter sampler's readers of /proc: stat, loadavg, interrupts,
// diskstats, meminfo and net/dev, read twice into raw readings and turned
// into a sample. Input: the six files of the first reading, then those of
// the second, separated by NUL bytes, in that order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "sysinfo/pdh.h"
#include "sysinfo/pdh_linux.h"
#include "sysinfo/pdh_raw.h"

static std::string root;
static const char *const kFiles[] = {"stat",      "loadavg", "interrupts",
                                     "diskstats", "meminfo", "net/dev"};

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // In memory where there is a tmpfs: a disk's journal would set the pace.
    char tmpl[] = "/dev/shm/dp-fuzz-proc-XXXXXX";
    char fallback[] = "/tmp/dp-fuzz-proc-XXXXXX";
    char *made = mkdtemp(tmpl);
    if (!made) made = mkdtemp(fallback);
    if (!made) std::abort();
    root = made;
    mkdir((root + "/proc").c_str(), 0700);
    mkdir((root + "/proc/net").c_str(), 0700);
    mkdir((root + "/block").c_str(), 0700);
    static std::string proc = root + "/proc";
    static std::string block = root + "/block";
    pdh_proc_dir = proc.c_str();
    pdh_sys_block_dir = block.c_str();
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    return 0;
}

static void write_files(const std::vector<std::string> &parts, size_t first) {
    for (size_t i = 0; i < 6; ++i) {
        std::string path = root + "/proc/" + kFiles[i];
        FILE *f = std::fopen(path.c_str(), "w");
        if (!f) std::abort();
        if (first + i < parts.size())
            std::fwrite(parts[first + i].data(), 1, parts[first + i].size(), f);
        std::fclose(f);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 256 * 1024) return 0;
    std::vector<std::string> parts = fuzz_split(data, size, '\0', 12);
    const uint32_t groups = 0xff;
    PdhRaw prev = {}, cur = {};
    write_files(parts, 0);
    if (pdh_raw_read(groups, &prev) != 0) return 0;
    write_files(parts, 6);
    if (pdh_raw_read(groups, &cur) != 0) return 0;
    cur.t_us = prev.t_us + 1000000;  // one second apart, whatever the clock did
    PdhSample sample = {};
    pdh_fill_sample(&sample, &prev, &cur, groups);
    return 0;
}
