// File names from the -f pattern: the name of file n and the check of a
// whole set. Input: 4 bytes of the file number (little-endian), 3 bytes of
// the set's file count, then the pattern.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/io.h"

static void no_line(const char *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 7 || size > 2048) return 0;
    int32_t n;
    std::memcpy(&n, data, 4);
    int32_t files = (int32_t)(data[4] | data[5] << 8 | data[6] << 16);
    std::string pattern((const char *)data + 7, size - 7);
    pattern.resize(std::strlen(pattern.c_str()));

    // The name stays inside its buffer and is cut only when reported so.
    char out[IO_PATH_MAX + 64];
    std::memset(out, 0x5a, sizeof out);
    int rc = io_part_name(out, pattern.c_str(), n);
    size_t len = std::strlen(out);
    if (len > IO_PATH_MAX - 1) std::abort();
    for (size_t i = IO_PATH_MAX; i < sizeof out; ++i)
        if (out[i] != 0x5a) std::abort();
    if (rc != 0 && rc != -1) std::abort();
    if (rc == -1 && len != IO_PATH_MAX - 1) std::abort();

    IoEngineConfig c = {};
    c.file_name = pattern.c_str();
    c.error_out = no_line;
    int check = io_names_check(&c, files);
    // A set that passes holds only names that fit.
    if (check == 0 && files > 0 && n >= 0 && n < files && rc != 0) std::abort();
    return 0;
}
