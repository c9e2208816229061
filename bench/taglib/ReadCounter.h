// Bytes that this process's read calls have returned so far, for the load
// benchmarks' bytes-per-file figures.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

inline std::uint64_t ReadChars() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}
