// WMA files saved by us, read by mutagen, ffmpeg and exiftool.
#include "taglib/core/Tags.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace testsupport;

namespace {

const char* kMutagenDump = R"PY(
import sys, mutagen
f = mutagen.File(sys.argv[1])
for key in sorted(f.tags.keys()):
    for v in f.tags[key]:
        if key == "WM/Picture":
            print(key, "binary", len(v.value))
        else:
            print(key, type(v).__name__, v.value if not isinstance(v.value, bytes) else v.value.hex())
)PY";

}  // namespace

TEST(WMAInterop, OurSavesReadBackInOtherToolsWithTheSameAudio) {
    if (!ToolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    TempCopy file("wma/mutagen.wma");
    const std::string audioBefore = AudioFrameChecksums(file.Path());
    {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(file.Path()), tagsSuccess);
        tags.SetText(u"TITLE", u"Neuer Titel ü");
        tags.SetText(u"GENRE", u"Jazz");
        tags.SetText(u"RATING", u"99");
        // A second large picture makes the header grow past its padding.
        std::vector<std::uint8_t> png(90000, 0x55);
        const std::uint8_t sig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        std::copy(std::begin(sig), std::end(sig), png.begin());
        TMemoryStream picture(png);
        TCoverArt* art = tags.AddCoverArt(u"extra", picture, u"image/png");
        ASSERT_NE(art, nullptr);
        art->CoverType = 6;
        ASSERT_EQ(tags.SaveToFile(file.Path()), tagsSuccess);
    }
    EXPECT_EQ(AudioFrameChecksums(file.Path()), audioBefore);

    const std::string dump = RunMutagen(kMutagenDump, file.Path());
    int status = 0;
    EXPECT_NE(dump.find("Title ASFUnicodeAttribute Neuer Titel ü"), std::string::npos) << dump;
    EXPECT_NE(dump.find("WM/Genre ASFUnicodeAttribute Jazz"), std::string::npos) << dump;
    EXPECT_NE(dump.find("WM/SharedUserRating ASFDWordAttribute 99"), std::string::npos) << dump;
    EXPECT_NE(dump.find("WM/Playcount ASFQWordAttribute 1234567890123"), std::string::npos) << dump;
    EXPECT_NE(dump.find("WM/BeatsPerMinute ASFWordAttribute 120"), std::string::npos) << dump;
    EXPECT_NE(dump.find("IsVBRFlag ASFBoolAttribute True"), std::string::npos) << dump;
    EXPECT_NE(dump.find("WM/Picture binary 900"), std::string::npos) << dump;
    EXPECT_NE(dump.find("WM/MediaClassPrimaryID ASFGUIDAttribute 000102030405060708090a0b0c0d0e0f"), std::string::npos) << dump;
    EXPECT_NE(dump.find("WM/Picture binary 70043"), std::string::npos) << dump;

    const std::string probe = RunCommand("ffprobe -v error -show_entries format_tags -of default=nw=1 " +
                                         ShellQuote(file.Str()), &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(probe.find("title=Neuer Titel ü"), std::string::npos) << probe;
    if (ToolAvailable("exiftool")) {
        const std::string exif = RunCommand("exiftool -s -Title -Genre " + ShellQuote(file.Str()), &status);
        EXPECT_NE(exif.find("Neuer Titel ü"), std::string::npos) << exif;
        EXPECT_NE(exif.find("Jazz"), std::string::npos) << exif;
    }
}

namespace {

// Every stored attribute as mutagen lists it: name, type and value (bytes in
// hex), in mutagen's order.
const char* kMutagenRaw = R"PY(
import sys
from mutagen.asf import ASF
f = ASF(sys.argv[1])
for key, values in f.tags.as_dict().items():
    for v in values:
        value = v.value.hex() if isinstance(v.value, bytes) else v.value
        print("%s|%s|%s" % (key, type(v).__name__, value))
)PY";

std::vector<std::string> MutagenRawLines(const std::filesystem::path& p) {
    std::vector<std::string> lines;
    std::istringstream in(RunMutagen(kMutagenRaw, p));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Probe(const std::filesystem::path& p, const std::string& entries) {
    return RunCommand("ffprobe -v error -show_entries " + entries + " -of default=nw=1:nk=1 " + ShellQuote(p.string()));
}

}  // namespace

// Attributes of other writers keep their types, bytes and order through a
// title save: mutagen's DWORD track numbers, byte array, three artists and
// two pictures, and ffmpeg's title, which it stores twice ("Title" and
// "title"): both are edited, so every reader shows the new one.
TEST(WMAInterop, AttributesKeepTheirTypesBytesAndOrderThroughASave) {
    if (!ToolAvailable("ffprobe") || !ToolAvailable("exiftool")) GTEST_SKIP() << "ffprobe or exiftool missing";
    TempCopy file("wma/values.wma");
    const std::string audio = AudioFrameChecksums(file.Path());
    auto withoutTitles = [](std::vector<std::string> lines) {
        std::erase_if(lines, [](const std::string& l) { return l.rfind("Title|", 0) == 0 || l.rfind("title|", 0) == 0; });
        return lines;
    };
    const auto before = MutagenRawLines(file.Path());
    {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(file.Path()), tagsSuccess);
        // One title, one track number, the artists in their order.
        EXPECT_EQ(tags.TypeCount(u"TITLE"), 1);
        EXPECT_EQ(tags.TypeCount(u"TRACKNUMBER"), 1);
        EXPECT_EQ(tags.GetText(u"TRACKNUMBER"), u"5");
        TStringList artists;
        tags.GetMultipleList(u"ARTIST", artists);
        EXPECT_EQ(artists.Items(), (std::vector<std::u16string>{u"Artist A", u"Artist B", u"Artist C"}));
        ASSERT_EQ(tags.CoverArtCount(), 2);
        EXPECT_EQ(tags.CoverArts[0]->Description, u"front");
        EXPECT_EQ(tags.CoverArts[1]->Description, u"back");
        tags.SetText(u"TITLE", u"New Title");
        ASSERT_EQ(tags.SaveToFile(file.Path()), tagsSuccess);
    }
    EXPECT_EQ(AudioFrameChecksums(file.Path()), audio);
    const auto after = MutagenRawLines(file.Path());
    EXPECT_EQ(withoutTitles(after), withoutTitles(before)) << ::testing::PrintToString(after);
    EXPECT_NE(std::find(after.begin(), after.end(), "Title|ASFUnicodeAttribute|New Title"), after.end());
    EXPECT_NE(std::find(after.begin(), after.end(), "title|ASFUnicodeAttribute|New Title"), after.end());
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const std::string& l) { return l.rfind("Title|", 0) == 0; }), 1);
    EXPECT_EQ(Probe(file.Path(), "format_tags=title"), "New Title\n");
    const std::string exif = RunCommand("exiftool -s -s -s -Title " + ShellQuote(file.Str()));
    EXPECT_EQ(exif, "New Title\n");

    ASSERT_EQ(RemoveTagFromFile(file.Path(), ttWMA), tagsSuccess);
    EXPECT_EQ(AudioFrameChecksums(file.Path()), audio);
}

// Deleting an item removes every attribute it loads from, so the save and
// the next load do not bring it back.
TEST(WMAInterop, DeletedTrackNumberStaysDeleted) {
    if (!ToolAvailable("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    TempCopy file("wma/values.wma");
    const std::string audio = AudioFrameChecksums(file.Path());
    {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(file.Path()), tagsSuccess);
        ASSERT_TRUE(tags.Delete(u"TRACKNUMBER"));
        ASSERT_EQ(tags.SaveToFile(file.Path()), tagsSuccess);
    }
    EXPECT_EQ(AudioFrameChecksums(file.Path()), audio);
    TTags back;
    ASSERT_EQ(back.LoadFromFile(file.Path()), tagsSuccess);
    EXPECT_EQ(back.Exists(u"TRACKNUMBER"), -1);
    for (const auto& line : MutagenRawLines(file.Path())) EXPECT_EQ(line.rfind("WM/Track", 0), std::string::npos) << line;
}

// The bit rate is the audio's own average, as ffprobe and mutagen report it,
// also where the Stream Bitrate Properties object states a peak far above
// it (577 kbit/s beside 32, as VBR WMA 9 Pro files have it).
TEST(WMAInterop, BitRateIsTheStreamsAverage) {
    if (!ToolAvailable("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    for (const char* name : {"wma/plain.wma", "wma/stream-bitrate.wma", "wma/values.wma"}) {
        SCOPED_TRACE(name);
        const auto p = FixturePath(name);
        const double peer = std::stod(Probe(p, "stream=bit_rate -select_streams a:0")) / 1000.0;
        const std::string mutagen = RunMutagen("import sys, mutagen\nprint(mutagen.File(sys.argv[1]).info.bitrate)\n", p);
        EXPECT_NEAR(std::stod(mutagen) / 1000.0, peer, peer / 100);
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(p), tagsSuccess);
        EXPECT_NEAR(tags.SourceAudioAttributes->BitRate(), peer, peer / 100);
    }
}

// A WM/Picture whose bytes do not hold a picture (its size runs past the
// attribute) shows no cover: kept, it would be an empty cover in the editor and
// an empty picture attribute after the next save. The good picture stays.
TEST(WMAInterop, UnreadablePictureIsNeitherShownNorWrittenBackEmpty) {
    TempCopy file("wma/mutagen.wma");
    RunPython("import sys, struct\n"
              "from mutagen.asf import ASF, ASFByteArrayAttribute\n"
              "f = ASF(sys.argv[1])\n"
              "bad = bytes([3]) + struct.pack('<I', 100000) + 'image/jpeg\\0'.encode('utf-16-le')"
              " + '\\0'.encode('utf-16-le') + b'\\xff\\xd8\\xff\\xe0' * 4\n"
              "f.tags['WM/Picture'] = list(f.tags['WM/Picture']) + [ASFByteArrayAttribute(bad)]\n"
              "f.save()\n",
              {file.Path().string()});
    const std::string before = RunMutagen(kMutagenDump, file.Path());
    ASSERT_NE(before.find("WM/Picture binary 45"), std::string::npos) << before;
    const std::string audio = AudioFrameChecksums(file.Path());
    {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(file.Path()), tagsSuccess);
        // The fixture's two good pictures, and nothing for the damaged one.
        ASSERT_EQ(tags.CoverArtCount(), 2);
        for (int i = 0; i < tags.CoverArtCount(); ++i) EXPECT_GT(tags.CoverArts[i]->Stream.Size(), 0);
        tags.SetText(u"TITLE", u"After a damaged picture");
        ASSERT_EQ(tags.SaveToFile(file.Path()), tagsSuccess);
    }
    const std::string after = RunMutagen(kMutagenDump, file.Path());
    EXPECT_NE(after.find("Title ASFUnicodeAttribute After a damaged picture"), std::string::npos) << after;
    EXPECT_NE(after.find("WM/Picture binary 245"), std::string::npos) << after;
    EXPECT_NE(after.find("WM/Picture binary 70043"), std::string::npos) << after;
    // No picture attribute came back without its picture.
    std::istringstream lines(after);
    int pictures = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("WM/Picture binary ", 0) == 0) ++pictures;
    EXPECT_EQ(pictures, 2) << after;
    EXPECT_EQ(AudioFrameChecksums(file.Path()), audio);
}
