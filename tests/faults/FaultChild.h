// Runs the save child under the preloaded fault shim, shared by the fault
// tests of plain files, of host files and of failing reads.
#pragma once

#include "support/TestSupport.h"
#include "taglib/core/Tags.h"

#include <gtest/gtest.h>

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

// base.mp3 with ID3v2 in front and APEv2, Lyrics3 v2 and ID3v1 behind.
inline std::vector<std::uint8_t> FourTagFile() {
    testsupport::TempCopy f("mp3/base.mp3");
    TTags v2;
    v2.SetText(u"TITLE", u"old title");
    EXPECT_EQ(v2.SaveToFile(f.Path(), ttID3v2), 0);
    TAPEv2Tag ape;
    ape.SetText(u"Title", u"old ape title");
    EXPECT_EQ(ape.SaveToFile(f.Path()), 0);
    TID3v1Tag v1;
    v1.Title = u"old v1 title";
    v1.SetLyrics(u"old lyrics");
    EXPECT_EQ(v1.SaveToFile(f.Path(), true), 0);
    return testsupport::ReadFileBytes(f.Path());
}

inline std::vector<std::string> ReadLines(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace faultchild
