// MP3 files through the tag container against independent tools: files
// tagged by mutagen load into the expected items and pictures; after our
// save mutagen reads the expected frames and ffmpeg decodes the same audio.
#include "platform/rtl/Text.h"
#include "taglib/core/MappingHelpers.h"
#include "support/TestSupport.h"
#include "taglib/core/Tags.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Compares whole lines, so "TRCK=3/1" would not be found in "TRCK=3/14".
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The bytes go through a temporary file because md5sum reads from disk. The result is the 32 hex
// digits without a newline, the form in which picture data stands in the APIC lines.
std::string Md5(const std::vector<std::uint8_t>& bytes) {
    TempDir dir;
    WriteFileBytes(dir / "b", bytes);
    return RunCommand("md5sum " + ShellQuote((dir / "b").string()) + " | cut -c1-32").substr(0, 32);
}

// Name alone is not enough for the comments, which differ only in description and language.
// Returns the first item that matches all three exactly, or null. The item still belongs to tags,
// so the pointer must not outlive it.
const TTag* FindItem(const TTags& tags, std::u16string_view name, std::u16string_view description,
                     std::u16string_view language) {
    for (const auto& t : tags.Tags)
        if (t->Name == name && t->Description == description && t->Language == language) return t.get();
    return nullptr;
}

// The parameter is the fixture's path, and each TEST_P below runs once for every path listed at
// the instantiation.
class MutagenFixture : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (!ToolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    }
};

}  // namespace

TEST_P(MutagenFixture, LoadsIntoGenericItemsAndPictures) {
    // The tag version is taken from the file name, so a new fixture needs "24" in its path exactly
    // when its tag is 2.4.
    const bool v24 = std::string(GetParam()).find("24") != std::string::npos;
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(FixturePath(GetParam())), 0);
    ASSERT_TRUE(tags.ID3v2Tag.Loaded);
    EXPECT_EQ(tags.GetText(u"TITLE"), u"Sine Caf\u00e9");
    // 2.3 keeps several values in one text (mutagen joins them with "/").
    EXPECT_EQ(tags.GetText(u"ARTIST"), v24 ? u"First Artist\r\nSecond Artist" : u"First Artist/Second Artist");
    EXPECT_EQ(tags.GetText(u"ALBUM"), u"The Album");
    // Number and total are separate items here, although the file holds them in one frame: the
    // save test finds "TRCK=3/14" and "TPOS=1/2".
    EXPECT_EQ(tags.GetText(u"TRACKNUMBER"), u"3");
    EXPECT_EQ(tags.GetText(u"TOTALTRACKS"), u"12");
    EXPECT_EQ(tags.GetText(u"DISCNUMBER"), u"1");
    EXPECT_EQ(tags.GetText(u"TOTALDISCS"), u"2");
    EXPECT_EQ(tags.GetText(u"GENRE"), u"Rock");
    if (v24) {
        EXPECT_EQ(tags.GetText(u"RECORDINGDATE"), u"2021-05-04");
        // Roles and names alternate, one per line; mutagen shows the same frame as pairs,
        // "producer=Pat|engineer=Eve".
        EXPECT_EQ(tags.GetText(u"TIPL"), u"producer\r\nPat\r\nengineer\r\nEve");
    } else {
        EXPECT_EQ(tags.GetText(u"YEAR"), u"2021");
    }
    EXPECT_EQ(tags.TypeCount(u"COMMENT"), 3);
    const TTag* main = FindItem(tags, u"COMMENT", u"", u"eng");
    const TTag* note = FindItem(tags, u"COMMENT", u"note", u"eng");
    const TTag* german = FindItem(tags, u"COMMENT", u"", u"deu");
    // Stops the test here if a comment is missing, since the lines below dereference all three.
    ASSERT_TRUE(main && note && german);
    EXPECT_EQ(main->Value, u"Main comment");
    EXPECT_EQ(note->Value, u"A note");
    EXPECT_EQ(german->Value, u"Ein Kommentar");
    // The line break inside a text stays a bare \n, unlike the \r\n that separates several values.
    EXPECT_EQ(tags.GetText(u"LYRICS"), u"Line one\nLine two");
    EXPECT_EQ(tags.GetText(u"MOOD2"), u"calm");
    EXPECT_EQ(tags.Tag(u"MOOD2")->ExtTagType, ettTXXX);
    EXPECT_EQ(tags.GetText(u"CATALOG"), u"CAT-001");
    EXPECT_EQ(tags.GetText(u"Shop"), u"http://shop.example/a");
    EXPECT_EQ(tags.Tag(u"Shop")->ExtTagType, ettWXXX);
    EXPECT_EQ(tags.GetText(u"ARTISTURL"), u"http://artist.example/");
    EXPECT_EQ(tags.GetText(u"PLAYCOUNT"), u"42");
    // The item holds the rating alone. The frame also has an address and a counter, which the save
    // test expects back in "POPM=x@example|196|3".
    EXPECT_EQ(tags.GetText(u"RATING"), u"196");

    ASSERT_EQ(tags.CoverArtCount(), 2);
    // Keyed by picture type, so the order of the pictures does not matter. The pointers are
    // borrowed from tags.CoverArts.
    std::map<std::uint32_t, const TCoverArt*> byType;
    for (const auto& c : tags.CoverArts) byType[c->CoverType] = c.get();
    // Checked with count first, because operator[] on a missing key would insert a null pointer
    // that the next lines dereference.
    ASSERT_TRUE(byType.count(3) && byType.count(4));
    EXPECT_EQ(byType[3]->MIMEType, u"image/jpeg");
    EXPECT_EQ(byType[3]->PictureFormat, tpfJPEG);
    EXPECT_EQ(byType[3]->Description, u"front");
    EXPECT_EQ(byType[3]->Stream.Bytes(), ReadFileBytes(FixturePath("mp3/cover.jpg")));
    EXPECT_EQ(byType[4]->PictureFormat, tpfPNG);
    EXPECT_EQ(byType[4]->Stream.Bytes(), ReadFileBytes(FixturePath("mp3/cover.png")));
    EXPECT_EQ(tags.CoverArt(u"Cover art 1") != nullptr, true);
}

TEST_P(MutagenFixture, EditAndSaveReadsBackInMutagenWithTheSameAudio) {
    const bool v24 = std::string(GetParam()).find("24") != std::string::npos;
    TempCopy f(GetParam());
    // Both references have to be taken before the save, which rewrites this copy in place.
    const std::string audioBefore = AudioFrameChecksums(f.Path());
    const auto framesBefore = MutagenID3Frames(f.Path());

    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
    tags.SetText(u"TITLE", u"New \u00dcber Title");
    // Changed through the item itself, because SetText takes only a name and three items are
    // called COMMENT. The cast is needed as FindItem returns a const pointer.
    const_cast<TTag*>(FindItem(tags, u"COMMENT", u"note", u"eng"))->Value = u"Changed note";
    // Only the total is edited; the number 3 has to stay, which gives "TRCK=3/14".
    tags.SetText(u"TOTALTRACKS", u"14");
    tags.SetText(u"NEWITEM", u"fresh");
    tags.SetText(u"MOOD2", u"");  // deleting an item deletes its frame
    ASSERT_EQ(tags.SaveToFile(f.Path()), 0);

    const auto frames = MutagenID3Frames(f.Path());
    EXPECT_EQ(frames.front(), framesBefore.front());  // the version is kept
    EXPECT_TRUE(Has(frames, "TIT2=New \u00dcber Title"));
    EXPECT_TRUE(Has(frames, "COMM:eng:note=Changed note"));
    EXPECT_TRUE(Has(frames, "COMM:eng:=Main comment"));
    EXPECT_TRUE(Has(frames, "COMM:deu:=Ein Kommentar"));
    // The listing prints a line break as backslash and n, so a frame always fills one line.
    EXPECT_TRUE(Has(frames, "USLT:eng:=Line one\\nLine two"));
    EXPECT_TRUE(Has(frames, "TRCK=3/14"));
    EXPECT_TRUE(Has(frames, "TPOS=1/2"));
    EXPECT_TRUE(Has(frames, "TXXX:NEWITEM=fresh"));
    EXPECT_TRUE(Has(frames, "TXXX:CATALOG=CAT-001"));
    EXPECT_TRUE(Has(frames, "WXXX:Shop=http://shop.example/a"));
    EXPECT_TRUE(Has(frames, "WOAR=http://artist.example/"));
    EXPECT_TRUE(Has(frames, "PCNT=42"));
    EXPECT_TRUE(Has(frames, "POPM=x@example|196|3"));
    EXPECT_TRUE(Has(frames, "APIC=image/jpeg|3|front|" + Md5(ReadFileBytes(FixturePath("mp3/cover.jpg")))));
    EXPECT_TRUE(Has(frames, "APIC=image/png|4|back|" + Md5(ReadFileBytes(FixturePath("mp3/cover.png")))));
    for (const auto& line : frames) {
        // rfind with position 0 asks whether the line starts with the text, so this fails if the
        // deleted item still has a frame.
        EXPECT_EQ(line.rfind("TXXX:MOOD2", 0), std::string::npos);
        // A total belongs in TRCK or TPOS; a line like this would mean it was written as a
        // separate user text as well.
        EXPECT_EQ(line.rfind("TXXX:TOTAL", 0), std::string::npos) << line;
    }
    if (v24) {
        EXPECT_TRUE(Has(frames, "TIPL=producer=Pat|engineer=Eve"));
    }
    EXPECT_EQ(AudioFrameChecksums(f.Path()), audioBefore);

    // Loading again gives what was saved.
    TTags again;
    ASSERT_EQ(again.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(again.GetText(u"TOTALTRACKS"), u"14");
    EXPECT_EQ(again.TypeCount(u"COMMENT"), 3);
    // -1 is the answer for a name that is not there.
    EXPECT_EQ(again.Exists(u"MOOD2"), -1);
    EXPECT_EQ(again.CoverArtCount(), 2);
}

TEST_P(MutagenFixture, PicturesSurviveASaveWithoutCoverArts) {
    TempCopy f(GetParam());
    const std::string audioBefore = AudioFrameChecksums(f.Path());
    TTags tags;
    // Has to be set before loading. Saving must then not take the empty picture list for a
    // deletion, so both APIC frames are expected back with unchanged data.
    tags.ParseCoverArts = false;
    ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(tags.CoverArtCount(), 0);
    tags.SetText(u"TITLE", u"Without pictures loaded");
    ASSERT_EQ(tags.SaveToFile(f.Path()), 0);

    const auto frames = MutagenID3Frames(f.Path());
    EXPECT_TRUE(Has(frames, "TIT2=Without pictures loaded"));
    EXPECT_TRUE(Has(frames, "APIC=image/jpeg|3|front|" + Md5(ReadFileBytes(FixturePath("mp3/cover.jpg")))));
    EXPECT_TRUE(Has(frames, "APIC=image/png|4|back|" + Md5(ReadFileBytes(FixturePath("mp3/cover.png")))));
    EXPECT_EQ(AudioFrameChecksums(f.Path()), audioBefore);
}

INSTANTIATE_TEST_SUITE_P(MP3Interop, MutagenFixture, ::testing::Values("mp3/mutagen23.mp3", "mp3/mutagen24.mp3"),
                         [](const auto& info) {
                             // gtest allows no slashes or dots in a test name, so the path cannot
                             // serve; "v23" and "v24" are valid and distinct.
                             return std::string(info.param).find("24") != std::string::npos ? "v24" : "v23";
                         });

// A tag written from scratch reads in mutagen and ffprobe.
TEST(MP3Interop, NewTagReadsInMutagenAndFfprobe) {
    if (!ToolAvailable("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    TempCopy f("mp3/base.mp3");
    const std::string audioBefore = AudioFrameChecksums(f.Path());
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
    AddItem(tags, u"TITLE", u"\u65e5\u672c Title");
    AddItem(tags, u"ARTIST", u"One");
    // A second item of the same name does not replace the first: both end up as values of one
    // frame, "TPE1=One|Two".
    AddItem(tags, u"ARTIST", u"Two");
    AddItem(tags, u"TRACKNUMBER", u"3/12");
    AddItem(tags, u"TOTALTRACKS", u"99");  // a number that holds its total wins
    AddItem(tags, u"COMMENT", u"plain");
    // The language comes before the description here, giving "COMM:fra:other=second". The comment
    // above names neither and is written as "COMM:eng:=plain".
    AddItem(tags, u"COMMENT", u"second", u"fra", u"other");
    AddItem(tags, u"DATE", u"2020-01-02");
    AddItem(tags, u"MOOD", u"quiet");
    TMemoryStream png(ReadFileBytes(FixturePath("mp3/cover.png")));
    TCoverArt* c = tags.AddCoverArt(u"x", png, u"");
    // The pointer is used again after the save, which fills in the format and MIME type of this
    // same object.
    c->CoverType = 3;
    ASSERT_EQ(tags.SaveToFile(f.Path()), 0);
    // The picture learnt its format and MIME type on the way.
    EXPECT_EQ(c->MIMEType, u"image/png");
    EXPECT_EQ(c->PictureFormat, tpfPNG);

    const auto frames = MutagenID3Frames(f.Path());
    EXPECT_TRUE(Has(frames, "TIT2=\u65e5\u672c Title"));
    EXPECT_TRUE(Has(frames, "TPE1=One|Two"));
    EXPECT_TRUE(Has(frames, "TRCK=3/12"));
    EXPECT_TRUE(Has(frames, "COMM:eng:=plain"));
    EXPECT_TRUE(Has(frames, "COMM:fra:other=second"));
    EXPECT_TRUE(Has(frames, "TMOO=quiet"));
    EXPECT_TRUE(Has(frames, "APIC=image/png|3|No description|" + Md5(ReadFileBytes(FixturePath("mp3/cover.png")))));
    // None of the items added above may fall back to a user text frame; MOOD, for one, has to
    // become TMOO.
    for (const auto& line : frames) EXPECT_EQ(line.rfind("TXXX", 0), std::string::npos) << line;
    EXPECT_EQ(AudioFrameChecksums(f.Path()), audioBefore);

    const std::string probe =
        RunCommand("ffprobe -v error -show_entries format_tags=title,track -of default=nw=1 " + ShellQuote(f.Str()));
    EXPECT_NE(probe.find("TAG:title=\u65e5\u672c Title"), std::string::npos) << probe;
    EXPECT_NE(probe.find("TAG:track=3/12"), std::string::npos) << probe;
}
