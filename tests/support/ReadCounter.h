// Bytes that this process's read calls have returned so far: the load
// tests' and the load benchmarks' bytes-read figures.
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
