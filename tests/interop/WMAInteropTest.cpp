// WMA files saved by us, read by mutagen, ffmpeg and exiftool.
#include "taglib/core/Tags.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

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
