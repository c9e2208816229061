// MP3 files as other software tags them (iTunes-style comments, ffmpeg's user
// text comment and numeric genre, ID3v2.3 dates, mutagen's full tag) through
// the TTags API that the editor and the automation server use; after each
// save mutagen and ffprobe read the file and the audio is compared.
#include "platform/rtl/Text.h"
#include "support/TestSupport.h"
#include "taglib/core/Tags.h"
#include "taglib/id3ape/EndTags.h"

#include <gtest/gtest.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kITunNORM =
    "COMM:eng:iTunNORM= 000001A4 000001A4 00000EE5 00000EE5 00000000 00000000 00007F5F 00007F5F 00000000 00000000";

}  // namespace

// iTunes writes comments with descriptions beside the one the user wrote:
// the comment shown, edited and copied into ID3v1 and APEv2 is the one
// without a description (English first), and the others stay as they were.
TEST(MP3OtherWriters, TheCommentIsTheOneWithoutADescription) {
    {
        // Only described comments in ID3v2: the ID3v1 comment is the comment.
        TempCopy f("mp3/itunes-comments.mp3");
        const std::string audio = AudioFrameChecksums(f.Path());
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
        EXPECT_EQ(tags.GetText(u"COMMENT"), u"v1 comment");
        tags.SetText(u"TITLE", u"Saved title");
        ASSERT_EQ(tags.SaveToFile(f.Path()), 0);
        TID3v1Tag v1;
        ASSERT_EQ(v1.LoadFromFile(f.Path()), 0);
        EXPECT_EQ(v1.Comment, u"v1 comment");
        const auto frames = MutagenID3Frames(f.Path());
        EXPECT_TRUE(Has(frames, kITunNORM));
        EXPECT_TRUE(Has(frames, "COMM:eng:iTunes_CDDB_TrackNumber=3"));
        EXPECT_EQ(AudioFrameChecksums(f.Path()), audio);
    }
    TempCopy f("mp3/itunes-main.mp3");
    const std::string audio = AudioFrameChecksums(f.Path());
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(tags.GetText(u"COMMENT"), u"The comment");
    ASSERT_NE(tags.Tag(u"COMMENT"), nullptr);
    EXPECT_EQ(tags.Tag(u"COMMENT")->Language, u"eng");
    // The editor's edit goes into that comment alone.
    tags.SetText(u"COMMENT", u"Edited comment");
    ASSERT_EQ(tags.SaveToFile(f.Path()), 0);
    auto frames = MutagenID3Frames(f.Path());
    EXPECT_EQ(Starting(frames, "COMM:"),
              (std::vector<std::string>{"COMM:deu:=Der Kommentar", "COMM:eng:=Edited comment", kITunNORM,
                                        "COMM:eng:iTunSMPB= 00000000 00000210 000003A8 0000000000005B18 00000000 00000000",
                                        "COMM:eng:iTunes_CDDB_TrackNumber=3"}));
    TID3v1Tag v1;
    ASSERT_EQ(v1.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(v1.Comment, u"Edited comment");
    EXPECT_TRUE(Contains(FfprobeFormatTags(f.Path()), "comment=Edited comment"));

    // APEv2 takes the comments without a description, not iTunes' numbers.
    TTags reloaded;
    ASSERT_EQ(reloaded.LoadFromFile(f.Path()), 0);
    ASSERT_EQ(reloaded.SaveToFile(f.Path(), ttAPEv2), 0);
    const std::string ape = RunMutagen(
        "import sys\nfrom mutagen.apev2 import APEv2\nprint(sorted(APEv2(sys.argv[1])['COMMENT'].value.split('\\0')))\n",
        f.Path());
    EXPECT_EQ(ape, "['Der Kommentar', 'Edited comment']\n");

    // A new description for the shown comment (as the automation server's
    // item methods set it) replaces the frame it was loaded from.
    TTag* shown = reloaded.Tag(u"COMMENT");
    ASSERT_NE(shown, nullptr);
    shown->Language = u"eng";
    shown->Description = u"described";
    ASSERT_EQ(reloaded.SaveToFile(f.Path()), 0);
    frames = MutagenID3Frames(f.Path());
    EXPECT_TRUE(Has(frames, "COMM:eng:described=Edited comment"));
    EXPECT_FALSE(Has(frames, "COMM:eng:=Edited comment"));
    EXPECT_EQ(Starting(frames, "COMM:").size(), 5u);
    TTags after;
    ASSERT_EQ(after.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(after.GetText(u"COMMENT"), u"Der Kommentar");
    EXPECT_EQ(AudioFrameChecksums(f.Path()), audio);
}

// ffmpeg writes the genre as a number and the comment as a user text: the
// genre shows as its name and goes into APEv2 and Vorbis comments by name, the
// number frame stays as written, and a save adds no COMM frame beside the
// user text.
TEST(MP3OtherWriters, FfmpegGenreNumberAndUserTextComment) {
    TempCopy f("mp3/ffmpeg-tags.mp3");
    const std::string audio = AudioFrameChecksums(f.Path());
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(tags.GetText(u"GENRE"), u"House");
    EXPECT_EQ(tags.GetText(u"COMMENT"), u"Ffmpeg comment");
    ASSERT_EQ(tags.SaveToFile(f.Path()), 0);
    const auto frames = MutagenID3Frames(f.Path(), true);
    EXPECT_TRUE(Starting(frames, "COMM").empty());
    EXPECT_TRUE(Has(frames, "TXXX:comment=Ffmpeg comment"));
    EXPECT_TRUE(Has(frames, "TCON=35"));
    const std::string probe = FfprobeFormatTags(f.Path());
    EXPECT_TRUE(Contains(probe, "comment=Ffmpeg comment")) << probe;
    EXPECT_TRUE(Contains(probe, "genre=House")) << probe;
    EXPECT_EQ(AudioFrameChecksums(f.Path()), audio);

    // An edited comment stays in its user text.
    tags.SetText(u"COMMENT", u"Edited");
    ASSERT_EQ(tags.SaveToFile(f.Path()), 0);
    EXPECT_TRUE(Has(MutagenID3Frames(f.Path()), "TXXX:comment=Edited"));
    EXPECT_TRUE(Starting(MutagenID3Frames(f.Path()), "COMM").empty());

    ASSERT_EQ(tags.SaveToFile(f.Path(), ttAPEv2), 0);
    EXPECT_EQ(RunMutagen("import sys\nfrom mutagen.apev2 import APEv2\nprint(APEv2(sys.argv[1])['GENRE'])\n", f.Path()),
              "House\n");
    EXPECT_EQ(AudioFrameChecksums(f.Path()), audio);

    // Into a FLAC file, as its content calls for: a Vorbis comment by name.
    TempCopy flac("formats/flac.flac");
    ASSERT_EQ(tags.SaveToFile(flac.Path()), 0);
    EXPECT_EQ(RunMutagen("import sys\nfrom mutagen.flac import FLAC\nprint(FLAC(sys.argv[1])['GENRE'])\n", flac.Path()),
              "['House']\n");

    TTags v23;
    ASSERT_EQ(v23.LoadFromFile(FixturePath("mp3/v23-genre-date.mp3")), 0);
    EXPECT_EQ(v23.GetText(u"GENRE"), u"House");
}

// A save without edits writes back what it read: mutagen sees the same
// frames (no user text "RATING" beside the popularimeter), ffprobe reports no
// broken frame, and the audio is the same.
TEST(MP3OtherWriters, SaveWithoutEditsAddsNoFrames) {
    for (const char* name : {"mp3/mutagen23.mp3", "mp3/mutagen24.mp3", "mp3/itunes-main.mp3", "mp3/ffmpeg-tags.mp3"}) {
        SCOPED_TRACE(name);
        TempCopy f(name);
        const std::string audio = AudioFrameChecksums(f.Path());
        const auto before = MutagenID3Frames(f.Path());
        for (int round = 0; round < 2; ++round) {
            TTags tags;
            ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
            ASSERT_EQ(tags.SaveToFile(f.Path()), 0);
        }
        EXPECT_EQ(MutagenID3Frames(f.Path()), before);
        // ffprobe logs a frame it cannot read as "[id3v2 @ 0x...] ...".
        EXPECT_FALSE(Contains(FfprobeFormatTags(f.Path()), " @ 0x")) << FfprobeFormatTags(f.Path());
        EXPECT_EQ(AudioFrameChecksums(f.Path()), audio);
    }
}

// Every UTF-16 text carries its byte-order mark: an empty user text, the
// second value of a text frame and of a user text, and role lists.
TEST(MP3OtherWriters, EveryUTF16TextHasItsByteOrderMark) {
    TempCopy f("mp3/base.mp3");
    const std::string audio = AudioFrameChecksums(f.Path());
    {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
        tags.Add(u"EMPTYVALUE");
        tags.Add(u"ARTIST")->Value = u"First";
        tags.Add(u"ARTIST")->Value = u"Second";
        tags.Add(u"FEELING")->Value = u"calm\r\nquiet";
        tags.Add(u"TIPL")->Value = u"producer\r\nPat\r\nmix\r\nEve";
        ASSERT_EQ(tags.SaveToFile(f.Path(), ttID3v2), 0);
    }
    const std::string probe = FfprobeFormatTags(f.Path());
    EXPECT_FALSE(Contains(probe, " @ 0x")) << probe;
    const auto frames = MutagenID3Frames(f.Path());
    EXPECT_TRUE(Has(frames, "TXXX:EMPTYVALUE=")) << ::testing::PrintToString(frames);
    EXPECT_TRUE(Has(frames, "TPE1=First|Second"));
    EXPECT_TRUE(Has(frames, "TXXX:FEELING=calm|quiet"));
    EXPECT_TRUE(Has(frames, "TIPL=producer=Pat|mix=Eve"));
    TTags back;
    ASSERT_EQ(back.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(back.GetText(u"ARTIST"), u"First\r\nSecond");
    EXPECT_EQ(back.GetText(u"FEELING"), u"calm\r\nquiet");
    EXPECT_EQ(AudioFrameChecksums(f.Path()), audio);
}

// ID3v2.3 keeps day and month apart from the year (TDAT): the year shows the
// full date, as mutagen and ffprobe show it, and a save keeps both frames.
TEST(MP3OtherWriters, ID3v23DateAndYearShowTheFullDate) {
    TempCopy f("mp3/v23-genre-date.mp3");
    const std::string audio = AudioFrameChecksums(f.Path());
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(tags.GetText(u"YEAR"), u"2021-05-06");
    tags.SetText(u"TITLE", u"Still dated");
    ASSERT_EQ(tags.SaveToFile(f.Path()), 0);
    auto frames = MutagenID3Frames(f.Path(), true);
    EXPECT_TRUE(Has(frames, "TYER=2021"));
    EXPECT_TRUE(Has(frames, "TDAT=0605"));
    EXPECT_TRUE(Has(MutagenID3Frames(f.Path()), "TDRC=2021-05-06"));
    EXPECT_TRUE(Contains(FfprobeFormatTags(f.Path()), "date=2021-05-06")) << FfprobeFormatTags(f.Path());

    // A new date moves both; a year alone takes the day and month away.
    tags.SetText(u"YEAR", u"2022-12-31");
    ASSERT_EQ(tags.SaveToFile(f.Path()), 0);
    frames = MutagenID3Frames(f.Path(), true);
    EXPECT_TRUE(Has(frames, "TYER=2022"));
    EXPECT_TRUE(Has(frames, "TDAT=3112"));
    tags.SetText(u"YEAR", u"2023");
    ASSERT_EQ(tags.SaveToFile(f.Path()), 0);
    frames = MutagenID3Frames(f.Path(), true);
    EXPECT_TRUE(Has(frames, "TYER=2023"));
    EXPECT_TRUE(Starting(frames, "TDAT").empty());
    TTags back;
    ASSERT_EQ(back.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(back.GetText(u"YEAR"), u"2023");
    EXPECT_EQ(AudioFrameChecksums(f.Path()), audio);
}

// Deleting every item and saving removes the emptied ID3v2 tag, and the ID3v1
// genre that was deleted is written as 255 (none), not 12 ("Other").
TEST(MP3OtherWriters, DeletingEveryItemRemovesTheTag) {
    TempCopy f("mp3/itunes-main.mp3");
    const std::string audio = AudioFrameChecksums(f.Path());
    {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
        ASSERT_GT(tags.Count(), 0);
        while (tags.Count() > 0) ASSERT_TRUE(tags.Delete(0));
        ASSERT_EQ(tags.SaveToFile(f.Path()), 0);
    }
    TTags back;
    ASSERT_EQ(back.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(back.Count(), 0);
    EXPECT_FALSE(back.ID3v2Tag.Loaded);
    EXPECT_EQ(RunMutagen("import sys\nfrom mutagen.id3 import ID3, ID3NoHeaderError\n"
                         "try:\n    ID3(sys.argv[1], load_v1=False); print('tag')\n"
                         "except ID3NoHeaderError:\n    print('none')\n",
                         f.Path()),
              "none\n");
    EXPECT_EQ(AudioFrameChecksums(f.Path()), audio);

    TempCopy genre("mp3/v1v2.mp3");
    TTags withGenre;
    ASSERT_EQ(withGenre.LoadFromFile(genre.Path()), 0);
    ASSERT_EQ(withGenre.GetText(u"GENRE"), u"Rock");
    ASSERT_TRUE(withGenre.Delete(u"GENRE"));
    ASSERT_EQ(withGenre.SaveToFile(genre.Path()), 0);
    EXPECT_EQ(ReadFileBytes(genre.Path()).back(), 255);
    TTags noGenre;
    ASSERT_EQ(noGenre.LoadFromFile(genre.Path()), 0);
    EXPECT_EQ(noGenre.GetText(u"GENRE"), u"");
}
