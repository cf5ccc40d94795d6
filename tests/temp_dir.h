// Scratch directories for tests, on every platform.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

// Makes a new empty directory named prefix plus a random number under the
// system's temporary directory; "" when none could be made.
inline std::string make_temp_dir(const char *prefix) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return "";
    std::random_device rd;
    for (int i = 0; i < 100; i++) {
        std::filesystem::path p = base / (std::string(prefix) + std::to_string(rd()));
        if (std::filesystem::create_directory(p, ec)) return p.string();
    }
    return "";
}
