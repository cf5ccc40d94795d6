// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The input cut at every byte `sep`, at most `most` pieces (the last one
// keeps the rest, separators included).
inline std::vector<std::string> fuzz_split(const uint8_t *data, size_t size, char sep,
                                           size_t most) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if ((char)data[i] == sep && parts.size() < most)
            parts.emplace_back();
        else
            parts.back().push_back((char)data[i]);
    }
    return parts;
}
