#pragma once

// A folder of the fuzzer's own for the files a target writes for each input, removed at exit;
// in memory (/dev/shm) where the system offers it.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvalis::fuzz {

inline const std::filesystem::path &folder()
{
    static const std::filesystem::path path = [] {
        std::error_code error;
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string pattern = (base / "orvalis-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return path;
}

}  // namespace orvalis::fuzz
