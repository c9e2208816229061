// Loading and saving real WAV files, checked against ffprobe, exiftool and
// the audio checksums of ffmpeg.
#include "support/TestSupport.h"
#include "WAVTestFiles.h"

#include "platform/rtl/Text.h"
#include "taglib/containers/WAV.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace testsupport;
using namespace wavtest;

namespace {

// Lets ffprobe print the format tags as key=value lines, so that a program other than this library
// judges what was written. The status starts at -1 and its output is shown when the command fails.
std::string Probe(const std::filesystem::path& p) {
    int status = -1;
    const std::string out = RunCommand("ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 " +
                                           ShellQuote(p.string()),
                                       &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

// The -s switch prints tag names and not descriptions, in columns of fixed width. The strings that
// tests look for in this output depend on that spacing.
std::string Exif(const std::filesystem::path& p) {
    int status = -1;
    const std::string out = RunCommand("exiftool -s -RIFF:all " + ShellQuote(p.string()), &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

// A plain substring search: "title=Short" would also be found in a longer title that begins with
// it.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(WAVLoad, InfoItemsWrittenByFfmpeg) {
    TWAVTag tag;
    ASSERT_EQ(tag.LoadFromFile(FixturePath("wav/ffmpeg-info.wav")), wavSuccess);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_EQ(tag.GetText(u"INAM"), u"Ffmpeg Title");
    EXPECT_EQ(tag.GetText(u"IART"), u"Ffmpeg Artist");
    EXPECT_EQ(tag.GetText(u"IPRD"), u"Ffmpeg Album");
    EXPECT_EQ(tag.GetText(u"ICMT"), u"Ffmpeg comment");
    EXPECT_EQ(tag.GetText(u"ICRD"), u"2021");
    EXPECT_EQ(tag.GetText(u"IPRT"), u"7");  // ffmpeg's identifier for the track
    EXPECT_EQ(tag.GetText(u"IGNR"), u"Jazz");
    EXPECT_EQ(tag.Attributes.FormatTag, 1);
    EXPECT_EQ(tag.Attributes.SamplesPerSec, 8000u);
    // 2000 frames at 8000 a second are the 0.25 seconds expected next, and 128 kbit/s at that rate
    // is 16 bits per frame.
    EXPECT_EQ(tag.SampleCount, 2000u);
    EXPECT_DOUBLE_EQ(tag.PlayTime, 0.25);
    EXPECT_EQ(tag.BitRate, 128);
    EXPECT_EQ(tag.Codec(), u"Windows PCM");
}

// The fixture carries every chunk type the tag class reads beside the plain items, and each is
// compared with the values known to be in it.
TEST(WAVLoad, BroadcastCartAndEventChunks) {
    TWAVTag tag;
    ASSERT_EQ(tag.LoadFromFile(FixturePath("wav/broadcast.wav")), wavSuccess);
    // An odd-sized item without a terminator: its letters, no pad byte.
    ASSERT_GE(tag.FrameExists(u"INAM"), 0);
    EXPECT_EQ(tag.Frames[static_cast<std::size_t>(tag.FrameExists(u"INAM"))]->Stream.Size(), 5);
    EXPECT_EQ(tag.GetText(u"INAM"), u"Hello");
    EXPECT_EQ(tag.GetText(u"IALB"), u"Album one");

    ASSERT_TRUE(tag.BEXT.Loaded);
    EXPECT_EQ(tag.BEXT.Description(), u"Broadcast description");
    EXPECT_EQ(tag.BEXT.OriginatorReference(), u"Ref-0001");
    // Larger than 2147483647, so the value would come out negative if it went through a signed
    // 32-bit integer.
    EXPECT_EQ(tag.BEXT.TimeReference(), 4147200000ull);
    EXPECT_EQ(tag.BEXT.Version(), 2);
    EXPECT_EQ(tag.BEXT.LoudnessValue(), 65535);  // stored as -1
    EXPECT_EQ(tag.BEXT.MaxTruePeakLevel(), 65000);
    // Eleven characters are the first four bytes in hex with the three spaces between them.
    EXPECT_EQ(tag.BEXT.UMID().substr(0, 11), u"00 01 02 03");
    EXPECT_EQ(tag.BEXT.CodingHistory(), u"A=PCM,F=8000\r\n");

    ASSERT_TRUE(tag.CART.Loaded);
    std::u16string v;
    tag.CART.GetField(u"CutID", v);
    EXPECT_EQ(v, u"CUT42");
    EXPECT_EQ(tag.CART.URL(), u"http://example.org/cart");
    EXPECT_EQ(tag.CART.LevelReference(), 32768u);
    EXPECT_EQ(tag.CART.TagText(), u"Tag text");
    TCART_TIMER t;
    tag.CART.GetPostTimer(3, t);
    // The usage is a four-character code, so its trailing space is part of the value and is not
    // trimmed.
    EXPECT_EQ(t.Usage, u"MRK ");
    EXPECT_EQ(t.Value, 800u);

    ASSERT_TRUE(tag.EVNT.Loaded);
    ASSERT_EQ(tag.EVNT.SPEVENTS.size(), 2u);
    EXPECT_EQ(tag.EVNT.SPEVENTS[0].EventID, 4);
    // The bookmark is kept as raw bytes with its terminator, hence the explicit length of 6 for
    // five letters and a zero.
    EXPECT_EQ(tag.EVNT.SPEVENTS[0].BOOKMARK, Str(std::string("mark1\0", 6)));
    EXPECT_EQ(tag.EVNT.SPEVENTS[1].EventID, 1);
    EXPECT_EQ(tag.EVNT.SPEVENTS[1].AudioStreamOffset, 1500u);
}

// Two kinds of file whose length cannot be taken from the usual fields: RF64, and compressed
// audio.
TEST(WAVLoad, RF64AndCompressedAudioDurations) {
    TWAVTag rf64;
    ASSERT_EQ(rf64.LoadFromFile(FixturePath("wav/rf64.wav")), wavSuccess);
    EXPECT_EQ(rf64.GetText(u"INAM"), u"RF64 Title");
    EXPECT_EQ(rf64.SampleCount, 2000u);
    EXPECT_DOUBLE_EQ(rf64.PlayTime, 0.25);

    // IMA ADPCM: the data bytes over the byte rate is not the length; the
    // fact chunk's sample frames are (ffprobe agrees).
    TWAVTag adpcm;
    ASSERT_EQ(adpcm.LoadFromFile(FixturePath("wav/adpcm.wav")), wavSuccess);
    EXPECT_EQ(adpcm.Attributes.FormatTag, 17);
    int status = -1;
    // The csv form with p=0 prints the bare number, which stod can read directly.
    const std::string d = RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                         ShellQuote(FixturePath("wav/adpcm.wav").string()),
                                     &status);
    ASSERT_EQ(status, 0);
    EXPECT_NEAR(adpcm.PlayTime, std::stod(d), 0.002);
    // The expected count is derived from the duration ffprobe reports: seconds times the fixture's
    // 8000 frames a second, rounded.
    EXPECT_EQ(adpcm.SampleCount, static_cast<std::uint64_t>(std::lround(std::stod(d) * 8000)));
}

// Repeated chunks: the first of each kind counts, and the first list of
// type INFO (behind a list of another type); the rest stays as it is.
TEST(WAVLoad, FirstChunkOfEachKindCounts) {
    TByteBuilder fact;
    // A wrong count on purpose: the first data chunk has 400 bytes, which is 200 frames of 16-bit
    // mono, so 1000 would show if the fact chunk were used.
    fact.U32LE(1000);
    TByteBuilder adtl;
    // A list of another type in front of everything. Taking the first LIST chunk without looking
    // at its type would find no items.
    adtl.Bytes("adtl").Bytes("labl").U32LE(4).U32LE(1);
    const Bytes file = Riff(Cat({
        Chunk("LIST", adtl.Release()),
        FmtPCM(8000, 1, 16),
        FmtPCM(44100, 2, 16),
        InfoList({{"INAM", Str(std::string("First\0", 6))}}),
        InfoList({{"INAM", Str(std::string("Second\0", 7))}, {"IART", Str("Other")}}),
        Chunk("fact", fact.Release()),
        Chunk("data", Audio(400)),
        Chunk("data", Audio(100)),
    }));
    TWAVTag tag;
    TMemoryStream stream(file);
    ASSERT_EQ(tag.LoadFromStream(stream), wavSuccess);
    // The second INFO list also holds an artist, so a count of 1 shows that the lists are not
    // merged.
    EXPECT_EQ(tag.Count(), 1);
    EXPECT_EQ(tag.GetText(u"INAM"), u"First");
    EXPECT_EQ(tag.Attributes.SamplesPerSec, 8000u);
    EXPECT_EQ(tag.Attributes.Channels, 1);
    EXPECT_EQ(tag.SampleDataSize, 400u);
    EXPECT_EQ(tag.SampleCount, 200u);  // PCM: the fact chunk does not count
    EXPECT_DOUBLE_EQ(tag.PlayTime, 0.025);
    // Counted back from the end of the file: the second data chunk takes 8 + 100 bytes, and in
    // front of it lie the 400 of the first. All sizes involved are even, so no pad byte disturbs
    // the sum.
    EXPECT_EQ(tag.SampleDataStartPosition, file.size() - 8 - 100 - 400);
}

TEST(WAVLoad, NotAWaveFile) {
    // A proper RIFF file whose form type is AVI, so the first four bytes are not enough to accept
    // it.
    TempCopy other("other.bin", Str("RIFF\x04\0\0\0AVI "));
    TWAVTag tag;
    EXPECT_EQ(tag.LoadFromFile(other.Path()), wavNotWave);
    EXPECT_FALSE(tag.Loaded);
    EXPECT_EQ(tag.LoadFromFile(other.Path().string() + ".missing"), wavCannotOpen);
}

// Adds, grows, shrinks and removes the tag of each fixture; after each step
// the audio is the same, every size agrees, ffprobe reads what we wrote and
// a second save changes nothing.
TEST(WAVSave, RoundTripsKeepAudioAndSizes) {
    for (const char* name : {"pcm16.wav", "ffmpeg-info.wav", "ffmpeg-bext.wav", "broadcast.wav", "rf64.wav", "adpcm.wav"}) {
        SCOPED_TRACE(name);
        TempCopy f(std::string("wav/") + name);
        // Taken before the first save. Every later step is compared with this value and not with
        // the step before, so small changes cannot add up unseen.
        const std::string audio = AudioFrameChecksums(f.Path());
        ASSERT_FALSE(audio.empty());
        const std::string longText(3001, 'L');
        // The three titles are saved one after the other into the same copy, so the tag is first
        // added or replaced, then grown by about 3000 bytes, then shrunk again.
        for (const std::string& title : {std::string("Short"), longText, std::string("Mid title")}) {
            TWAVTag tag;
            ASSERT_EQ(tag.LoadFromFile(f.Path()), wavSuccess);
            tag.SetText(u"INAM", U16(title));
            // Ten letters and a terminator make 11 bytes, an odd size that needs a pad byte, so
            // the size check below covers padding too.
            tag.SetText(u"IART", u"Our Artist");
            tag.SetText(u"ICMT", u"");  // ffprobe shows the bext description as the comment
            tag.BEXT.SetDescription(u"Our description");
            tag.BEXT.SetOriginator(u"Our originator");
            ASSERT_EQ(tag.SaveToFile(f.Path()), wavSuccess);
            // The state after the first save, which the second save further down has to reproduce
            // exactly.
            const Bytes once = ReadFileBytes(f.Path());
            EXPECT_TRUE(WalkRiff(once).SizesAgree);
            EXPECT_EQ(AudioFrameChecksums(f.Path()), audio);
            const std::string probe = Probe(f.Path());
            EXPECT_TRUE(Has(probe, "title=" + title)) << probe;
            EXPECT_TRUE(Has(probe, "artist=Our Artist")) << probe;
            EXPECT_TRUE(Has(probe, "comment=Our description")) << probe;
            EXPECT_TRUE(Has(probe, "encoded_by=Our originator")) << probe;

            // Loads what was just written and saves it untouched. Equal bytes mean that reading
            // and writing agree on padding, order and sizes.
            TWAVTag again;
            ASSERT_EQ(again.LoadFromFile(f.Path()), wavSuccess);
            EXPECT_EQ(again.GetText(u"INAM"), U16(title));
            ASSERT_EQ(again.SaveToFile(f.Path()), wavSuccess);
            EXPECT_EQ(ReadFileBytes(f.Path()), once);
        }
        // Runs after the last title, so the tag being removed is one this library wrote. The bext
        // and cart chunks have to go along with the items.
        ASSERT_EQ(RemoveWAVTagFromFile(f.Path(), false), wavSuccess);
        EXPECT_TRUE(WalkRiff(ReadFileBytes(f.Path())).SizesAgree);
        EXPECT_EQ(AudioFrameChecksums(f.Path()), audio);
        TWAVTag gone;
        ASSERT_EQ(gone.LoadFromFile(f.Path()), wavSuccess);
        EXPECT_EQ(gone.Count(), 0);
        EXPECT_FALSE(gone.BEXT.Loaded);
        EXPECT_FALSE(gone.CART.Loaded);
    }
}

// The same idea as the ffprobe checks, with a second program that also shows single fields of the
// bext chunk.
TEST(WAVSave, ExiftoolReadsOurInfoAndBext) {
    TempCopy f("wav/pcm16.wav");
    TWAVTag tag;
    ASSERT_EQ(tag.LoadFromFile(f.Path()), wavSuccess);
    tag.SetText(u"INAM", u"Exif title");
    tag.SetText(u"ICMT", u"Exif comment");
    tag.SetText(u"ISFT", u"Our tool");
    tag.BEXT.SetDescription(u"Exif description");
    tag.BEXT.SetOriginatorReference(u"REF-9");
    tag.BEXT.SetTimeReference(96000);
    tag.BEXT.SetCodingHistory(u"A=PCM,F=8000,W=16");
    ASSERT_EQ(tag.SaveToFile(f.Path()), wavSuccess);
    const std::string exif = Exif(f.Path());
    EXPECT_TRUE(Has(exif, "Title                           : Exif title")) << exif;
    EXPECT_TRUE(Has(exif, "Comment                         : Exif comment")) << exif;
    EXPECT_TRUE(Has(exif, "Software                        : Our tool")) << exif;
    EXPECT_TRUE(Has(exif, "Description                     : Exif description")) << exif;
    EXPECT_TRUE(Has(exif, "OriginatorReference             : REF-9")) << exif;
    EXPECT_TRUE(Has(exif, "TimeReference                   : 96000")) << exif;
    EXPECT_TRUE(Has(exif, "CodingHistory                   : A=PCM,F=8000,W=16")) << exif;
    EXPECT_TRUE(Has(exif, "BWFVersion                      : 1")) << exif;
}

// The tag chunks are rewritten in front of all others, so the audio and the unknown chunks change
// their place in the file but not their bytes.
TEST(WAVSave, OtherChunksStayByteForByteAndTagChunksMoveToTheFront) {
    TempCopy f("wav/broadcast.wav");
    const Bytes before = ReadFileBytes(f.Path());
    TWAVTag tag;
    ASSERT_EQ(tag.LoadFromFile(f.Path()), wavSuccess);
    tag.SetText(u"INAM", u"Hello");  // 5 letters: a 6-byte item, no pad byte
    tag.CART.SetTitle(u"New cart title");
    ASSERT_EQ(tag.SaveToFile(f.Path()), wavSuccess);
    const Bytes after = ReadFileBytes(f.Path());
    const TWalk walk = WalkRiff(after);
    EXPECT_TRUE(walk.SizesAgree);
    // The three tag chunks lead. The rest follow in the order they had, junk and the id3 chunk
    // included.
    EXPECT_EQ(walk.Ids, (std::vector<std::string>{"LIST", "bext", "cart", "fmt ", "junk", "EVNT", "id3 ", "data"}));
    // Every chunk behind the tag chunks is the old bytes: fmt to the end.
    auto find = [](const Bytes& b, const std::string& id) {
        // Gives the index of the first match in the raw bytes, or the size of the buffer when
        // there is none.
        return std::search(b.begin(), b.end(), id.begin(), id.end()) - b.begin();
    };
    // The two offsets differ because the chunks in front changed in size, so each file gets its
    // own starting point.
    const auto oldTail = find(before, "EVNT");
    const auto newTail = find(after, "EVNT");
    EXPECT_TRUE(std::equal(before.begin() + oldTail, before.end(), after.begin() + newTail, after.end()));
    // The first 12 bytes are the RIFF header with its form type. Behind it the fixture has fmt
    // with 8 + 16 bytes and junk with 8 + 6, so 38 bytes are compared.
    EXPECT_TRUE(std::equal(before.begin() + 12, before.begin() + 12 + 8 + 16 + 8 + 6,
                           after.begin() + find(after, "fmt ")));

    TWAVTag back;
    ASSERT_EQ(back.LoadFromFile(f.Path()), wavSuccess);
    // The fixture stored these five letters without a terminator. The saved item has one, which
    // makes it 6 bytes.
    EXPECT_EQ(back.Frames[static_cast<std::size_t>(back.FrameExists(u"INAM"))]->Stream.Size(), 6);
    std::u16string v;
    back.CART.GetField(u"Title", v);
    EXPECT_EQ(v, u"New cart title");
    EXPECT_EQ(back.BEXT.CodingHistory(), u"A=PCM,F=8000\r\n");
    EXPECT_EQ(back.EVNT.SPEVENTS.size(), 2u);
}

TEST(WAVSave, LeadingID3v2TagStaysAsItWas) {
    TempCopy f("wav/leading-id3.wav");
    const Bytes before = ReadFileBytes(f.Path());
    const std::size_t h = 10 + 36;  // header + frame + padding of the fixture's tag
    // Checks the fixture itself: if its leading tag had another length, the comparisons below
    // would look at the wrong bytes.
    ASSERT_EQ(std::string(before.begin() + static_cast<std::ptrdiff_t>(h), before.begin() + static_cast<std::ptrdiff_t>(h) + 4), "RIFF");
    TWAVTag tag;
    ASSERT_EQ(tag.LoadFromFile(f.Path()), wavSuccess);
    EXPECT_EQ(tag.GetText(u"INAM"), u"Behind a tag");
    tag.SetText(u"INAM", u"A longer title behind the tag");
    ASSERT_EQ(tag.SaveToFile(f.Path()), wavSuccess);
    const Bytes after = ReadFileBytes(f.Path());
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(h), after.begin()));
    // The walk starts behind the ID3 tag, since the RIFF sizes do not include what stands in front
    // of the header.
    EXPECT_TRUE(WalkRiff(after, h).SizesAgree);
    EXPECT_TRUE(Has(Probe(f.Path()), "title=A longer title behind the tag"));
}

// Saving to a path that does not exist creates the file, while removing a tag from such a path
// fails and has nothing to create.
TEST(WAVSave, MissingFileIsCreatedWithHeaderAndTagChunks) {
    TempDir dir;
    const auto p = dir / "new.wav";
    TWAVTag tag;
    tag.SetText(u"INAM", u"Fresh");
    ASSERT_EQ(tag.SaveToFile(p), wavSuccess);
    const Bytes bytes = ReadFileBytes(p);
    const TWalk walk = WalkRiff(bytes);
    EXPECT_TRUE(walk.SizesAgree);
    // No fmt or data chunk is made up for the new file, and it has to load again without them.
    EXPECT_EQ(walk.Ids, std::vector<std::string>{"LIST"});
    TWAVTag back;
    ASSERT_EQ(back.LoadFromFile(p), wavSuccess);
    EXPECT_EQ(back.GetText(u"INAM"), u"Fresh");
    EXPECT_EQ(RemoveWAVTagFromFile(dir / "none.wav", false), wavCannotOpen);
}

TEST(WAVSave, ReadOnlyFileIsRefusedUnlessTheHookAllows) {
    TempCopy f("wav/pcm16.wav");
    const Bytes before = ReadFileBytes(f.Path());
    // Takes away the owner's write permission alone and leaves the other bits as they are.
    std::filesystem::permissions(f.Path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
    TWAVTag tag;
    ASSERT_EQ(tag.LoadFromFile(f.Path()), wavSuccess);
    tag.SetText(u"INAM", u"X");
    // A refusal does not use up the tag: the same object is saved with success once the hook has
    // answered.
    EXPECT_EQ(tag.SaveToFile(f.Path()), wavReadOnly);
    EXPECT_EQ(ReadFileBytes(f.Path()), before);
    WAVReadOnlyHook = [](const std::filesystem::path&, int, int& action) { action = 2; };
    EXPECT_EQ(tag.SaveToFile(f.Path()), wavSuccess);
    // The hook is global, so leaving it set would change how later tests treat read-only files.
    WAVReadOnlyHook = nullptr;
    EXPECT_NE(ReadFileBytes(f.Path()), before);
    // Answer 2 sets the attribute again.
    EXPECT_EQ(std::filesystem::status(f.Path()).permissions() & std::filesystem::perms::owner_write,
              std::filesystem::perms::none);
}

TEST(WAVSave, RiffSizeBeyond32BitsIsRefusedAndNothingWritten) {
    TempDir dir;
    const auto p = dir / "huge.wav";
    // A sparse file whose data chunk leaves less room than the tag needs.
    const std::uint32_t dataSize = 0xFFFFFF00u;
    TByteBuilder dataHead;
    dataHead.Bytes("data").U32LE(dataSize);
    // The size is passed in separately because the audio is not part of these bytes: the body has
    // just the fmt chunk and the header of the data chunk.
    const Bytes head = Riff(Cat({FmtPCM(), dataHead.Release()}), 4 + 24 + 8 + std::int64_t{dataSize});
    WriteFileBytes(p, head);
    // Extends the file to the length its header claims without writing the audio, so the test need
    // not write 4 GiB.
    std::filesystem::resize_file(p, head.size() + dataSize);
    TWAVTag tag;
    ASSERT_EQ(tag.LoadFromFile(p), wavSuccess);
    tag.SetText(u"INAM", std::u16string(300, u'x'));
    EXPECT_EQ(tag.SaveToFile(p), wavSizeOverflow);
    EXPECT_EQ(std::filesystem::file_size(p), head.size() + dataSize);
    TFileStream s(p, TFileMode::fmOpenRead);
    // Only the head is read back. Together with the unchanged file size this shows the refusal
    // came before any write, without comparing gigabytes.
    EXPECT_EQ(s.ReadBytes(static_cast<std::int64_t>(head.size())), head);
}

// The form's first four bytes decide early whether the file is a RIFF file at
// all; the answer is the one the chunk walk gives.
TEST(WAVLoad, FormBehindALeadingTagOrNotThere) {
    const Bytes wave = SimpleWave(InfoList({{"INAM", Str("Name")}}));
    TMemoryStream rf64Stream;
    rf64Stream.LoadFromFile(FixturePath("wav/rf64.wav"));
    const Bytes rf64 = rf64Stream.Bytes();
    auto withTag = [](const Bytes& rest) {
        // The last four bytes are the size, with 7 bits used in each: 1 followed by 0 means 1 *
        // 128.
        Bytes f{'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0};  // 128 bytes of body
        f.resize(10 + 128, 0);
        return Cat({f, rest});
    };
    // Changes only the first four letters of a valid file, so nothing but the form's name can be
    // the reason for a refusal.
    auto renamed = [&](const char* magic) {
        Bytes f = wave;
        std::copy(magic, magic + 4, f.begin());
        return f;
    };
    struct TRow {
        const char* Name;
        Bytes File;
        int Result;
    } rows[] = {
        {"Riff", wave, wavSuccess},
        {"RiffBehindATag", withTag(wave), wavSuccess},
        {"Rf64", rf64, wavSuccess},
        {"Rf64BehindATag", withTag(rf64), wavSuccess},
        {"AiffForm", renamed("FORM"), wavNotWave},
        {"BigEndianRiff", renamed("RIFX"), wavNotWave},
        {"NotAWaveForm", Cat({Bytes(wave.begin(), wave.begin() + 8), Str("AVI "), Bytes(wave.begin() + 12, wave.end())}),
         wavNotWave},
        {"OnlyTheMagic", Str("RIFF"), wavNotWave},
        {"TagThenNothing", withTag({}), wavNotWave},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TMemoryStream m(row.File);
        // An odd starting position shows two things: loading does not depend on where the stream
        // stands, and it puts the position back, for refused files too.
        m.SetPosition(3);
        TWAVTag tag;
        EXPECT_EQ(tag.LoadFromStream(m), row.Result);
        EXPECT_EQ(tag.Loaded, row.Result == wavSuccess);
        EXPECT_EQ(m.Position(), 3);
        // A size other than 0 means that the walk really reached the data chunk and did not stop
        // at the header.
        if (row.Result == wavSuccess) EXPECT_NE(tag.SampleDataSize, 0u);
    }
}

// The same tag goes into an empty stream, which gets a header of its own, and into an existing
// wave, where it lands in front of the other chunks.
TEST(WAVSave, SaveToStreamOnAnEmptyStreamAndOnAFile) {
    TMemoryStream empty;
    TWAVTag tag;
    tag.SetText(u"INAM", u"Stream");
    ASSERT_EQ(tag.SaveToStream(empty), wavSuccess);
    EXPECT_TRUE(WalkRiff(empty.Bytes()).SizesAgree);
    // The caller's position is kept, although the stream has grown from nothing.
    EXPECT_EQ(empty.Position(), 0);

    TMemoryStream wave(SimpleWave());
    ASSERT_EQ(tag.SaveToStream(wave), wavSuccess);
    EXPECT_EQ(WalkRiff(wave.Bytes()).Ids, (std::vector<std::string>{"LIST", "fmt ", "data"}));
    TWAVTag back;
    ASSERT_EQ(back.LoadFromStream(wave), wavSuccess);
    EXPECT_EQ(back.GetText(u"INAM"), u"Stream");

    // Nothing to write into an empty stream: it stays empty.
    TMemoryStream nothing;
    TWAVTag none;
    // With no items there is no reason to write a header either, so the answer is the same as for
    // a stream that is not a wave.
    EXPECT_EQ(none.SaveToStream(nothing), wavNotWave);
    EXPECT_EQ(nothing.Size(), 0);

    TMemoryStream notWave(Str("fLaC not a wave file"));
    EXPECT_EQ(tag.SaveToStream(notWave), wavNotWave);
    EXPECT_EQ(notWave.Bytes(), Str("fLaC not a wave file"));
}
