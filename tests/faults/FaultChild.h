// Runs the save child under the preloaded fault shim, shared by the fault
// tests of plain files and of host files.
#pragma once

#include "support/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace faultchild {

// Exit codes of a child that the shim ended before or after the chosen call.
constexpr int kKilledBefore = 77;
constexpr int kKilledAfter = 78;

struct TChildRun {
    int Exit = -1;
    std::string Output;
};

// mode: "count" (no fault), "kill-before", "kill-after" or "fail".
inline TChildRun RunChild(const std::string& operation, const std::filesystem::path& file, const std::string& mode,
                          long call, const std::filesystem::path& log = {}) {
    using testsupport::ShellQuote;
    std::string command = "env LD_PRELOAD=" + ShellQuote(FAULTSHIM_PATH) + " FAULTSHIM_MODE=" + mode +
                          " FAULTSHIM_CALL=" + std::to_string(call) +
                          // The sanitizer runtime need not come first when the shim does.
                          " ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0";
    if (!log.empty()) command += " FAULTSHIM_LOG=" + ShellQuote(log.string());
    command += " " + ShellQuote(SAVE_CHILD_PATH) + " " + operation + " " + ShellQuote(file.string());
    TChildRun run;
    run.Output = testsupport::RunCommand(command, &run.Exit);
    return run;
}

inline std::vector<std::string> ReadLines(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace faultchild
