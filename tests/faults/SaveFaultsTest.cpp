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

// APEv2 and ID3v1 tags appended to a file; 0 when both were written.
int AddEndTags(const fs::path& file) {
    TAPEv2Tag ape;
    ape.SetText(u"Title", u"old ape title");
    TID3v1Tag v1;
    v1.Title = u"old v1 title";
    return ape.SaveToFile(file) | v1.SaveToFile(file, false);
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
// A written in-place change whose flush fails says so (4); any other failure
// leaves the old bytes. `name` gives the file's extension.
void SweepFaults(const std::string& operation, const std::vector<std::uint8_t>& oldBytes, bool linked = false,
                 const std::string& name = "song.mp3") {
    TempDir logs;
    TempCopy reference(name, oldBytes);
    const std::string other = "other" + fs::path(name).extension().string();
    if (linked) fs::create_hard_link(reference.Path(), reference.Path().parent_path() / other);
    const TChildRun clean = RunChild(operation, reference.Path(), "count", -1, logs / "calls");
    ASSERT_EQ(clean.Exit, 0);
    ASSERT_EQ(clean.Output, "0\n");
    const auto newBytes = ReadFileBytes(reference.Path());
    ASSERT_NE(newBytes, oldBytes);
    // The audio stays, as an independent decoder sees it.
    const TempCopy old(name, oldBytes);
    ASSERT_EQ(AudioFrameChecksums(reference.Path()), AudioFrameChecksums(old.Path()));
    const std::vector<std::string> calls = ReadLines(logs / "calls");
    ASSERT_FALSE(calls.empty());
    // One replacement: a single rename puts the new file (or the complete
    // new version to copy) in place.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("rename"); }),
              1);
    const std::vector<std::string> names =
        linked ? std::vector<std::string>{other, name} : std::vector<std::string>{name};

    for (long call = 0; call < static_cast<long>(calls.size()); ++call) {
        for (const std::string mode : {"kill-before", "kill-after", "fail"}) {
            SCOPED_TRACE(operation + " " + mode + " at call " + std::to_string(call) + " (" +
                         calls[static_cast<std::size_t>(call)] + ")");
            TempCopy f(name, oldBytes);
            const fs::path folder = f.Path().parent_path();
            if (linked) fs::create_hard_link(f.Path(), folder / other);
            const TChildRun run = RunChild(operation, f.Path(), mode, call);
            const auto bytes = ReadFileBytes(f.Path());
            const bool copyCutShort = linked && HasResumeFile(folder);
            if (mode == "fail" && linked && calls[static_cast<std::size_t>(call)] == "unlink") {
                // The copy is complete; only the version kept for finishing
                // it stays behind, and copying it again changes nothing.
                EXPECT_EQ(run.Output, "0\n");
                EXPECT_EQ(bytes, newBytes);
            } else if (mode == "fail" && run.Output == "4\n") {
                // Written, but not known to be on the disk: only a flush fails so.
                EXPECT_EQ(calls[static_cast<std::size_t>(call)], "fsync");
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
                EXPECT_EQ(ReadFileBytes(folder / other), newBytes);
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

// In place: a failed flush after the write is told apart from a failure.
TEST(SaveFaults, InPlaceSaveOfFourTagsIsOldOrNewAtEveryCall) {
    TempCopy f("song.mp3", FourTagFile());
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
    tags.SetText(u"TITLE", u"old title");
    ASSERT_EQ(tags.SaveToFile(f.Path()), 0);
    SweepFaults("same", ReadFileBytes(f.Path()));
}

// The ID3v2 tag in front and the FLAC comment and picture go in one change.
TEST(SaveFaults, RemovalOfFlacWithID3v2InFrontIsOldOrNewAtEveryCall) {
    TempCopy f("song.flac", ReadFileBytes(FixturePath("flacogg/tagged.flac")));
    TTags v2;
    v2.SetText(u"TITLE", u"id3v2 title");
    ASSERT_EQ(v2.SaveToFile(f.Path(), ttID3v2), 0);
    SweepFaults("remove", ReadFileBytes(f.Path()), false, "song.flac");
}

// WMA's attributes and the APEv2 and ID3v1 tags behind them go in one change.
TEST(SaveFaults, RemovalOfWmaWithTagsBehindIsOldOrNewAtEveryCall) {
    TempCopy f("song.wma", ReadFileBytes(FixturePath("wma/plain.wma")));
    ASSERT_EQ(AddEndTags(f.Path()), 0);
    SweepFaults("remove", ReadFileBytes(f.Path()), false, "song.wma");
}

TEST(SaveFaults, GrowingSaveOfWmaWithTagsBehindIsOldOrNewAtEveryCall) {
    TempCopy f("song.wma", ReadFileBytes(FixturePath("wma/plain.wma")));
    ASSERT_EQ(AddEndTags(f.Path()), 0);
    SweepFaults("grow", ReadFileBytes(f.Path()), false, "song.wma");
}
