/*
 * Drives TID3v1Tag and the RemoveID3v1 functions against exact bytes. The tests lay out audio, an
 * optional Lyrics3 block and a 128-byte tag at the very end, in a memory stream or a temporary
 * file, then save, load or remove and compare what is left. The bool passed to a save decides
 * whether the Lyrics3 block is rewritten along with the tag. Result 0 means success.
 * ID3v1ReadOnlyHook is shared by the whole module, so a test that sets it must put it back.
 */
#include "taglib/id3ape/ID3v1.h"

#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"
#include "support/SafetyChecks.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace testsupport;
using Bytes = std::vector<std::uint8_t>;

namespace {
// Text longer than the field is cut at width, and shorter text is followed by zeros.
Bytes Padded(std::string_view text, std::size_t width) {
    Bytes b(width, 0);
    std::copy_n(text.begin(), std::min(text.size(), width), b.begin());
    return b;
}

// A raw 128-byte tag.
Bytes RawTag(std::string_view title, std::uint8_t byte125, std::uint8_t byte126, std::uint8_t genre) {
    // The fields add up to 3 + 30 + 30 + 30 + 4 + 28 = 125 bytes, so the three bytes pushed next
    // land at offsets 125 to 127.
    Bytes tag = Concat({BytesOf("TAG"), Padded(title, 30), Padded("", 30), Padded("", 30), Padded("", 4), Padded("", 28)});
    tag.push_back(byte125);
    tag.push_back(byte126);
    tag.push_back(genre);
    return tag;
}

Bytes Tail(const Bytes& b, std::size_t n) { return Bytes(b.end() - static_cast<std::ptrdiff_t>(n), b.end()); }

std::size_t CountOf(const Bytes& hay, std::string_view needle) {
    std::size_t n = 0;
    for (auto it = hay.begin(); (it = std::search(it, hay.end(), needle.begin(), needle.end())) != hay.end(); ++it) ++n;
    return n;
}

// Resets the module-wide hook when a test ends.
struct HookGuard {
    // Runs after a failed ASSERT too. The hook may hold a lambda that refers to locals of the test
    // and would outlive them if left set.
    ~HookGuard() { ID3v1ReadOnlyHook = nullptr; }
};
}  // namespace

TEST(ID3v1, WritesAndReadsTheTagBytes) {
    TID3v1Tag tag;
    tag.Title = u"Title";
    tag.Artist = u"Artist";
    tag.Album = u"Album";
    tag.Year = u"2024";
    tag.Comment = u"Comment";
    tag.Track = 7;
    tag.Genre = u"Rock";
    TMemoryStream s(FakeAudio(100));
    ASSERT_EQ(tag.SaveToStream(s, false), 0);

    // The zero at offset 125 marks the byte after it as the track, here 7. The last byte is the
    // index of Rock, 17.
    Bytes expected = Concat({BytesOf("TAG"), Padded("Title", 30), Padded("Artist", 30), Padded("Album", 30),
                          BytesOf("2024"), Padded("Comment", 28), Bytes{0x00, 0x07, 17}});
    ASSERT_EQ(s.Bytes().size(), 228u);
    EXPECT_EQ(Tail(s.Bytes(), 128), expected);

    TID3v1Tag back;
    // Nothing seeks between saving and loading, so the load has to find the tag from the end of
    // the stream by itself.
    ASSERT_EQ(back.LoadFromStream(s), 0);
    EXPECT_TRUE(back.Loaded);
    EXPECT_TRUE(back.Revision1);
    EXPECT_EQ(back.Track, 7);
    EXPECT_EQ(back.TrackString, u"7");
    EXPECT_EQ(back.Title, u"Title");
    EXPECT_EQ(back.Comment, u"Comment");
    EXPECT_EQ(back.Genre, u"Rock");
    EXPECT_EQ(back.FileSize(), 228);

    // A second save replaces the tag: the same bytes again.
    ASSERT_EQ(tag.SaveToStream(s, false), 0);
    EXPECT_EQ(s.Bytes().size(), 228u);
    EXPECT_EQ(Tail(s.Bytes(), 128), expected);
}

// The 30-character comment fills offsets 97 to 126, so track 9 is dropped without an error. On
// loading, the nonzero byte 125 means that there is no track.
TEST(ID3v1, FieldWidthsAndTheTrackByte) {
    TID3v1Tag tag;
    tag.Title = std::u16string(40, u't');
    tag.Comment = std::u16string(30, u'c');
    tag.Track = 9;
    TMemoryStream s;
    ASSERT_EQ(tag.SaveToStream(s, false), 0);
    const Bytes& b = s.Bytes();
    ASSERT_EQ(b.size(), 128u);
    EXPECT_EQ(Bytes(b.begin() + 3, b.begin() + 33), Bytes(30, 't'));
    EXPECT_EQ(b[125], 'c');  // a 30-byte comment leaves no room for the track
    EXPECT_EQ(b[126], 'c');

    TID3v1Tag back;
    ASSERT_EQ(back.LoadFromStream(s), 0);
    EXPECT_EQ(back.Title, std::u16string(30, u't'));
    EXPECT_FALSE(back.Revision1);
    EXPECT_EQ(back.Track, 0);
    EXPECT_TRUE(back.TrackString.empty());

    // Both bytes zero: ID3v1.1 with track 0.
    TMemoryStream zero(RawTag("x", 0, 0, 255));
    ASSERT_EQ(back.LoadFromStream(zero), 0);
    EXPECT_TRUE(back.Revision1);
    // Track is 0 for both tags, so TrackString is what tells a stored track 0 from a tag without a
    // track byte.
    EXPECT_EQ(back.TrackString, u"0");
}

// Byte 200 lies beyond the named genres, so it loads as its number unless
// TreatUnknownGenresAsOther turns it into Other. The option leaves a named genre such as 17 alone.
TEST(ID3v1, GenreByteAndText) {
    struct LoadCase {
        std::uint8_t Byte;
        bool AsOther;
        std::u16string Expected;
    };
    for (const auto& c : {LoadCase{200, false, u"200"}, LoadCase{200, true, u"Other"}, LoadCase{255, false, u""},
                          LoadCase{255, true, u"Other"}, LoadCase{191, false, u"Psybient"}, LoadCase{17, true, u"Rock"}}) {
        TID3v1Tag tag;
        tag.TreatUnknownGenresAsOther = c.AsOther;
        TMemoryStream s(RawTag("x", 0, 1, c.Byte));
        ASSERT_EQ(tag.LoadFromStream(s), 0);
        EXPECT_EQ(tag.Genre, c.Expected) << int(c.Byte) << " " << c.AsOther;
    }
    // Saving follows the same exact match as StringToGenreIndex, so rock becomes 12 where Rock is
    // 17. A number is stored as it is, even 200, which has no name.
    struct SaveCase {
        std::u16string Genre;
        std::uint8_t Byte;
    };
    // No genre is 255, the byte that means none.
    for (const auto& c : {SaveCase{u"", 255}, SaveCase{u"Psychadelic", 67}, SaveCase{u"Rock", 17}, SaveCase{u"rock", 12},
                          SaveCase{u"67", 67}, SaveCase{u"200", 200}}) {
        TID3v1Tag tag;
        tag.Genre = c.Genre;
        TMemoryStream s;
        ASSERT_EQ(tag.SaveToStream(s, false), 0);
        EXPECT_EQ(s.Bytes()[127], c.Byte) << U8(c.Genre);
    }
}

TEST(ID3v1, TextThroughTheAnsiCodePageOrRawBytes) {
    TID3v1Tag tag;
    tag.Title = u"Caf\u00e9 \u20ac";
    TMemoryStream s;
    ASSERT_EQ(tag.SaveToStream(s, false), 0);
    // The title starts at offset 3. The expected bytes are Windows-1252, where the euro sign is
    // 0x80.
    EXPECT_EQ(Bytes(s.Bytes().begin() + 3, s.Bytes().begin() + 9), (Bytes{'C', 'a', 'f', 0xE9, ' ', 0x80}));
    TID3v1Tag back;
    ASSERT_EQ(back.LoadFromStream(s), 0);
    EXPECT_EQ(back.Title, u"Caf\u00e9 \u20ac");
    back.ReturnANSIText = false;
    ASSERT_EQ(back.LoadFromStream(s), 0);
    // Without the code page each byte becomes the character of the same value. 0xE9 reads the same
    // either way, so the last character alone shows the difference.
    EXPECT_EQ(back.Title, u"Caf\u00e9 \u0080");

    tag.SetANSIText = false;  // the low eight bits of each character
    ASSERT_EQ(tag.SaveToStream(s, false), 0);
    // Offset 8 is the sixth title byte: U+20AC keeps just its low byte 0xAC.
    EXPECT_EQ(s.Bytes()[8], 0xAC);

    TMemoryStream padded(RawTag("  spaced  ", 0, 1, 0));
    ASSERT_EQ(back.LoadFromStream(padded), 0);
    EXPECT_EQ(back.Title, u"spaced");
    back.TrimText = false;
    ASSERT_EQ(back.LoadFromStream(padded), 0);
    EXPECT_EQ(back.Title, u"  spaced  ");
}

TEST(ID3v1, WritesTheLyrics3Block) {
    TID3v1Tag tag;
    tag.Title = u"T";
    tag.SetLyrics(u"abc");
    const Bytes audio = FakeAudio(300);
    TMemoryStream s(audio);
    ASSERT_EQ(tag.SaveToStream(s, true), 0);
    // The size 000033 counts from LYRICSBEGIN up to the digits: 11 for the marker, 11 for IND and
    // 11 for LYR. Six digits and the nine characters of LYRICS200 bring the block to 48 bytes.
    const Bytes block = BytesOf("LYRICSBEGININD00003100LYR00003abc000033LYRICS200");
    ASSERT_EQ(s.Bytes().size(), audio.size() + block.size() + 128);
    EXPECT_EQ(Bytes(s.Bytes().begin() + 300, s.Bytes().begin() + 300 + 48), block);
    EXPECT_EQ(Bytes(s.Bytes().begin(), s.Bytes().begin() + 300), audio);

    TID3v1Tag back;
    ASSERT_EQ(back.LoadFromStream(s), 0);
    EXPECT_EQ(back.LyricsSize(), 48u);
    EXPECT_EQ(back.GetLyrics(), u"abc");
    ASSERT_EQ(back.LyricsFrames.size(), 2u);
    EXPECT_EQ(back.LyricsFrames[0]->ID, u"IND");
    EXPECT_EQ(back.FindLyricsFrame(u"LYR")->Index(), 1);

    // Saving again replaces block and tag: the same bytes.
    const Bytes once = s.Bytes();
    ASSERT_EQ(tag.SaveToStream(s, true), 0);
    EXPECT_EQ(s.Bytes(), once);

    // The extended fields carry the current texts; indicator flags follow the tag.
    tag.SetLyricsFrame(u"ETT", u"old");
    tag.Title = u"Long";
    tag.LyricsHasTimeStamp = true;
    tag.SetLyrics(u"");
    ASSERT_EQ(tag.SaveToStream(s, true), 0);
    // The stored ETT text gives way to the title Long. The indicators 010 say no lyrics but a time
    // stamp, and no LYR field is written. The size is 11 + 11 + 12 = 34, and the whole block 49
    // bytes.
    const Bytes block2 = BytesOf("LYRICSBEGININD00003010ETT00004Long000034LYRICS200");
    EXPECT_EQ(Bytes(s.Bytes().begin() + 300, s.Bytes().begin() + 300 + 49), block2);
    EXPECT_EQ(s.Bytes().size(), 300 + 49 + 128u);
}

TEST(ID3v1, SaveWithoutLyricsKeepsTheBlock) {
    const Bytes audio = FakeAudio(200);
    const Bytes block = BytesOf("LYRICSBEGININD00003100LYR00003abc000033LYRICS200");
    TMemoryStream s(Concat({audio, block, RawTag("old", 0, 1, 0)}));
    TID3v1Tag tag;
    tag.Title = u"new";
    ASSERT_EQ(tag.SaveToStream(s, false), 0);
    ASSERT_EQ(s.Bytes().size(), 200 + block.size() + 128);
    // Just the last 128 bytes are replaced, so the first 200 + 48 = 248 stay as they were.
    EXPECT_EQ(Bytes(s.Bytes().begin(), s.Bytes().begin() + 248), Concat({audio, block}));
    TID3v1Tag back;
    ASSERT_EQ(back.LoadFromStream(s), 0);
    EXPECT_EQ(back.Title, u"new");
    EXPECT_EQ(back.GetLyrics(), u"abc");

    TMemoryStream plain(audio);
    ASSERT_EQ(tag.SaveToStream(plain, false), 0);
    EXPECT_EQ(plain.Bytes().size(), audio.size() + 128);
}

TEST(ID3v1, ExtendedAlbumFromTheLyricsBlock) {
    TID3v1Tag tag;
    ASSERT_EQ(tag.LoadFromFile(FixturePath("apev2/layered.mp3")), 0);
    EXPECT_EQ(tag.SourceFileName, FixturePath("apev2/layered.mp3"));
    // This is longer than the 30 bytes of the tag field, so it can come only from the Lyrics3
    // block, whose text wins over the cut one.
    EXPECT_EQ(tag.Album, u"An Album Name That Is Much Longer Than Thirty");
    EXPECT_EQ(tag.Title, u"V1 Title");
    EXPECT_EQ(tag.Track, 7);
    EXPECT_EQ(tag.Genre, u"Jazz");
    EXPECT_EQ(tag.GetLyrics(), u"[00:01]Hello world");
    EXPECT_TRUE(tag.LyricsHasTimeStamp);
    EXPECT_FALSE(tag.InhibitTracksForRandomSelection);
    ASSERT_NE(tag.FindLyricsFrame(u"AUT"), nullptr);
    EXPECT_EQ(tag.FindLyricsFrame(u"AUT")->Data, u"Someone");
    EXPECT_EQ(tag.LyricsSize(), 116u + 15u);

    TID3v1Tag copy;
    copy.Assign(tag);
    EXPECT_EQ(copy.Album, tag.Album);
    EXPECT_EQ(copy.LyricsFrames.size(), tag.LyricsFrames.size());
    EXPECT_TRUE(copy.LyricsHasTimeStamp);
    // Assign copies the fields and flags, but TrackString and the block size get their values from
    // a load and stay unset in the copy.
    EXPECT_TRUE(copy.TrackString.empty());
    EXPECT_EQ(copy.LyricsSize(), 0u);
}

// The codes depend on the operation: loading a missing file gives 3, while removing from one gives
// 0xFFFF, the same as finding no tag.
TEST(ID3v1, MissingInputs) {
    TID3v1Tag tag;
    EXPECT_EQ(tag.LoadFromMemory(nullptr), 0xFFFF);
    EXPECT_EQ(tag.LoadFromFile("/nonexistent/x.mp3"), 3);
    EXPECT_EQ(RemoveID3v1FromFile("/nonexistent/x.mp3", false), 0xFFFF);

    const Bytes raw = RawTag("mem", 0, 2, 1);
    // The call passes no length, so the pointer must lead to a whole 128-byte tag.
    EXPECT_EQ(tag.LoadFromMemory(raw.data()), 0);
    EXPECT_EQ(tag.Title, u"mem");

    TempCopy shortFile("short.mp3", FakeAudio(100));
    EXPECT_EQ(RemoveID3v1FromFile(shortFile.Path(), false), 0xFFFF);
    EXPECT_EQ(ReadFileBytes(shortFile.Path()), FakeAudio(100));

    TMemoryStream noTag(FakeAudio(500));
    // The object still holds the title mem from the load above, so the checks below show that a
    // load without a tag clears old fields.
    EXPECT_EQ(tag.LoadFromStream(noTag), 0xFFFF);
    EXPECT_FALSE(tag.Loaded);
    EXPECT_TRUE(tag.Title.empty());
    EXPECT_EQ(RemoveID3v1FromStream(noTag), 0xFFFF);
}

TEST(ID3v1, RemovesTagAndBlock) {
    const Bytes audio = FakeAudio(400);
    const Bytes block = BytesOf("LYRICSBEGININD00003100LYR00003abc000033LYRICS200");
    TempCopy f("tagged.mp3", Concat({audio, block, RawTag("x", 0, 1, 0)}));
    EXPECT_EQ(RemoveID3v1FromFile(f.Path(), false), 0);
    EXPECT_EQ(ReadFileBytes(f.Path()), audio);
    EXPECT_EQ(RemoveID3v1FromFile(f.Path(), false), 0xFFFF);
}

// The digits 0000X3 are not a number, so the start of the block cannot be found. The load still
// succeeds with the tag alone.
TEST(ID3v1, NonNumericLyricsSizeKeepsTheTag) {
    TMemoryStream s(Concat({FakeAudio(300), BytesOf("LYRICSBEGININD00003100LYR00003abc0000X3LYRICS200"), RawTag("kept", 0, 4, 8)}));
    TID3v1Tag tag;
    ASSERT_EQ(tag.LoadFromStream(s), 0);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_EQ(tag.Title, u"kept");
    EXPECT_EQ(tag.Track, 4);
    EXPECT_TRUE(tag.LyricsFrames.empty());
    EXPECT_EQ(tag.LyricsSize(), 0u);
}

TEST(ID3v1, DamagedLyricsBlockDoesNotKeepTheOldTag) {
    // "LYRICS200" and a size that does not lead to "LYRICSBEGIN".
    const Bytes junk = BytesOf("abcdefghij000050LYRICS200");
    const Bytes audio = FakeAudio(300);
    TMemoryStream s(Concat({audio, junk, RawTag("oldtitle", 0, 1, 0)}));
    // The size 50 leads back from the digits at offset 310 to 260, inside the audio. With no start
    // found, removal takes off just the 128-byte tag and leaves the 25 junk bytes.
    EXPECT_EQ(RemoveID3v1FromStream(s), 0);
    EXPECT_EQ(s.Bytes(), Concat({audio, junk}));

    TMemoryStream s2(Concat({audio, junk, RawTag("oldtitle", 0, 1, 0)}));
    TID3v1Tag tag;
    tag.Title = u"new";
    tag.SetLyrics(u"la");
    ASSERT_EQ(tag.SaveToStream(s2, true), 0);
    EXPECT_EQ(CountOf(s2.Bytes(), "oldtitle"), 0u);
    EXPECT_EQ(CountOf(s2.Bytes(), "TAG"), 1u);
    EXPECT_EQ(Bytes(s2.Bytes().begin(), s2.Bytes().begin() + 325), Concat({audio, junk}));
    TID3v1Tag back;
    ASSERT_EQ(back.LoadFromStream(s2), 0);
    EXPECT_EQ(back.GetLyrics(), u"la");
}

// A field's size has five digits, so 99999 characters fit and 100000 do not. A refused save must
// leave the stream or file exactly as it was.
TEST(ID3v1, LyricsTooLongForTheSizeDigitsAreRefused) {
    const Bytes original = Concat({FakeAudio(300), RawTag("x", 0, 1, 0)});
    TID3v1Tag tag;
    tag.SetLyrics(std::u16string(100000, u'a'));
    TMemoryStream s(original);
    EXPECT_EQ(tag.SaveToStream(s, true), 5);
    EXPECT_EQ(s.Bytes(), original);
    EXPECT_EQ(tag.LyricsTagSaveToStream(s), 0xFFFF);
    EXPECT_EQ(s.Bytes(), original);
    TempCopy f("long.mp3", original);
    EXPECT_EQ(tag.SaveToFile(f.Path(), true), 5);
    EXPECT_EQ(ReadFileBytes(f.Path()), original);

    // The largest field that fits still round-trips.
    tag.SetLyrics(std::u16string(99999, u'b'));
    ASSERT_EQ(tag.SaveToStream(s, true), 0);
    TID3v1Tag back;
    ASSERT_EQ(back.LoadFromStream(s), 0);
    EXPECT_EQ(back.GetLyrics().size(), 99999u);

    // Fields that fit one by one but not together in six digits.
    for (int i = 0; i < 11; ++i) tag.AddLyricsFrame(u"INF")->Data = std::u16string(99999, u'c');
    TMemoryStream s2(original);
    // Twelve fields, LYR among them, of 8 + 99999 bytes each come to 1200084, which needs seven
    // digits.
    EXPECT_EQ(tag.SaveToStream(s2, true), 5);
    EXPECT_EQ(s2.Bytes(), original);
}

// When an ID occurs twice, GetLyrics returns the last LYR but SetLyrics changes the first. IDs are
// matched with case, and setting an absent ID adds it.
TEST(ID3v1, LyricsFieldOperations) {
    TID3v1Tag tag;
    tag.AddLyricsFrame(u"LYR")->Data = u"one";
    tag.AddLyricsFrame(u"LYR")->Data = u"two";
    EXPECT_EQ(tag.GetLyrics(), u"two");  // the last one
    tag.SetLyrics(u"first");
    EXPECT_EQ(tag.LyricsFrames[0]->Data, u"first");
    EXPECT_TRUE(tag.DeleteLyricsFrame(u"LYR"));
    EXPECT_EQ(tag.LyricsFrames.size(), 1u);
    EXPECT_FALSE(tag.DeleteLyricsFrame(5));
    EXPECT_EQ(tag.FindLyricsFrame(u"lyr"), nullptr);
    tag.SetLyricsFrame(u"AUT", u"me");
    EXPECT_EQ(tag.FindLyricsFrame(u"AUT")->Data, u"me");
}

TEST(ID3v1, ReadOnlyFilesAskTheHook) {
    HookGuard guard;
    const Bytes original = Concat({FakeAudio(300), RawTag("x", 0, 1, 0)});
    TempCopy f("ro.mp3", original);
    ASSERT_TRUE(SetFileReadOnly(f.Path(), true));
    TID3v1Tag tag;
    tag.Title = u"y";
    // With no hook set, a read-only file is refused with 6.
    EXPECT_EQ(tag.SaveToFile(f.Path(), false), 6);
    EXPECT_EQ(RemoveID3v1FromFile(f.Path(), false), 6);
    EXPECT_EQ(ReadFileBytes(f.Path()), original);

    int asked = 0;
    int answer = 0;
    // The hook answers through action: 0 refuses, 1 saves and clears the read-only flag, 2 saves
    // and leaves the file read-only. The lambda reads answer by reference, so a change below takes
    // effect on the next save.
    ID3v1ReadOnlyHook = [&](const std::filesystem::path& name, int reason, int& action) {
        ++asked;
        EXPECT_EQ(name, f.Path());
        EXPECT_EQ(reason, 0);
        action = answer;
    };
    EXPECT_EQ(tag.SaveToFile(f.Path(), false), 6);
    EXPECT_EQ(asked, 1);
    answer = 2;
    EXPECT_EQ(tag.SaveToFile(f.Path(), true), 0);
    EXPECT_TRUE(FileIsReadOnly(f.Path()));
    answer = 1;
    tag.Title = u"z";
    EXPECT_EQ(tag.SaveToFile(f.Path(), false), 0);
    EXPECT_FALSE(FileIsReadOnly(f.Path()));
    TID3v1Tag back;
    ASSERT_EQ(back.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(back.Title, u"z");
}

TEST(ID3v1, KeepsTheModificationTimeWhenAsked) {
    TempCopy f("time.mp3", FakeAudio(300));
    // The nanoseconds are nonzero, so a time kept only to the second would fail the tv_nsec check.
    const timespec past{1000000000, 123456789};
    ASSERT_TRUE(SetFileModificationTime(f.Path(), past));
    TID3v1Tag tag;
    tag.Title = u"t";
    tag.PreserveFileDateTime = true;
    ASSERT_EQ(tag.SaveToFile(f.Path(), false), 0);
    auto now = GetFileModificationTime(f.Path());
    ASSERT_TRUE(now);
    EXPECT_EQ(now->tv_sec, past.tv_sec);
    EXPECT_EQ(now->tv_nsec, past.tv_nsec);

    ASSERT_EQ(RemoveID3v1FromFile(f.Path(), true), 0);
    now = GetFileModificationTime(f.Path());
    EXPECT_EQ(now->tv_sec, past.tv_sec);

    // The file still has the old time after the removal, so the change seen below comes from this
    // save.
    tag.PreserveFileDateTime = false;
    ASSERT_EQ(tag.SaveToFile(f.Path(), false), 0);
    EXPECT_NE(GetFileModificationTime(f.Path())->tv_sec, past.tv_sec);
}

TEST(ID3v1, SavingCreatesAMissingFile) {
    TempDir dir;
    TID3v1Tag tag;
    tag.Title = u"new";
    ASSERT_EQ(tag.SaveToFile(dir / "new.mp3", false), 0);
    EXPECT_EQ(ReadFileBytes(dir / "new.mp3").size(), 128u);
    // Saving, like loading, records the path in SourceFileName.
    EXPECT_EQ(tag.SourceFileName, dir / "new.mp3");
}

TEST(ID3v1, FailingStreamNeverReportsSuccess) {
    const Bytes audio = FakeAudio(500);
    const Bytes original =
        Concat({audio, BytesOf("LYRICSBEGININD00003100LYR00003abc000033LYRICS200"), RawTag("old", 0, 1, 0)});
    TID3v1Tag tag;
    tag.Title = u"a longer new title";
    tag.SetLyrics(u"new lyrics, longer than before");
    int failures = 0;
    for (const bool failReads : {false, true}) {
        for (int budget = 0; budget < 40; ++budget) {
            // Each run starts from a fresh copy of the original, and a budget that outlasts the
            // save takes the else branch.
            TMemoryStream inner(original);
            FailingStream s(inner, budget, failReads);
            const int result = tag.SaveToStream(s, true);
            if (s.Failed()) {
                ++failures;
                EXPECT_TRUE(result == 4 || result == 5) << budget << " " << failReads << " -> " << result;
            } else {
                EXPECT_EQ(result, 0);
                TID3v1Tag back;
                // Loads from inner, not from s, so it sees the bytes that arrived and the budget
                // plays no part.
                ASSERT_EQ(back.LoadFromStream(inner), 0);
                EXPECT_EQ(back.GetLyrics(), u"new lyrics, longer than before");
            }
            // Whatever failed, the audio in front of the tags is untouched.
            EXPECT_EQ(HashPrefix(inner.Bytes(), audio.size()), HashPrefix(audio, audio.size()));

            TMemoryStream inner2(original);
            FailingStream s2(inner2, budget, failReads);
            const int removed = RemoveID3v1FromStream(s2);
            EXPECT_EQ(removed == 0, !s2.Failed());
            EXPECT_EQ(HashPrefix(inner2.Bytes(), audio.size()), HashPrefix(audio, audio.size()));
        }
    }
    // Without this the test would pass even if no failure had ever been triggered.
    EXPECT_GT(failures, 2);
}

TEST(ID3v1, FailedFileSaveLeavesTheOriginal) {
    const Bytes original = Concat({FakeAudio(3000), RawTag("old", 0, 1, 0)});
    TempCopy f("full.mp3", original);
    TID3v1Tag tag;
    tag.Title = u"new";
    tag.SetLyrics(u"these lyrics make the file grow");
    {
        // The new file would be larger than the disk allows.
        FileSizeLimit limit(original.size() + 20);
        // The lyrics add a block of 11 + 11 + 39 + 15 = 76 bytes, so the file would grow from 3128
        // to 3204 against a limit of 3148.
        EXPECT_EQ(tag.SaveToFile(f.Path(), true), 5);
    }
    EXPECT_EQ(ReadFileBytes(f.Path()), original);
    // No temporary or partly written file may stay beside the original.
    EXPECT_EQ(ListFolder(f.Path().parent_path()), std::vector<std::string>{"full.mp3"});

    // Replacing the tag alone keeps the size, so it is written in place.
    {
        FileSizeLimit limit(original.size());
        // The tag still holds the lyrics, but false leaves them out. The limit is the present
        // size, so growing by a single byte would fail.
        EXPECT_EQ(tag.SaveToFile(f.Path(), false), 0);
    }
    TID3v1Tag back;
    ASSERT_EQ(back.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(back.Title, u"new");
    EXPECT_EQ(HashPrefix(ReadFileBytes(f.Path()), 3000), HashPrefix(original, 3000));
}
