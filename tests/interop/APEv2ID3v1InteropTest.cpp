// APEv2 and ID3v1 against mutagen (reading its tags, and it reading ours) and
// ffmpeg (the audio decodes the same after our saves).
#include "taglib/core/Tags.h"
#include "taglib/core/MappingHelpers.h"

#include "platform/rtl/Text.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace testsupport;
using Bytes = std::vector<std::uint8_t>;

namespace {
// Writes two lowercase digits for each byte, high half first, which is the form Python's
// bytes.hex() prints. That lets expected values be compared with the script's output as plain
// strings: byte 0x4A gives digits[4] and digits[10], so "4a".
std::string Hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (const auto c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// mutagen's view of the APEv2 items: key -> "kind:hex of the value".
std::map<std::string, std::string> MutagenAPEv2(const std::filesystem::path& p) {
    // Values are printed as hex so that zero bytes, line breaks or tabs inside them cannot upset
    // the one-line-per-item format read back below.
    const char* script = R"(
import sys, mutagen.apev2 as a
t = a.APEv2(sys.argv[1])
for k, v in t.items():
    kind = {a.TEXT: 'text', a.BINARY: 'binary', a.EXTERNAL: 'external'}[v.kind]
    print(k + '\t' + kind + ':' + bytes(v.value if isinstance(v.value, bytes) else v.value.encode('utf-8')).hex())
)";
    int status = -1;
    const std::string out = RunPython(script, {p.string()}, &status);
    // EXPECT, not ASSERT, because ASSERT can only be used in functions returning void. After a
    // failure the map may lack keys, and the callers' at() then throws.
    EXPECT_EQ(status, 0) << out;
    std::map<std::string, std::string> items;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto tab = line.find('\t');
        // Splits at the first tab and skips lines without one. For example, an item TRACK of
        // "3/12" becomes the key "TRACK" with the value "text:332f3132".
        if (tab != std::string::npos) items[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return items;
}

}  // namespace

// The fixture's track number and total are expected as two items, while the disc stays one text,
// "1/2".
TEST(APEv2ID3v1Interop, MutagenAPEv2LoadsWithTheRightItems) {
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(FixturePath("apev2/ape_mutagen.mp3")), 0);
    EXPECT_EQ(tags.GetText(u"TITLE"), u"Mutagen Title");
    EXPECT_EQ(tags.GetText(u"ARTIST"), u"\u00c4rtist \u65e5\u672c");
    EXPECT_EQ(tags.GetText(u"ALBUM"), u"Mutagen Album");
    EXPECT_EQ(tags.GetText(u"YEAR"), u"2021");
    EXPECT_EQ(tags.GetText(u"TRACKNUMBER"), u"5");
    EXPECT_EQ(tags.GetText(u"TOTALTRACKS"), u"9");
    EXPECT_EQ(tags.GetText(u"DISC"), u"1/2");
    EXPECT_EQ(tags.GetText(u"GENRE"), u"Rock");
    // mutagen keeps several values of one key apart with zero bytes: each is
    // an item, as several comments of one name are.
    EXPECT_EQ(tags.TypeCount(u"COMPOSER"), 2);
    EXPECT_EQ(tags.GetText(u"COMPOSER"), u"First");
    // Exists gives the index of the first COMPOSER, so this also requires the second value to
    // stand directly behind it in Tags.
    EXPECT_EQ(tags.Tags[static_cast<std::size_t>(tags.Exists(u"COMPOSER")) + 1]->Value, u"Second");
    EXPECT_EQ(tags.Exists(u"Related"), -1);  // an external locator

    ASSERT_EQ(tags.CoverArtCount(), 2);
    // Each picture is recognised by its own CoverType, so the check does not depend on the order
    // in which the covers were loaded.
    for (const auto& picture : tags.CoverArts) {
        const bool front = picture->CoverType == 3;
        EXPECT_EQ(picture->CoverType, front ? 3u : 4u);
        EXPECT_EQ(picture->Name, front ? u"Cover Art (Front)" : u"Cover Art (Back)");
        EXPECT_EQ(picture->Description, front ? u"front.jpg" : u"back.png");
        EXPECT_EQ(picture->MIMEType, front ? u"image/jpeg" : u"image/png");
        EXPECT_EQ(picture->Stream.Bytes(), ReadFileBytes(FixturePath(front ? "apev2/cover.jpg" : "apev2/cover.png")));
    }
}

// Several values of one key go back as they came, in one item, when they
// were not touched; one deleted value leaves the others.
TEST(APEv2ID3v1Interop, MultipleValuesSaveBackAsOneItem) {
    TempCopy f("apev2/ape_mutagen.mp3");
    const std::string audio = AudioFrameChecksums(f.Path());
    // The doubled backslash leaves \0 in the Python source, so the text is split at zero bytes
    // into one list element per value. mutagen looks APEv2 keys up without regard to case, so
    // 'Composer' finds the item however it is spelled.
    const std::string composer = "import sys\nfrom mutagen.apev2 import APEv2\nprint(APEv2(sys.argv[1])['Composer'].value.split('\\0'))\n";
    {
        // The edit touches only TITLE. This object is gone before the file is read again, so what
        // follows rests on what the save wrote.
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
        tags.SetText(u"TITLE", u"Other title");
        ASSERT_EQ(tags.SaveToFile(f.Path()), 0);
    }
    EXPECT_EQ(RunMutagen(composer, f.Path()), "['First', 'Second']\n");
    TTags back;
    ASSERT_EQ(back.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(back.TypeCount(u"COMPOSER"), 2);
    // One Delete takes away only the first of the two values. "Second" moves up and "Third" is
    // added behind it, which gives the order expected below.
    ASSERT_TRUE(back.Delete(u"COMPOSER"));
    back.Add(u"COMPOSER")->Value = u"Third";
    ASSERT_EQ(back.SaveToFile(f.Path()), 0);
    EXPECT_EQ(RunMutagen(composer, f.Path()), "['Second', 'Third']\n");
    EXPECT_EQ(AudioFrameChecksums(f.Path()), audio);
}

TEST(APEv2ID3v1Interop, MutagenID3v1Loads) {
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(FixturePath("apev2/id3v1_mutagen.mp3")), 0);
    EXPECT_FALSE(tags.APEv2Tag.Loaded);
    EXPECT_EQ(tags.GetText(u"TITLE"), u"V1 Title");
    EXPECT_EQ(tags.GetText(u"ARTIST"), u"V1 Artist");
    // An ID3v1 text field holds 30 bytes, and this is exactly 30 characters: a longer name is cut
    // there.
    EXPECT_EQ(tags.GetText(u"ALBUM"), u"An Album Name That Is Much Lon");
    EXPECT_EQ(tags.GetText(u"YEAR"), u"2019");
    EXPECT_EQ(tags.GetText(u"TRACKNUMBER"), u"7");
    EXPECT_EQ(tags.GetText(u"GENRE"), u"Jazz");
    // An ID3v1 tag has a fixed size of 128 bytes, and no APEv2 tag adds to it here.
    EXPECT_EQ(tags.Size(), 128);
}

TEST(APEv2ID3v1Interop, MutagenReadsOurTags) {
    if (!ToolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    TempCopy f("apev2/base.mp3");
    const std::string audioBefore = AudioFrameChecksums(f.Path());
    const Bytes jpeg = ReadFileBytes(FixturePath("apev2/cover.jpg"));
    const Bytes png = ReadFileBytes(FixturePath("apev2/cover.png"));

    TTags tags;
    // The std::map lookups below are case-sensitive, so the keys must reach the file spelled as
    // they are added here.
    tags.UpperCaseFieldNamesToWrite = false;
    AddItem(tags, u"Title", u"\u00dcn\u00efcode title \u266b");
    AddItem(tags, u"Artist", u"Someone");
    AddItem(tags, u"Genre", u"Jazz");
    AddItem(tags, u"TRACKNUMBER", u"3");
    AddItem(tags, u"TOTALTRACKS", u"12");
    tags.SetList(u"TIPL", TStringList{u"producer=Ann", u"mixer=Bob"});
    TMemoryStream js(jpeg), ps(png);
    TCoverArt* front = tags.AddCoverArt(u"front", js, u"image/jpeg");
    front->CoverType = 3;
    front->Description = u"front cover";
    TCoverArt* back = tags.AddCoverArt(u"back", ps, u"image/png");
    back->CoverType = 4;
    back->Description = u"";
    // The ID3v1 save comes second and must leave the APEv2 tag just written intact, since both are
    // read back from the same file.
    ASSERT_EQ(tags.SaveAPEv2Tag(f.Path(), nullptr), 0);
    ASSERT_EQ(tags.SaveID3v1Tag(f.Path(), nullptr), 0);

    const auto items = MutagenAPEv2(f.Path());
    // Eight things were added but seven items are expected, because TRACKNUMBER and TOTALTRACKS
    // are joined into one TRACK item, "3/12".
    EXPECT_EQ(items.size(), 7u);
    EXPECT_EQ(items.at("Title"), "text:" + Hex(BytesOf(U8(u"\u00dcn\u00efcode title \u266b"))));
    EXPECT_EQ(items.at("Artist"), "text:" + Hex(BytesOf("Someone")));
    EXPECT_EQ(items.at("TRACK"), "text:" + Hex(BytesOf("3/12")));
    // Each "name=value" entry of the list is written as two lines, name and value, each closed by
    // CR LF. The load at the end expects the pairs joined with "=" again.
    EXPECT_EQ(items.at("TIPL"), "text:" + Hex(BytesOf("producer\r\nAnn\r\nmixer\r\nBob\r\n")));
    // A cover item holds the description, one zero byte, then the image bytes.
    Bytes frontValue = BytesOf("front cover");
    frontValue.push_back(0);
    frontValue.insert(frontValue.end(), jpeg.begin(), jpeg.end());
    EXPECT_EQ(items.at("Cover Art (Front)"), "binary:" + Hex(frontValue));
    // Braces make this a vector of one zero byte, not an empty one: the separator is there even
    // when the description is empty.
    Bytes backValue{0};
    backValue.insert(backValue.end(), png.begin(), png.end());
    EXPECT_EQ(items.at("Cover Art (Back)"), "binary:" + Hex(backValue));

    // Without an ID3v2 tag in the file, mutagen's ID3 class falls back to the ID3v1 tag and
    // presents its fields as ID3v2 frames.
    const char* v1 = R"(
import sys, mutagen.id3 as id3
t = id3.ID3(sys.argv[1])
for k in ('TIT2', 'TPE1', 'TRCK', 'TCON'):
    print(k + '=' + str(t[k]))
)";
    int status = -1;
    const std::string out = RunPython(v1, {f.Str()}, &status);
    EXPECT_EQ(status, 0) << out;
    // The music note has no Latin-1 character and becomes "?", while the accented letters survive.
    // ID3v1 has room for a track number but not for a total, hence "3" and not "3/12".
    EXPECT_EQ(out, U8(u"TIT2=\u00dcn\u00efcode title ?\nTPE1=Someone\nTRCK=3\nTCON=Jazz\n"));

    EXPECT_EQ(AudioFrameChecksums(f.Path()), audioBefore);

    // And back: what mutagen sees is what we load.
    TTags again;
    ASSERT_EQ(again.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(again.GetText(u"TITLE"), u"\u00dcn\u00efcode title \u266b");
    EXPECT_EQ(again.GetText(u"TIPL"), u"producer=Ann\r\nmixer=Bob\r\n");
    EXPECT_EQ(again.CoverArtCount(), 2);
}

TEST(APEv2ID3v1Interop, AudioDecodesTheSameAfterOurSaves) {
    if (!ToolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    TempCopy f("apev2/ape_mutagen.mp3");
    const std::string before = AudioFrameChecksums(f.Path());
    // Every later check compares with this string, and two empty strings would compare equal.
    ASSERT_FALSE(before.empty());

    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
    tags.SetText(u"COMMENT", std::u16string(2000, u'x'));
    ASSERT_EQ(tags.SaveAPEv2Tag(f.Path(), nullptr), 0);
    EXPECT_EQ(AudioFrameChecksums(f.Path()), before) << "larger";
    ASSERT_EQ(tags.SaveID3v1Tag(f.Path(), nullptr), 0);
    EXPECT_EQ(AudioFrameChecksums(f.Path()), before) << "ID3v1 added";
    // Each of the 2000 letters is one UTF-8 byte and so two hex digits: 4000, plus the 5
    // characters of "text:".
    EXPECT_EQ(MutagenAPEv2(f.Path()).at("COMMENT").size(), std::string("text:").size() + 4000);

    // Now the tag must shrink while an ID3v1 tag stands behind it at the end of the file.
    tags.DeleteAllCoverArts();
    tags.Clear(u"COMMENT");
    ASSERT_EQ(tags.SaveAPEv2Tag(f.Path(), nullptr), 0);
    EXPECT_EQ(AudioFrameChecksums(f.Path()), before) << "smaller";

    ASSERT_EQ(RemoveAPEv2FromFile(f.Path(), false), 0);
    EXPECT_EQ(AudioFrameChecksums(f.Path()), before) << "APEv2 removed";
    ASSERT_EQ(RemoveID3v1FromFile(f.Path(), false), 0);
    // Compares whole files, not only audio: once both tags are removed, no byte of either may be
    // left behind.
    EXPECT_EQ(ReadFileBytes(f.Path()), ReadFileBytes(FixturePath("apev2/base.mp3")));
}

TEST(APEv2ID3v1Interop, AudioPacketsStayWithALyricsBlock) {
    if (!ToolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    TempCopy f("apev2/layered.mp3");
    const std::string before = AudioFrameChecksums(f.Path());
    ASSERT_FALSE(before.empty());
    // ffmpeg knows no Lyrics3 v2 block, so it may take tag bytes behind the
    // audio for one more packet; the audio's packets must stay as they were.
    auto audioPacketsKept = [&] { return AudioFrameChecksums(f.Path()).rfind(before, 0) == 0; };

    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
    tags.SetText(u"COMMENT", std::u16string(2000, u'x'));
    // The lyrics are set on the ID3v1 tag itself, not as an item of the container, so SaveID3v1Tag
    // has to write them.
    tags.ID3v1Tag.SetLyrics(u"new lyrics");
    ASSERT_EQ(tags.SaveAPEv2Tag(f.Path(), nullptr), 0);
    ASSERT_EQ(tags.SaveID3v1Tag(f.Path(), nullptr), 0);
    // The lambda reads the file anew at each call and passes when the earlier listing is a prefix
    // of the new one.
    EXPECT_TRUE(audioPacketsKept());
    EXPECT_EQ(MutagenAPEv2(f.Path()).at("COMMENT").size(), std::string("text:").size() + 4000);

    ASSERT_EQ(RemoveAPEv2FromFile(f.Path(), false), 0);
    EXPECT_TRUE(audioPacketsKept());
    ASSERT_EQ(RemoveID3v1FromFile(f.Path(), false), 0);
    // Full equality is possible again because removing the ID3v1 tag is expected to take the
    // lyrics block along, as the byte comparison with the bare file confirms.
    EXPECT_EQ(AudioFrameChecksums(f.Path()), before);
    EXPECT_EQ(ReadFileBytes(f.Path()), ReadFileBytes(FixturePath("apev2/base.mp3")));
}
