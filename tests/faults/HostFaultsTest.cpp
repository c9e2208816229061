// Saves and removals of ID3v2 tags inside host files (DSF, DSDIFF, AIFF)
// under system-call faults: a child process saves with the shim ending it
// before or after one call, or failing that call. The file must hold its old
// bytes or its new ones, a failed call must leave the old bytes and report
// an error, and the next save must finish the change with nothing left
// beside the file.
#include "taglib/core/Tags.h"

#include "faults/FaultChild.h"
#include "support/TestSupport.h"
#include "taglib/id3ape/ID3v2.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace testsupport;
using namespace faultchild;
namespace fs = std::filesystem;

namespace {

// The fixture with a small ID3v2 tag in it (the child loads a tag first).
std::vector<std::uint8_t> TaggedHost(const std::string& fixture) {
    TempCopy f(fixture);
    TID3v2Tag tag;
    tag.SetText(u"TIT2", u"old host title", teUTF8);
    tag.PaddingToWrite = 16;
    EXPECT_EQ(tag.SaveToFile(f.Path()), 0);
    return ReadFileBytes(f.Path());
}

void SweepHostFaults(const std::string& fixture, const std::string& operation) {
    const std::string name = "host" + fs::path(fixture).extension().string();
    const auto oldBytes = TaggedHost(fixture);
    TempDir logs;
    TempCopy reference(name, oldBytes);
    const TChildRun clean = RunChild(operation, reference.Path(), "count", -1, logs / "calls");
    ASSERT_EQ(clean.Exit, 0);
    ASSERT_EQ(clean.Output, "0\n");
    const auto newBytes = ReadFileBytes(reference.Path());
    ASSERT_NE(newBytes, oldBytes);
    EXPECT_EQ(AudioFrameChecksums(reference.Path()), AudioFrameChecksums(FixturePath(fixture)));
    const std::vector<std::string> calls = ReadLines(logs / "calls");
    ASSERT_FALSE(calls.empty());

    for (long call = 0; call < static_cast<long>(calls.size()); ++call) {
        const std::string& what = calls[static_cast<std::size_t>(call)];
        for (const std::string mode : {"kill-before", "kill-after", "fail"}) {
            SCOPED_TRACE(operation + " " + mode + " at call " + std::to_string(call) + " (" + what + ")");
            TempCopy f(name, oldBytes);
            const TChildRun run = RunChild(operation, f.Path(), mode, call);
            const auto bytes = ReadFileBytes(f.Path());
            if (mode == "fail") {
                EXPECT_EQ(run.Exit, 0);
                if (run.Output == "0\n") {
                    // Only a call whose failure changes nothing may pass unnoticed.
                    EXPECT_EQ(bytes, newBytes);
                } else if (what == "fsync") {
                    // An in-place write whose flush fails is reported; its
                    // bytes may already be in the file.
                    EXPECT_TRUE(bytes == oldBytes || bytes == newBytes);
                } else {
                    EXPECT_EQ(bytes, oldBytes);
                }
            } else {
                EXPECT_EQ(run.Exit, mode == "kill-before" ? kKilledBefore : kKilledAfter);
                EXPECT_TRUE(bytes == oldBytes || bytes == newBytes) << "the file is neither the old nor the new one";
            }
            const TChildRun again = RunChild(operation, f.Path(), "count", -1);
            EXPECT_EQ(again.Output, "0\n");
            EXPECT_EQ(ReadFileBytes(f.Path()), newBytes);
            EXPECT_EQ(ListFolder(f.Path().parent_path()), std::vector<std::string>{name});
        }
    }
}

}  // namespace

TEST(HostFaults, GrowingDsfTagIsOldOrNewAtEveryCall) { SweepHostFaults("hosts/dsf.dsf", "grow"); }

TEST(HostFaults, GrowingDsdiffTagIsOldOrNewAtEveryCall) { SweepHostFaults("hosts/dsdiff.dff", "grow"); }

TEST(HostFaults, ShrinkingAiffTagIsOldOrNewAtEveryCall) { SweepHostFaults("hosts/aiff.aiff", "shrink"); }

TEST(HostFaults, RemovingAifcTagIsOldOrNewAtEveryCall) { SweepHostFaults("hosts/aifc.aifc", "remove"); }
