// MP4 files against independent tools: files tagged by ffmpeg, AtomicParsley,
// mutagen and exiftool load into the expected items; after our saves ffmpeg
// decodes the same audio without error, and mutagen and exiftool read what
// we wrote (exiftool also the Xtra atom).
#include "platform/rtl/Text.h"
#include "support/TestSupport.h"
#include "taglib/containers/mp4/MP4TestFiles.h"
#include "taglib/core/Tags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Prints one line per value, so an atom with two values gives two lines. Pairs come out as "5/7"
// and covers as format number and MD5, which keeps picture bytes out of the text. Values that are
// not lists, such as flags, are wrapped first so that one loop serves all. Freeform values must be
// UTF-8: other bytes raise an exception and the script ends with a non-zero status.
const char* kMutagenDump = R"PY(
import hashlib, sys
from mutagen.mp4 import MP4
f = MP4(sys.argv[1])
for key in sorted(f.keys()):
    values = f[key] if isinstance(f[key], list) else [f[key]]
    for v in values:
        if key == "covr":
            print("covr=%d|%s" % (v.imageformat, hashlib.md5(bytes(v)).hexdigest()))
        elif key.startswith("----"):
            print("%s=%s" % (key, bytes(v).decode("utf-8")))
        elif isinstance(v, tuple):
            print("%s=%d/%d" % (key, v[0], v[1]))
        else:
            print("%s=%s" % (key, v))
)PY";

// The newline at the end of a tool's output gives no extra empty line, and empty text gives an
// empty vector, but blank lines in between are kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Compares whole lines, so "trkn=5/7" does not match "trkn=5/70".
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A failed script is reported through EXPECT, with its output, and the lines it did print are
// still returned; the test goes on after it.
std::vector<std::string> Mutagen(const fs::path& p) {
    int status = 0;
    const std::string out = RunPython(kMutagenDump, {p.string()}, &status);
    EXPECT_EQ(status, 0) << out;
    return Lines(out);
}

// The -a option keeps tags that occur more than once, and -G1 puts the group in front, so the same
// name from the item list and from the Xtra atom can be told apart.
std::vector<std::string> Exiftool(const fs::path& p) {
    int status = 0;
    const std::string out = RunCommand("exiftool -s -G1 -a " + ShellQuote(p.string()) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> lines;
    // "[Group] Name : value" with the blanks squeezed: "Group:Name=value".
    for (const auto& line : Lines(out)) {
        const auto close = line.find(']');
        const auto colon = line.find(" : ");
        // Lines not in the "[Group] Name : value" form, such as messages merged in from stderr,
        // are passed over.
        if (close == std::string::npos || colon == std::string::npos) continue;
        // For "[ItemList] Title : New" the bracket closes at 9, the name is what lies between it
        // and the first " : ", and the value starts three characters after that point. The result
        // is "ItemList:Title=New". A later " : " inside a value stays part of the value.
        std::string name = line.substr(close + 1, colon - close - 1);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        lines.push_back(line.substr(1, close - 1) + ":" + name + "=" + line.substr(colon + 3));
    }
    return lines;
}

// Lists a checksum and the timing of each audio packet, copied without decoding. Mapping only the
// audio leaves out the cover, which ffmpeg presents as a video stream, so that changing the
// picture does not change this text. The packets are found through the sample tables, so offsets
// that no longer match moved media data show up here.
std::string AudioChecksums(const fs::path& p) {
    int status = 0;
    const std::string out =
        RunCommand("ffmpeg -v error -i " + ShellQuote(p.string()) + " -map 0:a -c copy -f framemd5 - 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

// Decodes the whole file; empty when ffmpeg reports nothing.
std::string DecodeErrors(const fs::path& p) {
    // The exit status is not looked at; callers compare the text with "". Decoding goes further
    // than the packet copy in AudioChecksums, which never runs the codec.
    return RunCommand("ffmpeg -v error -i " + ShellQuote(p.string()) + " -f null - 2>&1");
}

// The 32 lowercase hex digits have the same form as hexdigest() in kMutagenDump, so the two can be
// compared as text. The substr drops the newline.
std::string Md5(const std::vector<std::uint8_t>& bytes) {
    TempDir dir;
    WriteFileBytes(dir / "b", bytes);
    return RunCommand("md5sum " + ShellQuote((dir / "b").string()) + " | cut -c1-32").substr(0, 32);
}

// The entries have the form "mdat@854", so the offset starts at character 5. Gives the first mdat,
// or -1 when there is none.
std::int64_t MdatPosition(const fs::path& p) {
    for (const auto& e : mp4test::TopLevel(ReadFileBytes(p)))
        if (e.rfind("mdat@", 0) == 0) return std::stoll(e.substr(5));
    return -1;
}

const char* kFixtures[] = {"aac.m4a",          "aac-faststart.m4a", "alac.m4a", "alac-faststart.m4a",
                           "atomicparsley.m4a", "mutagen.m4a",       "xtra.m4a", "ffmpeg-tagged.m4a"};

}  // namespace

// Loads the fixtures in place, without a TempCopy, because nothing here is saved.
TEST(MP4Interop, ToolTaggedFilesLoad) {
    TTags ap;
    ASSERT_EQ(ap.LoadFromFile(FixturePath("mp4/atomicparsley.m4a")), 0);
    EXPECT_EQ(ap.GetText(u"TITLE"), u"AP Title");
    EXPECT_EQ(ap.GetText(u"ALBUM"), u"AP Album");
    // Number and total are stored together in one atom and load as two items; the track number
    // below works the same way.
    EXPECT_EQ(ap.GetText(u"DISCNUMBER"), u"1");
    EXPECT_EQ(ap.GetText(u"TOTALDISCS"), u"2");
    EXPECT_EQ(ap.GetText(u"MEDIA"), u"TV Show");
    EXPECT_EQ(ap.GetText(u"BPM"), u"120");
    EXPECT_EQ(ap.GetText(u"COMMENT"), u"AP Comment");
    EXPECT_EQ(ap.GetText(u"PARTOFCOMPILATION"), u"1");
    ASSERT_EQ(ap.CoverArtCount(), 1);
    EXPECT_EQ(ap.CoverArts[0]->MIMEType, u"image/png");

    TTags mu;
    ASSERT_EQ(mu.LoadFromFile(FixturePath("mp4/mutagen.m4a")), 0);
    EXPECT_EQ(mu.GetText(u"TITLE"), u"Mutagen Title");
    // Two values in one atom: the item shows the first; the save keeps both.
    EXPECT_EQ(mu.GetText(u"ARTIST"), u"First Artist");
    EXPECT_EQ(mu.GetText(u"TRACKNUMBER"), u"7");
    EXPECT_EQ(mu.GetText(u"TOTALTRACKS"), u"10");
    EXPECT_EQ(mu.GetText(u"MOOD"), u"Calm");
    EXPECT_EQ(mu.GetText(u"LABEL"), u"Label A");
    EXPECT_EQ(mu.GetText(u"ENCODERTOOL"), u"mutagen");
    ASSERT_EQ(mu.CoverArtCount(), 2);
    EXPECT_EQ(mu.CoverArts[0]->PictureFormat, tpfJPEG);
    EXPECT_EQ(mu.CoverArts[1]->PictureFormat, tpfPNG);

    TTags ff;
    ASSERT_EQ(ff.LoadFromFile(FixturePath("mp4/ffmpeg-tagged.m4a")), 0);
    EXPECT_EQ(ff.GetText(u"TITLE"), u"Sine Title");
    EXPECT_EQ(ff.GetText(u"TRACKNUMBER"), u"3");
    EXPECT_EQ(ff.GetText(u"TOTALTRACKS"), u"12");
    EXPECT_EQ(ff.GetText(u"RELEASEDATE"), u"2024");

    TTags xt;
    ASSERT_EQ(xt.LoadFromFile(FixturePath("mp4/xtra.m4a")), 0);
    EXPECT_EQ(xt.GetText(u"Category"), u"Rock");
    EXPECT_EQ(xt.GetText(u"Producer"), u"Xtra Producer");
    // The item uses another scale than the atom: exiftool reads 50 from this same file in
    // ExiftoolReadsOurXtraAtom, and there an item of 255 is read as 99.
    EXPECT_EQ(xt.GetText(u"SharedUserRating"), u"129");
}

TEST(MP4Interop, AttributesAgreeWithFfprobe) {
    for (const char* name : {"aac.m4a", "alac-faststart.m4a", "aac-96k.m4a", "alac-96k.m4a"}) {
        SCOPED_TRACE(name);
        const fs::path p = FixturePath(std::string("mp4/") + name);
        TMP4Tag tag;
        // mp4NoTag is the expected result for these untagged files, and the audio attributes must
        // be filled in all the same. TTags, in contrast, returns 0 for an untagged file such as
        // aac.m4a.
        ASSERT_EQ(tag.LoadFromFile(p), mp4NoTag);
        const std::string rate = RunCommand("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels "
                                            "-of default=nw=1:nk=1 " + ShellQuote(p.string()));
        const auto lines = Lines(rate);
        // Must hold before the lines are indexed: ffprobe prints the sample rate first and the
        // channel count second, as bare values.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(tag.AudioSampleRate(), static_cast<std::uint32_t>(std::stoul(lines[0])));
        EXPECT_EQ(tag.AudioChannelCount(), std::stoul(lines[1]));
        const double duration = std::stod(RunCommand("ffprobe -v error -show_entries format=duration -of "
                                                     "default=nw=1:nk=1 " + ShellQuote(p.string())));
        EXPECT_NEAR(tag.Playtime(), duration, 0.05);
    }
}

TEST(MP4Interop, AfterOurSaveTheAudioIsTheSameAndTheToolsReadOurItems) {
    const std::vector<std::uint8_t> png = ReadFileBytes(FixturePath("apev2/cover.png"));
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        TempCopy copy(std::string("mp4/") + name);
        // Taken before the first save; both saves below are measured against it.
        const std::string audio = AudioChecksums(copy.Path());
        ASSERT_FALSE(audio.empty());

        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(copy.Path()), 0);
        tags.SetText(u"TITLE", u"Our Title \u00E9");
        // mutagen.m4a holds two artists. Clearing the type before adding leaves one value, with
        // nothing of the second.
        tags.Clear(u"ARTIST");
        tags.Add(u"ARTIST")->Value = u"Our Artist";
        // One text sets both halves of the pair; mutagen reads it back as trkn=5/7.
        tags.SetText(u"TRACKNUMBER", u"5/7");
        tags.SetText(u"MOOD", u"Bright");
        tags.DeleteAllCoverArts();
        TMemoryStream picture(png);
        tags.AddCoverArt(u"c", picture, u"image/png");
        ASSERT_EQ(tags.SaveToFile(copy.Path()), 0);

        EXPECT_EQ(AudioChecksums(copy.Path()), audio);
        EXPECT_EQ(DecodeErrors(copy.Path()), "");
        const auto mutagen = Mutagen(copy.Path());
        EXPECT_TRUE(Has(mutagen, "\xC2\xA9nam=Our Title \xC3\xA9")) << ::testing::PrintToString(mutagen);
        // The literal is split because a hex escape takes in every hex digit that follows:
        // "\xA9ART" would read the A as part of the number. "nam" needs no split, as n is no hex
        // digit.
        EXPECT_TRUE(Has(mutagen, "\xC2\xA9" "ART=Our Artist"));
        EXPECT_TRUE(Has(mutagen, "trkn=5/7"));
        EXPECT_TRUE(Has(mutagen, "----:com.apple.iTunes:MOOD=Bright"));
        // 14 is mutagen's number for a PNG cover. The hash shows that the picture bytes were
        // stored unchanged.
        EXPECT_TRUE(Has(mutagen, "covr=14|" + Md5(png)));
        const auto exif = Exiftool(copy.Path());
        EXPECT_TRUE(Has(exif, "ItemList:Title=Our Title \xC3\xA9")) << ::testing::PrintToString(exif);
        EXPECT_TRUE(Has(exif, "ItemList:Artist=Our Artist"));
        EXPECT_TRUE(Has(exif, "ItemList:TrackNumber=5 of 7"));

        // A second, smaller change fits the padding: the media data stays put.
        const std::int64_t mdat = MdatPosition(copy.Path());
        // A new object, so the second save works from what the first one wrote and not from items
        // still in memory.
        TTags again;
        ASSERT_EQ(again.LoadFromFile(copy.Path()), 0);
        again.SetText(u"ALBUM", u"Album Two");
        ASSERT_EQ(again.SaveToFile(copy.Path()), 0);
        EXPECT_EQ(MdatPosition(copy.Path()), mdat);
        EXPECT_EQ(AudioChecksums(copy.Path()), audio);
        EXPECT_TRUE(Has(Mutagen(copy.Path()), "\xC2\xA9" "alb=Album Two"));
    }
}

TEST(MP4Interop, ExiftoolReadsOurXtraAtom) {
    TempCopy copy("mp4/aac-faststart.m4a");
    TMP4Tag tag;
    // The file starts without a tag, so the Microsoft items checked below can only come from this
    // save.
    ASSERT_EQ(tag.LoadFromFile(copy.Path()), mp4NoTag);
    // The semicolon separates two values; exiftool lists them as "Jazz, Live".
    tag.SetCommon(u"Category", u"com.apple.iTunes", u"Jazz;Live");
    tag.SetCommon(u"RATING", u"com.apple.iTunes", u"255");
    tag.SetCommon(u"Producer", u"com.apple.iTunes", u"Pat");
    const std::string audio = AudioChecksums(copy.Path());
    ASSERT_EQ(tag.SaveToFile(copy.Path(), true), mp4Success);
    EXPECT_EQ(AudioChecksums(copy.Path()), audio);
    const auto exif = Exiftool(copy.Path());
    EXPECT_TRUE(Has(exif, "Microsoft:Category=Jazz, Live")) << ::testing::PrintToString(exif);
    EXPECT_TRUE(Has(exif, "Microsoft:SharedUserRating=99"));
    EXPECT_TRUE(Has(exif, "Microsoft:Producer=Pat"));

    // exiftool's own Xtra atom, kept through our save.
    TempCopy xtra("mp4/xtra.m4a");
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(xtra.Path()), 0);
    // Only the title is edited, so the Xtra values have to pass through load and save unchanged.
    tags.SetText(u"TITLE", u"New");
    ASSERT_EQ(tags.SaveToFile(xtra.Path()), 0);
    const auto kept = Exiftool(xtra.Path());
    EXPECT_TRUE(Has(kept, "Microsoft:Category=Rock")) << ::testing::PrintToString(kept);
    EXPECT_TRUE(Has(kept, "Microsoft:SharedUserRating=50"));
    EXPECT_TRUE(Has(kept, "ItemList:Title=New"));
}

TEST(MP4Interop, RemovalLeavesTheAudioAndOnlyTheKeptItems) {
    for (const char* name : {"mutagen.m4a", "atomicparsley.m4a"}) {
        SCOPED_TRACE(name);
        TempCopy copy(std::string("mp4/") + name);
        const std::string audio = AudioChecksums(copy.Path());
        ASSERT_EQ(RemoveTagFromFile(copy.Path(), ttMP4), 0);
        EXPECT_EQ(AudioChecksums(copy.Path()), audio);
        EXPECT_EQ(DecodeErrors(copy.Path()), "");
        // Two items may remain: the encoder name and iTunSMPB, which holds the encoder delay and
        // padding that gapless playback needs. A file with no items left passes as well.
        for (const auto& line : Mutagen(copy.Path()))
            EXPECT_TRUE(line.rfind("\xC2\xA9too=", 0) == 0 || line.rfind("----:com.apple.iTunes:iTunSMPB=", 0) == 0) << line;
    }
}

namespace {

// Every item as mutagen reads it: key, data format and value bytes in hex.
const char* kMutagenRaw = R"PY(
import sys
from mutagen.mp4 import MP4
f = MP4(sys.argv[1])
for key in sorted(f.keys()):
    for v in f[key]:
        if key.startswith("----"):
            print("%s|%d|%s" % (key, v.dataformat, bytes(v).hex()))
        else:
            print("%s|%s" % (key, v))
)PY";

// Unlike Mutagen, this shows the data type and raw bytes of freeform items, so binary values can
// be compared. The script loops over each value directly and therefore needs files whose items are
// all lists; a lone flag would raise an exception.
std::vector<std::string> MutagenRaw(const fs::path& p) {
    int status = 0;
    const std::string out = RunPython(kMutagenRaw, {p.string()}, &status);
    EXPECT_EQ(status, 0) << out;
    return Lines(out);
}

// The lines without those of the title atom (mutagen's and AtomicParsley's).
std::vector<std::string> WithoutTitle(std::vector<std::string> lines) {
    // The two prefixes match the "key|value" lines of MutagenRaw and the "Atom ... contains:"
    // lines of AtomicParsley. The vector is a copy, so the caller's lines stay complete.
    std::erase_if(lines, [](const std::string& l) {
        return l.rfind("\xC2\xA9nam", 0) == 0 || l.rfind("Atom \"\xC2\xA9nam\"", 0) == 0;
    });
    return lines;
}

std::vector<std::string> AtomicParsleyItems(const fs::path& p) {
    int status = 0;
    auto lines = Lines(RunCommand("AtomicParsley " + ShellQuote(p.string()) + " -t 2>&1", &status));
    EXPECT_EQ(status, 0);
    // Its first line carries a byte-order mark.
    for (auto& l : lines)
        if (l.rfind("\xEF\xBB\xBF", 0) == 0) l.erase(0, 3);
    return lines;
}

}  // namespace

// Items that are no UTF-8 text (a binary and an integer freeform item) and
// atoms of several values, written by mutagen: shown as values, and written
// back as they were (type, bytes, layout) by a save that does not edit them.
TEST(MP4Interop, BinaryAndMultiValueItemsOfOtherWritersSurviveASave) {
    if (!ToolAvailable("AtomicParsley")) GTEST_SKIP() << "AtomicParsley missing";
    TempCopy copy("mp4/mutagen-values.m4a");
    const std::string audio = AudioChecksums(copy.Path());
    const auto before = MutagenRaw(copy.Path());
    const auto parsleyBefore = AtomicParsleyItems(copy.Path());
    {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(copy.Path()), 0);
        TStringList artists;
        // GetText would give only the first artist; the list call shows that both values were
        // loaded.
        tags.GetMultipleList(u"ARTIST", artists);
        EXPECT_EQ(artists.Items(), (std::vector<std::u16string>{u"Artist One", u"Artist Two"}));
        EXPECT_EQ(tags.TypeCount(u"ARTISTS"), 2);
        EXPECT_EQ(tags.GetText(u"Counter"), u"7");
        // Exists returns an index, so 0 is a hit and a negative number means absent. Only the
        // presence of the binary item is checked here; its bytes are compared after the save.
        ASSERT_GE(tags.Exists(u"Encoding Params"), 0);
        tags.SetText(u"TITLE", u"New Title");
        ASSERT_EQ(tags.SaveToFile(copy.Path()), 0);
    }
    EXPECT_EQ(AudioChecksums(copy.Path()), audio);
    const auto after = MutagenRaw(copy.Path());
    EXPECT_EQ(WithoutTitle(after), WithoutTitle(before)) << ::testing::PrintToString(after);
    EXPECT_TRUE(Has(after, "\xC2\xA9nam|New Title"));
    auto parsley = AtomicParsleyItems(copy.Path());
    // The lines are not sorted here, so the order in which AtomicParsley prints the items has to
    // be the same too.
    EXPECT_EQ(WithoutTitle(parsley), WithoutTitle(parsleyBefore));
    EXPECT_TRUE(Has(parsley, "Atom \"\xC2\xA9nam\" contains: New Title")) << ::testing::PrintToString(parsley);
    EXPECT_TRUE(Has(parsley, "Atom \"\xC2\xA9" "ART\" contains: Artist Two"));
    EXPECT_EQ(RunCommand("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 " +
                         ShellQuote(copy.Str())),
              "New Title\n");

    // Edited values keep the type that holds them; the binary item stays.
    {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(copy.Path()), 0);
        tags.SetText(u"Counter", u"8");
        tags.Clear(u"ARTIST");
        tags.Add(u"ARTIST")->Value = u"Solo";
        // Edits just the first of the two ARTISTS items, through its index; the second must come
        // back untouched.
        tags.Tags[static_cast<std::size_t>(tags.Exists(u"ARTISTS"))]->Value = u"First Edited";
        ASSERT_EQ(tags.SaveToFile(copy.Path()), 0);
    }
    EXPECT_EQ(AudioChecksums(copy.Path()), audio);
    const auto edited = MutagenRaw(copy.Path());
    // The text "8" is written as a two-byte integer of type 21, not as a character of text.
    EXPECT_TRUE(Has(edited, "----:com.apple.iTunes:Counter|21|0008")) << ::testing::PrintToString(edited);
    EXPECT_TRUE(Has(edited, "----:com.apple.iTunes:Encoding Params|0|76657273000000016163626600000002627261740001f400"));
    EXPECT_TRUE(Has(edited, "\xC2\xA9" "ART|Solo"));
    EXPECT_FALSE(Has(edited, "\xC2\xA9" "ART|Artist One"));
    // The hex is the UTF-8 text "First Edited", and the line below it is "Artist Two", the value
    // that was not edited. Type 1 marks UTF-8.
    EXPECT_TRUE(Has(edited, "----:com.apple.iTunes:ARTISTS|1|" + std::string("466972737420456469746564")));
    EXPECT_TRUE(Has(edited, "----:com.apple.iTunes:ARTISTS|1|" + std::string("4172746973742054776f")));
    const auto exif = Exiftool(copy.Path());
    EXPECT_TRUE(Has(exif, "ItemList:Artist=Solo")) << ::testing::PrintToString(exif);

    ASSERT_EQ(RemoveTagFromFile(copy.Path(), ttAutomatic), 0);
    EXPECT_EQ(AudioChecksums(copy.Path()), audio);
    EXPECT_EQ(DecodeErrors(copy.Path()), "");
}
