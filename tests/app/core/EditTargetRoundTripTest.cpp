// Edits through the tag service reach the frame the shown value came from:
// comments and lyrics whose language bytes are 00 00 00 or "XXX", and a year
// shown from another date frame, checked with mutagen.
#include "app/core/AppPaths.h"
#include "app/core/TagService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// One sorted line per frame as mutagen reads it (language bytes in hex).
std::vector<std::string> MutagenFrames(const fs::path& file) {
    int status = 0;
    // translate=False keeps the frames as the file stores them. By default mutagen converts older
    // tags to ID3v2.4, and the TYER frame expected from the v2.3 file would appear as TDRC. The
    // lines are sorted so that the order of frames in the file does not matter.
    const std::string out = RunPython(
        "import sys\n"
        "from mutagen.id3 import ID3\n"
        "t = ID3(sys.argv[1], translate=False)\n"
        "lines = []\n"
        "for f in t.values():\n"
        "    if f.FrameID in ('COMM', 'USLT'):\n"
        "        text = f.text if f.FrameID == 'USLT' else '|'.join(f.text)\n"
        "        lines.append('%s:%s:%s=%s' % (f.FrameID, f.lang.encode('latin-1').hex(), f.desc, text))\n"
        "    else:\n"
        "        lines.append('%s=%s' % (f.FrameID, '|'.join(str(x) for x in f.text)))\n"
        "print('\\n'.join(sorted(lines)))\n",
        {file.string()}, &status);
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one. Load uses EXPECT for the same reason.
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The packets are copied without decoding and hashed one by one. Only the audio streams are
// mapped, so the result depends on the sound data and not on tags or embedded pictures.
std::string AudioChecksum(const fs::path& file) {
    return RunCommand("ffmpeg -v error -i " + ShellQuote(file.string()) + " -map 0:a -c copy -f framemd5 -");
}

TAudioTag Load(TTagService& service, const fs::path& file) {
    TAudioTag tag;
    EXPECT_TRUE(service.LoadTag(FromPath(file), tag)) << service.GetLastError().toStdString();
    return tag;
}

// A failed ASSERT leaves only this helper; the calling test goes on and its later checks fail too.
void Save(TTagService& service, const TAudioTag& tag) {
    ASSERT_TRUE(service.SaveTag(tag)) << service.GetLastError().toStdString();
}

// LanguageHex is written the way MutagenFrames prints it, so the tests can paste it into the
// expected lines.
struct TLanguageCase {
    const char* File;
    const char* LanguageHex;
};

class OddCommentLanguage : public ::testing::TestWithParam<TLanguageCase> {};

}  // namespace

// Each file holds two comments, and the one with the odd language bytes is shown. An edit has to
// land in that frame with its language kept, and clearing has to remove that frame alone. Saving
// under some default language would leave the old text behind and add a second frame.
TEST_P(OddCommentLanguage, EditReplacesAndClearDeletesThatFrame) {
    TempCopy f(GetParam().File);
    const std::string audio = AudioChecksum(f.Path());
    const std::string lang = GetParam().LanguageHex;
    TTagService service;

    TAudioTag tag = Load(service, f.Path());
    ASSERT_EQ(tag.Comment, u"Old comment");
    ASSERT_EQ(tag.Lyrics, u"Old lyrics");
    tag.Comment = QStringLiteral("New comment");
    tag.Lyrics = QStringLiteral("New lyrics");
    Save(service, tag);
    // The expected lines have to be in sorted order. Both tested languages, 000000 and 585858,
    // come before 646575; a language that sorts later would need another order here.
    EXPECT_EQ(MutagenFrames(f.Path()), (std::vector<std::string>{
                                           "COMM:" + lang + ":=New comment",
                                           "COMM:646575:=Alter Kommentar",
                                           "TIT2=Comment Test",
                                           "USLT:" + lang + ":=New lyrics",
                                       }));
    // Read again from the file, so the check sees what was stored and not the record in memory.
    tag = Load(service, f.Path());
    EXPECT_EQ(tag.Comment, u"New comment");
    EXPECT_EQ(tag.Lyrics, u"New lyrics");

    tag.Comment.clear();
    tag.Lyrics.clear();
    Save(service, tag);
    // The other comment stays, and now shows.
    EXPECT_EQ(MutagenFrames(f.Path()), (std::vector<std::string>{"COMM:646575:=Alter Kommentar", "TIT2=Comment Test"}));
    tag = Load(service, f.Path());
    EXPECT_EQ(tag.Comment, u"Alter Kommentar");
    EXPECT_TRUE(tag.Lyrics.isEmpty());
    // Compared after two saves, one that changed frames and one that removed them: the audio
    // packets are still the same.
    EXPECT_EQ(AudioChecksum(f.Path()), audio);
}

INSTANTIATE_TEST_SUITE_P(Languages, OddCommentLanguage,
                         ::testing::Values(TLanguageCase{"edits/comm_lang_zero.mp3", "000000"},
                                           TLanguageCase{"edits/comm_lang_xxx.mp3", "585858"}),
                         [](const ::testing::TestParamInfo<TLanguageCase>& info) {
                             // Test names may hold only letters, digits and underscores. The stem
                             // drops the folder and the extension, and with them the slash and the
                             // dot.
                             return fs::path(info.param.File).stem().string();
                         });

TEST(YearEdit, KeepsTheOriginalReleaseDate) {
    struct TCase {
        const char* File;
        std::vector<std::string> Expected;
    };
    // The new year goes into the frame that fits the tag's version, TYER for v2.3 and TDRC for
    // v2.4, while TDOR keeps its value. Writing 1999 into TDOR would lose the original release
    // date.
    const TCase cases[] = {
        {"edits/tdor_only_v23.mp3", {"TDOR=1971", "TIT2=Date Test", "TYER=1999"}},
        {"edits/tdor_only_v24.mp3", {"TDOR=1971-03-01", "TDRC=1999", "TIT2=Date Test"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        TempCopy f(c.File);
        TTagService service;
        TAudioTag tag = Load(service, f.Path());
        // Shown from the original release date when nothing else holds a year.
        ASSERT_EQ(tag.Year, u"1971");
        tag.Year = QStringLiteral("1999");
        Save(service, tag);
        EXPECT_EQ(MutagenFrames(f.Path()), c.Expected);
        tag = Load(service, f.Path());
        EXPECT_EQ(tag.Year, u"1999");

        // A second change goes to the same frame.
        tag.Year = QStringLiteral("2001");
        Save(service, tag);
        EXPECT_EQ(Load(service, f.Path()).Year, u"2001");
        const auto frames = MutagenFrames(f.Path());
        // The same number of frames means that the second change reused the year frame and did not
        // add one. TDOR sorts before the others, so front() is the original date, still as it was.
        EXPECT_EQ(frames.size(), c.Expected.size());
        EXPECT_EQ(frames.front(), c.Expected.front());
    }
}
