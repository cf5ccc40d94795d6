/*
 * Makes the inputs of the scenario tests and runs their engines. The file helpers write a target
 * and a trace, scenario_config describes one engine that replays the trace on the target, and
 * replay then drives the engine that io_engines_create built from it. list_of shows the recognised
 * requests without running them. Errors and debug lines go to the shared sinks, which gather lines
 * until a test clears them.
 */
#include "scenario_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on each
// run.
std::vector<unsigned char> random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto &b : v) b = static_cast<unsigned char>(rng());
    return v;
}

// A failed assertion returns from this helper only; the calling test is marked as failed but goes
// on.
void write_bytes(const std::string &path, const std::vector<unsigned char> &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    ASSERT_TRUE(f.good()) << path;
}

std::vector<unsigned char> read_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

void write_text(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::trunc);
    f << text;
    ASSERT_TRUE(f.good()) << path;
}

std::string fixture(const char *name) {
    return std::string(DP_TEST_SRC_DIR) + "/fixtures/" + name;
}

IoEngineConfig scenario_config(const char *target, uint64_t size, const char *scenario,
                               int no_protect, IoCacheMode cache_mode) {
    IoEngineConfig c{};
    c.file_name = target;
    c.nfiles = 1;
    c.total_size = size;
    c.range_end = size;
    c.cache_mode = cache_mode;
    c.io_type = IO_TYPE_PREAD;
    c.kind = IO_KIND_SEQ_READ;
    c.block_size = 4096;
    c.scenario_file = scenario;
    c.scenario_flag = no_protect;
    c.data_pattern = 1;  // zero bytes: easy to tell from the random target
    c.shared = 1;
    c.busy_every = 1;
    c.create_mode = IO_CREATE_NONE;
    c.error_out = keep_error;
    c.debug_out = keep_debug;
    return c;
}

std::vector<ReqView> list_of(const IoEngine *e) {
    std::vector<ReqView> v;
    const io_req *r = e->cur;
    // The list is circular, so the count ends the walk; the null check covers an engine without
    // requests.
    for (uint64_t k = 0; r && k < e->total; k++, r = r->next)
        v.push_back({r->offset, r->size, (r->flags & REQ_WRITE) != 0});
    return v;
}

// Stops at the first failing request and then leaves *last_marks unwritten.
int replay(IoEngine *e, int passes, int *last_marks) {
    int marks = 0;
    for (int p = 0; p < passes; p++) {
        for (uint64_t k = 0; k < e->total; k++) {
            io_req *r = io_next_req(e);
            if (!r) return IO_ERR_INTERNAL;
            int rc = io_do_req(e, r);
            if (rc) return rc;
            if (r->flags & REQ_LAST) marks++;
        }
    }
    if (last_marks) *last_marks = marks;
    return 0;
}
