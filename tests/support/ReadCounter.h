// This process's read figures so far, from /proc/self/io: the load tests'
// and the load benchmarks' bytes read and read calls.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

inline std::uint64_t ProcessIOCounter(std::string_view name) {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == name) return value;
    return 0;
}

// Bytes that the read calls have returned.
inline std::uint64_t ReadChars() { return ProcessIOCounter("rchar:"); }
// Read calls made.
inline std::uint64_t ReadCalls() { return ProcessIOCounter("syscr:"); }
