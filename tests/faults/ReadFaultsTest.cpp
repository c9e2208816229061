// Saves and removals of every format under failing reads: a child process
// runs the operation once for each read it makes, with that read failing
// (EIO). A failed read is never a success: the result is an error, the file
// keeps its old bytes and nothing is left beside it. A load whose read fails
// leaves a container that refuses to save over the file.
#include "taglib/core/Tags.h"

#include "faults/FaultChild.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace testsupport;
using namespace faultchild;
namespace fs = std::filesystem;

namespace {

struct TFormatCase {
    const char* Name;
    const char* Fixture;
};

// Every container, and an MP3 with a tag of each kind in front and behind.
const TFormatCase kFormats[] = {
    {"mp3", ""},
    {"flac", "flacogg/tagged.flac"},
    {"flac_id3v2", "flacogg/id3v2.flac"},
    {"oggflac", "flacogg/oggflac.oga"},
    {"vorbis", "flacogg/vorbis.ogg"},
    {"opus", "flacogg/opus.opus"},
    {"mp4", "mp4/mutagen.m4a"},
    {"wav", "wav/ffmpeg-info.wav"},
    {"aiff", "hosts/aiff.aiff"},
    {"wma", "wma/mutagen.wma"},
};

// The fixture after one save through the container with a title as long as
// the sweeps' new one: every tag then has its full set of items and room, so
// that a save of the same length fits in place.
std::vector<std::uint8_t> Prepared(const TFormatCase& format) {
    std::vector<std::uint8_t> bytes = format.Fixture[0] ? ReadFileBytes(FixturePath(format.Fixture)) : FourTagFile();
    const std::string name = std::string("song") + (format.Fixture[0] ? fs::path(format.Fixture).extension().string() : ".mp3");
    TempCopy f(name, bytes);
    TTags tags;
    EXPECT_EQ(tags.LoadFromFile(f.Path()), 0);
    tags.SetText(u"TITLE", u"old title");
    EXPECT_EQ(tags.SaveToFile(f.Path()), 0);
    return ReadFileBytes(f.Path());
}

struct TSweepLine {
    long Read = 0;
    int Result = 0;
    int Unchanged = 0;
    int Clean = 0;
};

// Runs a sweep in the child; the number of reads, the clean run's result and
// one line per failed read.
std::vector<TSweepLine> RunSweep(const std::string& command, const fs::path& file, long& reads, int& clean) {
    const TChildRun run = RunChild(command, file, "count", -1);
    EXPECT_EQ(run.Exit, 0) << run.Output;
    std::istringstream out(run.Output);
    std::string word;
    out >> word >> reads >> clean;
    EXPECT_EQ(word, "reads");
    std::vector<TSweepLine> lines;
    for (TSweepLine line; out >> line.Read >> line.Result >> line.Unchanged >> line.Clean;) lines.push_back(line);
    EXPECT_EQ(static_cast<long>(lines.size()), reads);
    return lines;
}

class ReadFaults : public ::testing::TestWithParam<TFormatCase> {};

}  // namespace

// Growing (a new file), a save that fits in place, and a removal.
TEST_P(ReadFaults, EveryFailedReadOfASaveOrRemovalIsAnErrorWithTheFileUnchanged) {
    const TFormatCase& format = GetParam();
    const auto oldBytes = Prepared(format);
    for (const std::string operation : {"grow", "same", "remove"}) {
        SCOPED_TRACE(operation);
        TempCopy f(std::string("song") + (format.Fixture[0] ? fs::path(format.Fixture).extension().string() : ".mp3"),
                   oldBytes);
        long reads = 0;
        int clean = -1;
        const auto lines = RunSweep("sweep-reads " + operation, f.Path(), reads, clean);
        EXPECT_EQ(clean, 0);
        EXPECT_GT(reads, 0);
        for (const TSweepLine& line : lines) {
            SCOPED_TRACE("read " + std::to_string(line.Read) + " of " + std::to_string(reads));
            EXPECT_NE(line.Result, 0) << "a failed read was reported as success";
            EXPECT_EQ(line.Unchanged, 1) << "the file changed after a failed read (result " << line.Result << ")";
            EXPECT_EQ(line.Clean, 1) << "a file was left beside the file";
        }
    }
}

// A load that could not read the file gives what it always gave, but its
// container does not write over the file: it holds nothing of its tags.
TEST_P(ReadFaults, EveryFailedReadOfALoadKeepsTheNextSaveOffTheFile) {
    const TFormatCase& format = GetParam();
    TempCopy f(std::string("song") + (format.Fixture[0] ? fs::path(format.Fixture).extension().string() : ".mp3"),
               Prepared(format));
    long reads = 0;
    int clean = -1;
    const auto lines = RunSweep("sweep-load-reads", f.Path(), reads, clean);
    EXPECT_GT(reads, 0);
    for (const TSweepLine& line : lines) {
        SCOPED_TRACE("read " + std::to_string(line.Read) + " of " + std::to_string(reads));
        EXPECT_EQ(line.Result, tagsException);
        EXPECT_EQ(line.Unchanged, 1);
        EXPECT_EQ(line.Clean, 1);
    }
}

// A load that could not open the file gives 0 as it always did, and the save
// over the file refuses with 5.
TEST_P(ReadFaults, AFileTheLoadCouldNotOpenIsNotSavedOver) {
    const TFormatCase& format = GetParam();
    const auto before = Prepared(format);
    TempCopy f(std::string("song") + (format.Fixture[0] ? fs::path(format.Fixture).extension().string() : ".mp3"),
               before);
    // The load's first call that can change a file is its open.
    const TChildRun run = RunChild("load-armed", f.Path(), "fail", 0);
    EXPECT_EQ(run.Output, "0 5\n");
    EXPECT_EQ(ReadFileBytes(f.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(Formats, ReadFaults, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.Name); });
