// A save of several formats as one change of the file: in place when every
// tag fits, otherwise one new file that keeps the file's links and owner;
// a file the process may not write is refused on both paths.
#include "taglib/core/Tags.h"

#include "platform/rtl/FileUtils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

ino_t InodeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_ino;
}

// TIT2 and the APEv2 Title as an independent reader sees them.
std::string MutagenTitles(const fs::path& p) {
    return RunPython(R"PY(
import sys
from mutagen.id3 import ID3
from mutagen.apev2 import APEv2
print(ID3(sys.argv[1])["TIT2"].text[0])
print(APEv2(sys.argv[1])["Title"])
)PY",
                     {p.string()});
}

// The audio behind the tags, with every tag removed from a copy.
std::vector<std::uint8_t> AudioOf(const fs::path& p) {
    TempCopy copy("audio.mp3", ReadFileBytes(p));
    EXPECT_EQ(RemoveTagFromFile(copy.Path(), ttAutomatic), 0);
    return ReadFileBytes(copy.Path());
}

// base.mp3 with ID3v2 (4 KiB of padding), APEv2 and ID3v1 written by us.
void AddThreeTags(const fs::path& p) {
    TTags tags;
    tags.SetText(u"TITLE", u"old title");
    ASSERT_EQ(tags.SaveToFile(p, ttID3v2), 0);
    ASSERT_EQ(tags.SaveToFile(p, ttAPEv2), 0);
    ASSERT_EQ(tags.SaveToFile(p, ttID3v1), 0);
}

int SaveTitle(const fs::path& p, std::u16string_view title, TTagType tagType = ttAutomatic) {
    TTags tags;
    if (tags.LoadFromFile(p) != 0) return -1;
    tags.SetText(u"TITLE", title);
    return tags.SaveToFile(p, tagType);
}

}  // namespace

TEST(SaveTransaction, TagsThatFitAreWrittenInPlace) {
    TempCopy f("mp3/base.mp3");
    AddThreeTags(f.Path());
    // The first save through the container gives every tag its full set of
    // items; a title of the same length then fits every tag's room.
    ASSERT_EQ(SaveTitle(f.Path(), u"old title"), 0);
    const ino_t inode = InodeOf(f.Path());
    const auto size = fs::file_size(f.Path());
    ASSERT_EQ(SaveTitle(f.Path(), u"new title"), 0);
    EXPECT_EQ(InodeOf(f.Path()), inode);
    EXPECT_EQ(fs::file_size(f.Path()), size);
    EXPECT_EQ(MutagenTitles(f.Path()), "new title\nnew title\n");
}

TEST(SaveTransaction, GrowingSaveKeepsLinksAndReachesEveryName) {
    TempDir dir;
    fs::create_directory(dir / "music");
    const fs::path song = dir / "music" / "song.mp3";
    WriteFileBytes(song, ReadFileBytes(FixturePath("mp3/base.mp3")));
    AddThreeTags(song);
    const auto audio = AudioOf(song);
    fs::create_hard_link(song, dir / "music" / "second-name.mp3");
    fs::create_symlink("music/song.mp3", dir / "link.mp3");
    const ino_t inode = InodeOf(song);

    const std::u16string title(6000, u'x');
    ASSERT_EQ(SaveTitle(dir / "link.mp3", title), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.mp3"));
    EXPECT_EQ(InodeOf(song), inode);
    EXPECT_EQ(ReadFileBytes(dir / "music" / "second-name.mp3"), ReadFileBytes(song));
    EXPECT_EQ(MutagenTitles(song), std::string(6000, 'x') + "\n" + std::string(6000, 'x') + "\n");
    EXPECT_EQ(AudioOf(song), audio);
    EXPECT_EQ(ListFolder(dir / "music"), (std::vector<std::string>{"second-name.mp3", "song.mp3"}));
}

// A user who may write the folder but not the file: refused with the
// read-only result on the in-place path and on the rewrite path alike.
TEST(SaveTransaction, FileTheProcessMayNotWriteIsRefusedOnBothPaths) {
    TempDir dir(TempDir::EveryUser);
    const fs::path song = dir / "song.mp3";
    WriteFileBytes(song, ReadFileBytes(FixturePath("mp3/base.mp3")));
    AddThreeTags(song);
    const auto before = ReadFileBytes(song);

    const TCheckRun run = RunWithoutWriteAccess(song, [&] {
        int wrong = 0;
        // ID3v2 alone: fits its padding, then outgrows it.
        if (SaveTitle(song, u"fits", ttID3v2) != tagsNoExclusiveAccess) wrong |= 1;
        if (SaveTitle(song, std::u16string(6000, u'x'), ttID3v2) != tagsNoExclusiveAccess) wrong |= 2;
        TID3v2Tag v2;
        if (v2.LoadFromFile(song) != 0) wrong |= 4;
        v2.SetText(u"TIT2", u"fits", teUTF8);
        if (v2.SaveToFile(song) != id3v2ReadOnly) wrong |= 8;
        v2.SetText(u"TIT2", std::u16string(6000, u'x'), teUTF8);
        if (v2.SaveToFile(song) != id3v2ReadOnly) wrong |= 16;
        if (RemoveID3v2FromFile(song, false) != id3v2ReadOnly) wrong |= 32;
        // APEv2 and ID3v1 refuse with their own read-only numbers.
        TAPEv2Tag ape;
        ape.SetText(u"Title", std::u16string(3000, u'y'));
        if (ape.SaveToFile(song) != 10) wrong |= 64;
        TID3v1Tag v1;
        v1.Title = u"new";
        if (v1.SaveToFile(song, false) != 6) wrong |= 128;
        return wrong;
    });
    if (!run.SkipReason.empty()) GTEST_SKIP() << run.SkipReason;
    EXPECT_EQ(run.Failures, 0) << "bit mask of the refusals that went wrong";
    EXPECT_EQ(ReadFileBytes(song), before);
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"song.mp3"});
}

// A failing format of the loaded file ends the save: the content's format is
// not tried next.
TEST(SaveTransaction, FailureOfTheLoadedFormatIsNotFollowedByAnother) {
    TempCopy f("mp3/base.mp3");
    TAPEv2Tag ape;
    ape.SetText(u"Title", u"old");
    ASSERT_EQ(ape.SaveToFile(f.Path()), 0);
    const auto before = ReadFileBytes(f.Path());
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
    tags.SetText(u"TITLE", u"new");
    ASSERT_TRUE(SetFileReadOnly(f.Path(), true));
    EXPECT_EQ(tags.SaveToFile(f.Path()), tagsNoExclusiveAccess);
    EXPECT_EQ(ReadFileBytes(f.Path()), before);
}

// A save or removal waits while another writer holds the file's lock; one
// that waits longer than FileLockWait gives up with 14 and writes nothing.
TEST(SaveTransaction, AWriterWaitsForTheFilesLockAndGivesUpAfterTheWait) {
    TempCopy f("mp3/base.mp3");
    AddThreeTags(f.Path());
    const auto before = ReadFileBytes(f.Path());
    const auto oldWait = FileLockWait;
    auto held = OpenFileLocked(f.Path());
    FileLockWait = std::chrono::milliseconds(20);
    EXPECT_EQ(SaveTitle(f.Path(), u"new title"), tagsNoExclusiveAccess);
    EXPECT_EQ(RemoveTagFromFile(f.Path(), ttAutomatic), tagsNoExclusiveAccess);
    EXPECT_EQ(ReadFileBytes(f.Path()), before);

    FileLockWait = std::chrono::seconds(10);
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        held.reset();
    });
    EXPECT_EQ(SaveTitle(f.Path(), u"new title"), 0);
    other.join();
    FileLockWait = oldWait;
    EXPECT_EQ(MutagenTitles(f.Path()), "new title\nnew title\n");
}

// A file whose owner write bit is clear is refused with 14 by the save and
// the removal of every format, and keeps its bytes.
TEST(SaveTransaction, ReadOnlyFileGivesTheReadOnlyResultForEveryFormat) {
    for (const char* fixture : {"mp3/base.mp3", "flacogg/tagged.flac", "flacogg/vorbis.ogg", "flacogg/opus.opus",
                                "mp4/mutagen.m4a", "wav/ffmpeg-info.wav", "hosts/aiff.aiff", "wma/mutagen.wma",
                                "apev2/layered.mp3"}) {
        SCOPED_TRACE(fixture);
        TempCopy f(fixture);
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
        tags.SetText(u"TITLE", u"changed");
        const auto before = ReadFileBytes(f.Path());
        ASSERT_TRUE(SetFileReadOnly(f.Path(), true));
        EXPECT_EQ(tags.SaveToFile(f.Path()), tagsNoExclusiveAccess);
        EXPECT_EQ(RemoveTagFromFile(f.Path(), ttAutomatic), tagsNoExclusiveAccess);
        EXPECT_EQ(ReadFileBytes(f.Path()), before);
    }
}

// A file that holds nothing but an ID3v2 tag is emptied, and that is a
// success: nothing is left for the other formats to find.
TEST(SaveTransaction, RemovalOfAFileThatIsOnlyAnID3v2TagSucceeds) {
    TempDir dir;
    const fs::path tagOnly = dir / "tag.mp3";
    WriteFileBytes(tagOnly, {});
    TTags tags;
    tags.SetText(u"TITLE", u"only a tag");
    ASSERT_EQ(tags.SaveToFile(tagOnly, ttID3v2), 0);
    ASSERT_GT(fs::file_size(tagOnly), 0u);
    EXPECT_EQ(RemoveTagFromFile(tagOnly, ttAutomatic), 0);
    EXPECT_EQ(fs::file_size(tagOnly), 0u);
    EXPECT_EQ(RemoveTagFromFile(tagOnly, ttAutomatic), 0);
}

// A removal says what it did: a file whose tag the codec of its kind finds
// damaged is refused with the code its save gives, and keeps its bytes. A
// FLAC file whose blocks do not fit it gives 8 (damaged) for both.
TEST(SaveTransaction, DamagedFileIsRefusedByTheRemovalAsByTheSave) {
    struct TCase {
        const char* Name;
        const char* Fixture;
        std::size_t At;
        std::vector<std::uint8_t> Bytes;
        int Expected;  // 0: any refusal, the same for both
    };
    const TCase cases[] = {
        // The SEEKTABLE block's length runs past the end of the file.
        {"flac block beyond the file", "flacogg/tagged.flac", 0x2B, {0xFF, 0xFF, 0xF0}, tagsBadStructure},
        // The LIST chunk's size runs past the end of the file.
        {"wav chunk beyond the file", "wav/ffmpeg-info.wav", 0x28, {0xF0, 0xFF, 0xFF, 0x7F}, 0},
        // The media data's size runs past the end of the file.
        {"mp4 atom beyond the file", "mp4/mutagen.m4a", 0x24, {0x7F, 0xFF, 0xFF, 0xF0}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto bytes = ReadFileBytes(FixturePath(c.Fixture));
        std::copy(c.Bytes.begin(), c.Bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.At));
        TempCopy f(std::string("damaged") + fs::path(c.Fixture).extension().string(), bytes);
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
        tags.SetText(u"TITLE", u"changed");
        const int saved = tags.SaveToFile(f.Path());
        const int removed = RemoveTagFromFile(f.Path(), ttAutomatic);
        EXPECT_NE(saved, 0);
        EXPECT_EQ(removed, saved);
        if (c.Expected != 0) {
            EXPECT_EQ(removed, c.Expected);
        }
        EXPECT_EQ(ReadFileBytes(f.Path()), bytes);
    }
}

// A file whose name is as long as a name may be is saved through a new file
// as any other (its temporary name stays within the limit).
TEST(SaveTransaction, FileWithTheLongestNameIsRewritten) {
    TempDir dir;
    const fs::path song = dir / (std::string(251, 'n') + ".mp3");
    WriteFileBytes(song, ReadFileBytes(FixturePath("mp3/base.mp3")));
    AddThreeTags(song);
    ASSERT_EQ(SaveTitle(song, std::u16string(6000, u'x')), 0);
    EXPECT_EQ(MutagenTitles(song), std::string(6000, 'x') + "\n" + std::string(6000, 'x') + "\n");
    EXPECT_EQ(RemoveTagFromFile(song, ttAutomatic), 0);
    EXPECT_EQ(ReadFileBytes(song), ReadFileBytes(FixturePath("mp3/base.mp3")));
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{song.filename().string()});
}
