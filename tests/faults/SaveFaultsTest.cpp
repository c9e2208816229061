// Saves and removals under system-call faults: a child process saves with a
// preloaded shim that ends it before or after one call, or makes that call
// fail; every call of the operation is tried in each way. The file must then
// hold its old bytes or its new ones, a failed call must leave the old bytes
// and an error, and the next save must leave no temporary file behind.
#include "taglib/core/Tags.h"

#include "faults/FaultChild.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace testsupport;
using namespace faultchild;
namespace fs = std::filesystem;

namespace {

// The bytes with every tag removed (in this process, without faults).
std::vector<std::uint8_t> AudioOf(const std::vector<std::uint8_t>& bytes) {
    TempCopy f("audio.mp3", bytes);
    EXPECT_EQ(RemoveTagFromFile(f.Path(), ttAutomatic), 0);
    return ReadFileBytes(f.Path());
}

bool HasResumeFile(const fs::path& folder) {
    for (const auto& name : ListFolder(folder))
        if (name.ends_with("-resume")) return true;
    return false;
}

// Runs the operation once at every call in every way. A linked file (a second
// name beside it) gets the new content copied over its bytes: a kill or a
// failure during that copy leaves it partly written with the complete new
// version beside it, which the next save copies over it first.
void SweepFaults(const std::string& operation, const std::vector<std::uint8_t>& oldBytes, bool linked = false) {
    TempDir logs;
    TempCopy reference("song.mp3", oldBytes);
    if (linked) fs::create_hard_link(reference.Path(), reference.Path().parent_path() / "other.mp3");
    const TChildRun clean = RunChild(operation, reference.Path(), "count", -1, logs / "calls");
    ASSERT_EQ(clean.Exit, 0);
    ASSERT_EQ(clean.Output, "0\n");
    const auto newBytes = ReadFileBytes(reference.Path());
    ASSERT_NE(newBytes, oldBytes);
    ASSERT_EQ(AudioOf(newBytes), ReadFileBytes(FixturePath("mp3/base.mp3")));
    const std::vector<std::string> calls = ReadLines(logs / "calls");
    ASSERT_FALSE(calls.empty());
    // One replacement: a single rename puts the new file (or the complete
    // new version to copy) in place.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("rename"); }),
              1);
    const std::vector<std::string> names =
        linked ? std::vector<std::string>{"other.mp3", "song.mp3"} : std::vector<std::string>{"song.mp3"};

    for (long call = 0; call < static_cast<long>(calls.size()); ++call) {
        for (const std::string mode : {"kill-before", "kill-after", "fail"}) {
            SCOPED_TRACE(operation + " " + mode + " at call " + std::to_string(call) + " (" +
                         calls[static_cast<std::size_t>(call)] + ")");
            TempCopy f("song.mp3", oldBytes);
            const fs::path folder = f.Path().parent_path();
            if (linked) fs::create_hard_link(f.Path(), folder / "other.mp3");
            const TChildRun run = RunChild(operation, f.Path(), mode, call);
            const auto bytes = ReadFileBytes(f.Path());
            const bool copyCutShort = linked && HasResumeFile(folder);
            if (mode == "fail" && linked && calls[static_cast<std::size_t>(call)] == "unlink") {
                // The copy is complete; only the version kept for finishing
                // it stays behind, and copying it again changes nothing.
                EXPECT_EQ(run.Output, "0\n");
                EXPECT_EQ(bytes, newBytes);
            } else if (mode == "fail") {
                EXPECT_EQ(run.Exit, 0);
                EXPECT_NE(run.Output, "0\n") << "a failed call was reported as success";
                EXPECT_TRUE(bytes == oldBytes || copyCutShort);
            } else {
                EXPECT_EQ(run.Exit, mode == "kill-before" ? kKilledBefore : kKilledAfter);
                EXPECT_TRUE(bytes == oldBytes || bytes == newBytes || copyCutShort)
                    << "the file is neither the old nor the new one";
            }
            // The next save completes the change and clears what the killed
            // one left beside the file.
            const TChildRun again = RunChild(operation, f.Path(), "count", -1);
            EXPECT_EQ(again.Exit, 0);
            EXPECT_EQ(again.Output, "0\n");
            EXPECT_EQ(ReadFileBytes(f.Path()), newBytes);
            if (linked) {
                EXPECT_EQ(ReadFileBytes(folder / "other.mp3"), newBytes);
            }
            EXPECT_EQ(ListFolder(folder), names);
        }
    }
}

}  // namespace

TEST(SaveFaults, GrowingSaveOfFourTagsIsOldOrNewAtEveryCall) { SweepFaults("grow", FourTagFile()); }

TEST(SaveFaults, RemovalOfFourTagsIsOldOrNewAtEveryCall) { SweepFaults("remove", FourTagFile()); }

TEST(SaveFaults, GrowingSaveOfALinkedFileIsOldNewOrFinishedByTheNextSave) {
    SweepFaults("grow", FourTagFile(), true);
}
