// The checks of the programs that run under Wine: each failure is printed
// and counted, and the program's exit status tells whether any failed.
#pragma once

#include <cstdio>
#include <string>

namespace winecheck {

inline int failures = 0;

inline void Check(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

inline void Check(bool ok, const std::wstring& what) {
    if (!ok) {
        std::printf("FAILED: %ls\n", what.c_str());
        ++failures;
    }
}

// Prints the summary line; the exit status.
inline int Finish(const char* name) {
    std::printf(failures ? "%s: %d failures\n" : "%s: ok\n", name, failures);
    return failures ? 1 : 0;
}

}  // namespace winecheck
