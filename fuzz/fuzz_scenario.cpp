// Recorded requests (strace output lines) into request slots, and the two
// line readers under them. Input: the lines, separated by newlines.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "io/io.h"
#include "io/io_scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 64 * 1024) return 0;
    static IoEngine engine;
    engine = IoEngine{};
    engine.scenario_offset = 0;
    for (std::string &line : fuzz_split(data, size, '\n', 1024)) {
        if (line.size() >= (size_t)IO_SCENARIO_LINE) line.resize(IO_SCENARIO_LINE - 1);
        line.resize(std::strlen(line.c_str()));
        io_req slot = {};
        uint64_t got = io_scenario_parse(&engine, &slot, line.c_str());
        if (got != 0 && (slot.size != got || !(slot.flags & REQ_VALID))) std::abort();

        uint64_t a = 0, b = 0, c = 0;
        IoStraceArg want[] = {{0, &a}, {2, &b}, {5, &c}, {0, nullptr}};
        io_strace_args(line.c_str(), "", want);
        io_strace_ret(line.c_str(), "", &a);
    }
    return 0;
}
