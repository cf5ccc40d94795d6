// Shared pieces of the scenario, merge and analyzer tests: files of random
// bytes, engines built from scenario files, and a
// replay loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/io.h"
#include "support/scratch.h"
#include "support/sinks.h"

std::vector<unsigned char> random_bytes(size_t n, unsigned seed);
void write_bytes(const std::string &path, const std::vector<unsigned char> &data);
std::vector<unsigned char> read_bytes(const std::string &path);
void write_text(const std::string &path, const std::string &text);

// Path of a recorded trace in tests/scenario/fixtures.
std::string fixture(const char *name);

// One engine replaying `scenario` on `target` (`size` bytes), cached unless
// `cache_mode` says otherwise, 4096-byte blocks, protection on unless
// no_protect. Null target: pure analysis.
IoEngineConfig scenario_config(const char *target, uint64_t size, const char *scenario,
                               int no_protect = 0, IoCacheMode cache_mode = IO_CACHE_ALL);

// A recognised request as the list holds it.
struct ReqView {
    uint64_t offset;
    uint64_t size;
    bool write;
    bool operator==(const ReqView &o) const {
        return offset == o.offset && size == o.size && write == o.write;
    }
};
std::vector<ReqView> list_of(const IoEngine *e);

// Runs `passes` passes over the engine's list through io_next_req and
// io_do_req. Returns the first error code (0 when all ran); *last_marks gets
// the number of requests with REQ_LAST executed.
int replay(IoEngine *e, int passes, int *last_marks = nullptr);
