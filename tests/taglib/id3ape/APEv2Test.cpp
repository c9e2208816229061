/*
 * Checks how APEv2 tags are loaded, saved and removed, in memory streams and in files. The helpers
 * build tags byte by byte without calling the library, so the writer's output is compared with an
 * independent layout and the loader is fed sound or deliberately damaged input. Audio goes in
 * front, and Lyrics3 or ID3v1 blocks go behind, because a rewrite must leave the bytes on both
 * sides as they were. The library calls return numeric result codes, 0 for success. The read-only
 * hook is a global, so the test that sets it must also reset it.
 */
#include "taglib/id3ape/APEv2.h"

#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"
#include "support/SafetyChecks.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <optional>
#include <string>

using namespace testsupport;
using Bytes = std::vector<std::uint8_t>;

namespace {
// Appends the lowest byte first, as APE tags store their numbers: 2000 (0x7D0) becomes D0 07 00
// 00.
void PutLE32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Header and footer share this 32-byte layout: 8 bytes of preamble, four 32-bit numbers and 8
// reserved bytes. Only the flags tell the two apart. A nonzero reserved value fills all 8 last
// bytes.
Bytes Block(std::uint32_t version, std::uint32_t size, std::uint32_t count, std::uint32_t flags,
            std::uint8_t reserved = 0) {
    Bytes b = BytesOf("APETAGEX");
    PutLE32(b, version);
    PutLE32(b, size);
    PutLE32(b, count);
    PutLE32(b, flags);
    b.insert(b.end(), 8, reserved);
    return b;
}

// Flags holds the item kind in bits 1 and 2: 0 is UTF-8 text, 2 binary, 4 an external locator and
// 6 reserved.
struct RawItem {
    std::string Key;
    Bytes Value;
    std::uint32_t Flags = 0;
};

// Each item is value size, flags, key, a zero byte and the value. The size counts the value alone,
// so an item takes 9 bytes more than its key and value together.
Bytes Items(const std::vector<RawItem>& items) {
    Bytes b;
    for (const auto& it : items) {
        PutLE32(b, static_cast<std::uint32_t>(it.Value.size()));
        PutLE32(b, it.Flags);
        b.insert(b.end(), it.Key.begin(), it.Key.end());
        b.push_back(0);
        b.insert(b.end(), it.Value.begin(), it.Value.end());
    }
    return b;
}

// A version 2000 tag with header and footer.
Bytes Tag(const std::vector<RawItem>& items) {
    const Bytes body = Items(items);
    // The size field covers the items and the footer but not the header, so the whole tag is 32
    // bytes longer than the field says.
    const auto size = static_cast<std::uint32_t>(body.size() + 32);
    const auto count = static_cast<std::uint32_t>(items.size());
    // Bit 31 says that the tag has a header, and bit 29 marks the block that is the header. The
    // footer therefore carries 0x80000000 and the header 0xA0000000.
    return Concat({Block(2000, size, count, 0xA0000000), body, Block(2000, size, count, 0x80000000)});
}

Bytes ID3v1Tag(std::string_view title) {
    Bytes t = BytesOf("TAG");
    t.insert(t.end(), title.begin(), title.end());
    // An ID3v1 tag has a fixed length of 128 bytes. The title starts at offset 3 and zeros fill
    // the rest.
    t.resize(128, 0);
    return t;
}

// The six digits before LYRICS200 give the length from LYRICSBEGIN up to the digits: 11 + 11 + 11
// = 33 here. A change to the fields must change this number too.
Bytes Lyrics() { return BytesOf("LYRICSBEGININD00003100LYR00003abc000033LYRICS200"); }

Bytes Jpeg() { return ReadFileBytes(FixturePath("apev2/cover.jpg")); }

// Clears the global hook on every way out of the test, including the early return of a failed
// ASSERT. The hook set below refers to a local variable, so it must not outlive the test.
struct HookGuard {
    ~HookGuard() { APEv2ReadOnlyHook = nullptr; }
};
}  // namespace

TEST(APEv2, WritesHeaderItemsAndFooter) {
    TAPEv2Tag tag;
    tag.AddTextFrame(u"Title", u"Hello");
    TMemoryStream bin(BytesOf("xabc"));
    // Copying starts at the current position, so the item gets "abc" without the "x". The position
    // is put back to 1 afterwards.
    bin.SetPosition(1);
    EXPECT_EQ(tag.AddBinaryFrame(u"Bin", bin, 3), 1);
    EXPECT_EQ(bin.Position(), 1);
    const Bytes audio = FakeAudio(200);
    TMemoryStream s(audio);
    ASSERT_EQ(tag.SaveToStream(s), 0);

    const Bytes expected = Tag({{"Title", BytesOf("Hello")}, {"Bin", BytesOf("abc"), 2}});
    EXPECT_EQ(s.Bytes(), Concat({audio, expected}));
    // Each item counts key, value and 9 bytes of overhead, and 32 is the footer: 19 + 15 + 32 =
    // 66. The header is left out, as in the size field.
    EXPECT_EQ(tag.CalculateTagSize(), (5 + 5 + 9) + (3 + 3 + 9) + 32);

    TAPEv2Tag back;
    ASSERT_EQ(back.LoadFromStream(s), 0);
    EXPECT_TRUE(back.Loaded);
    EXPECT_EQ(back.Version, 2000u);
    // These are the flags of the footer; the header's would also have bit 29 set.
    EXPECT_EQ(back.Flags, 0x80000000u);
    EXPECT_EQ(back.Size, expected.size() - 32);
    EXPECT_EQ(back.FileSize(), static_cast<std::int64_t>(s.Bytes().size()));
    ASSERT_EQ(back.Count(), 2);
    // Lookup by name ignores case, while the stored spelling "Title" stays and is what the next
    // save writes.
    EXPECT_EQ(back.GetText(u"TITLE"), u"Hello");
    EXPECT_EQ(back.Frames[1]->Format, TAPEv2FrameFormat::ffBinary);

    // Saving again gives the same bytes; upper-cased keys when asked.
    ASSERT_EQ(back.SaveToStream(s), 0);
    EXPECT_EQ(s.Bytes(), Concat({audio, expected}));
    back.UpperCaseFieldNamesToWrite = true;
    ASSERT_EQ(back.SaveToStream(s), 0);
    EXPECT_EQ(s.Bytes(), Concat({audio, Tag({{"TITLE", BytesOf("Hello")}, {"BIN", BytesOf("abc"), 2}})}));
}

TEST(APEv2, TextAndSizeTexts) {
    TAPEv2Tag tag;
    TMemoryStream big(Bytes(1536, 1));
    TMemoryStream small(Bytes(1023, 1));
    tag.AddBinaryFrame(u"Big", big, 1536);
    tag.AddBinaryFrame(u"Small", small, 1023);
    EXPECT_EQ(tag.Frames[0]->GetText(), u"BINARY 1.50 KB");
    EXPECT_EQ(tag.Frames[1]->GetText(), u"BINARY 1023 Byte");
    EXPECT_TRUE(tag.Frames[0]->AlreadyParsed);
    EXPECT_EQ(tag.GetText(u"Big"), u"");  // only text items answer by name
    EXPECT_EQ(APEv2SizeText(0), u"0 Byte");
    EXPECT_EQ(APEv2SizeText(1048576), u"1.00 MB");
    // The unit is chosen before rounding: 1048575 is still below one MB, so it is shown in KB,
    // where 1023.999 rounds up to 1024.00.
    EXPECT_EQ(APEv2SizeText(1048575), u"1024.00 KB");
    EXPECT_EQ(APEv2SizeText(10ull << 30), u"10.00 GB");
    EXPECT_EQ(APEv2SizeText(1234567), u"1.18 MB");

    // Invalid UTF-8 reads as ANSI; trailing blanks and controls go.
    TAPEv2Frame* f = tag.AddFrame(u"Latin");
    f->Format = TAPEv2FrameFormat::ffText;
    // E9 followed by a blank is not valid UTF-8, which is what sends the value down the ANSI path
    // and gives an e with acute accent.
    f->Stream.WriteBytes(Bytes{'c', 'a', 'f', 0xE9, ' ', '\r', 0});
    EXPECT_EQ(f->GetText(), u"caf\u00e9");

    tag.SetText(u"Artist", u"One");
    // Setting text matches the key without regard to case, so this overwrites the item and keeps
    // its first spelling "Artist". FrameExists does compare case, hence index 3 for one spelling
    // and -1 for the other.
    tag.SetText(u"ARTIST", u"Two");
    EXPECT_EQ(tag.FrameTypeCount(u"artist"), 1);
    EXPECT_EQ(tag.FrameExists(u"Artist"), 3);
    EXPECT_EQ(tag.FrameExists(u"ARTIST"), -1);
    EXPECT_EQ(tag.GetText(u"artist"), u"Two");
    // Setting an empty text by name deletes the item instead of storing an empty one.
    tag.SetText(u"artist", u"");
    EXPECT_EQ(tag.FrameTypeCount(u"Artist"), 0);
    EXPECT_TRUE(tag.DeleteFrameByName(u"latin"));
    // An index past the end is refused with false.
    EXPECT_FALSE(tag.DeleteFrame(7));
}

TEST(APEv2, ListItems) {
    TAPEv2Tag tag;
    TStringList list{u"producer=Ann", u"mixer=B\u00f6b"};
    tag.SetList(u"TIPL", list);
    // A list is stored as alternating names and values, each ended by CR LF, in UTF-8. The
    // expected literal is split before the last "b" because the hex escape would otherwise take
    // that letter as another digit.
    EXPECT_EQ(BytesOf(std::string(tag.Frames[0]->Value().begin(), tag.Frames[0]->Value().end())),
              BytesOf("producer\r\nAnn\r\nmixer\r\nB\xc3\xb6" "b\r\n"));
    TStringList back;
    ASSERT_TRUE(tag.GetList(u"tipl", back));
    EXPECT_EQ(back.Items(), list.Items());

    // A CR without LF is dropped; an odd last string is ignored.
    TAPEv2Frame* f = tag.AddFrame(u"Odd");
    f->Format = TAPEv2FrameFormat::ffText;
    f->Stream.WriteBytes(BytesOf("a\rb\r\nvalue  \r\nlonely"));
    ASSERT_TRUE(f->GetList(back));
    // The blanks behind "value" are trimmed as well, leaving one pair from the three strings.
    EXPECT_EQ(back.Items(), (std::vector<std::u16string>{u"ab=value"}));
    // The bytes are unchanged; the format alone decides whether an item can be read as a list.
    f->Format = TAPEv2FrameFormat::ffBinary;
    EXPECT_FALSE(f->GetList(back));
}

TEST(APEv2, TagWithOnlyEmptyItemsIsRemoved) {
    const Bytes audio = FakeAudio(300);
    TMemoryStream s(Concat({audio, Tag({{"Title", BytesOf("x")}}), ID3v1Tag("v1")}));
    TAPEv2Tag tag;
    ASSERT_EQ(tag.LoadFromStream(s), 0);
    // This empties the item through the frame, not through the tag. With nothing left to write,
    // the save drops header and footer too, and the ID3v1 tag moves up against the audio.
    tag.Frames[0]->SetText(u"");
    ASSERT_EQ(tag.SaveToStream(s), 0);
    EXPECT_EQ(s.Bytes(), Concat({audio, ID3v1Tag("v1")}));
    EXPECT_EQ(tag.Count(), 0);
}

TEST(APEv2, SkipsLocatorItemsAndReadsOn) {
    // Flags 4 and 6 mark a locator and a reserved kind. Neither is kept, but the reader must still
    // step over their values by size to reach "B".
    TMemoryStream s(Concat({FakeAudio(100), Tag({{"A", BytesOf("1")}, {"Link", BytesOf("http://x"), 4},
                                           {"Reserved", BytesOf("zz"), 6}, {"B", BytesOf("2")}})}));
    TAPEv2Tag tag;
    ASSERT_EQ(tag.LoadFromStream(s), 0);
    ASSERT_EQ(tag.Count(), 2);
    EXPECT_EQ(tag.GetText(u"B"), u"2");
}

TEST(APEv2, RecognisesPictures) {
    const Bytes jpeg = Jpeg();
    TAPEv2Tag tag;
    TMemoryStream picture(jpeg);
    // A cover is taken from the whole stream whatever its position, unlike AddBinaryFrame, which
    // starts at the current one. The comparison with the full JPEG below shows this.
    picture.SetPosition(10);
    const int i = tag.AddCoverArtFrame(u"Some key", picture, u"");
    EXPECT_TRUE(tag.Frames[static_cast<std::size_t>(i)]->IsCoverArt());
    TMemoryStream out;
    TAPEv2PictureFormat format{};
    std::u16string description = u"x";
    ASSERT_TRUE(tag.GetCoverArtFromFrame(i, out, format, description));
    EXPECT_EQ(out.Bytes(), jpeg);
    EXPECT_EQ(out.Position(), 0);
    EXPECT_EQ(format, TAPEv2PictureFormat::pfJPEG);
    EXPECT_TRUE(description.empty());

    auto binary = [&](std::u16string key, Bytes value) {
        TMemoryStream v(value);
        return tag.AddBinaryFrame(key, v, static_cast<std::int64_t>(value.size()));
    };
    // A cover art key is enough on its own, even if the data is no known picture. Under another
    // key the value itself must show a picture, as the next two items do and do not.
    const int anyData = binary(u"Cover Art (front)", BytesOf("not a picture"));
    const int described = binary(u"Other", Concat({BytesOf("a.jpg"), Bytes{0}, jpeg}));
    const int plain = binary(u"Other", BytesOf("plain\0data"));
    EXPECT_TRUE(tag.Frames[anyData]->IsCoverArt());
    EXPECT_TRUE(tag.Frames[described]->IsCoverArt());
    EXPECT_FALSE(tag.Frames[plain]->IsCoverArt());
    // A text item is no cover, even under a cover art key. It also leaves the binary item of the
    // same key in place, so five items exist at this point.
    const int text = tag.AddTextFrame(u"Cover Art (Front)", u"text");
    EXPECT_FALSE(tag.Frames[text]->IsCoverArt());
    EXPECT_EQ(tag.CoverArtCount(), 3);
    // Cover indexes count from 0 over the covers alone: 0 is the first picture, 1 is anyData and 2
    // is described. Index 3 is past the end and gives -1.
    EXPECT_EQ(tag.GetFrameIndexOfCoverArtIndex(1), anyData);
    EXPECT_EQ(tag.GetFrameIndexOfCoverArtIndex(3), -1);

    ASSERT_TRUE(tag.GetCoverArtInfo(described, format, description));
    EXPECT_EQ(description, u"a.jpg");
    const std::uint8_t* descPtr = nullptr;
    const std::uint8_t* data = nullptr;
    std::int64_t size = 0;
    ASSERT_TRUE(tag.GetCoverArtInfoPointer(described, format, descPtr, data, size));
    // Both pointers lead into the item's own value and are not copies, so they must not be used
    // after the item is changed or deleted. The data starts at 6: five characters of "a.jpg" and
    // the zero byte.
    EXPECT_EQ(descPtr, tag.Frames[described]->Value().data());
    EXPECT_EQ(data, descPtr + 6);
    EXPECT_EQ(size, static_cast<std::int64_t>(jpeg.size()));

    tag.DeleteAllCoverArts();
    // The plain binary item and the text item remain.
    EXPECT_EQ(tag.Count(), 2);
}

TEST(APEv2, PictureBytesStartAfterTheDescription) {
    TAPEv2Tag tag;
    // Adding a binary item appends even if the key is already there, so the two front covers below
    // stay separate items with their own indexes.
    auto binary = [&](std::u16string key, Bytes value) {
        TMemoryStream v(value);
        return tag.AddBinaryFrame(key, v, static_cast<std::int64_t>(value.size()));
    };
    // A picture of a format without a known signature that happens to hold
    // "BM" and FF D8 inside: all of it is the picture.
    const Bytes webp = Concat({BytesOf("RIFF\x20\0\0\0WEBPVP8 xxBMyy"), Bytes{0xFF, 0xD8, 1, 2}});
    const int a = binary(u"Cover Art (Back)", Concat({BytesOf("x.webp"), Bytes{0}, webp}));
    // A description that itself begins with a signature.
    const int b = binary(u"Cover Art (Front)", Concat({BytesOf("BMW.jpg"), Bytes{0}, Jpeg()}));
    // A bare JPEG, stored without description.
    const int c = binary(u"Cover Art (Front)", Jpeg());
    struct Case {
        int Index;
        Bytes Data;
        TAPEv2PictureFormat Format;
        std::u16string Description;
    };
    // The first zero byte ends the description, and what follows is the picture, even if its
    // format is unknown. The bare JPEG must be told from a description by its leading signature,
    // since its own data may contain zero bytes.
    for (const auto& k : {Case{a, webp, TAPEv2PictureFormat::pfUnknown, u"x.webp"},
                          Case{b, Jpeg(), TAPEv2PictureFormat::pfJPEG, u"BMW.jpg"},
                          Case{c, Jpeg(), TAPEv2PictureFormat::pfJPEG, u""}}) {
        TMemoryStream out;
        TAPEv2PictureFormat format{};
        std::u16string description;
        ASSERT_TRUE(tag.GetCoverArtFromFrame(k.Index, out, format, description));
        EXPECT_EQ(out.Bytes(), k.Data) << k.Index;
        EXPECT_EQ(format, k.Format) << k.Index;
        EXPECT_EQ(description, k.Description);
    }
    TMemoryStream out;
    TAPEv2PictureFormat format{};
    std::u16string description;
    EXPECT_FALSE(tag.GetCoverArtFromFrame(9, out, format, description));
}

TEST(APEv2, CoverArtKeys) {
    // The result is the key's position in APEv2CoverArtKeys, found without regard to case.
    EXPECT_EQ(APEv2CoverArtKeyType(u"cover art (back)"), 4);
    // A blank and a number may follow the key, to tell several pictures of one kind apart. Other
    // trailing text, even a lone blank, makes it no cover art key.
    EXPECT_EQ(APEv2CoverArtKeyType(u"Cover Art (Front) 2"), 3);
    EXPECT_EQ(APEv2CoverArtKeyType(u"Cover Art (Other)"), 0);
    EXPECT_EQ(APEv2CoverArtKeyType(u"Cover Art (Front)x"), std::nullopt);
    EXPECT_EQ(APEv2CoverArtKeyType(u"Cover Art (Front) "), std::nullopt);
    EXPECT_EQ(APEv2CoverArtKeyType(u"Cover (front)"), std::nullopt);
    for (std::size_t i = 0; i < APEv2CoverArtKeys.size(); ++i)
        EXPECT_EQ(APEv2CoverArtKeyType(APEv2CoverArtKeys[i]), static_cast<int>(i));
}

TEST(APEv2, ShortStreamHoldsNoID3v1Tag) {
    // Starts with "TAG" but is shorter than an ID3v1 tag: the APE footer is at the end.
    TMemoryStream s(Concat({BytesOf("TAG"), Tag({{"A", BytesOf("1")}})}));
    // The stream has 3 + 32 + 11 + 32 = 78 bytes. Stepping back 128 bytes and stopping at 0 would
    // land on "TAG" and wrongly take the stream for an ID3v1 tag.
    ASSERT_LT(s.Size(), 128);
    TAPEv2Tag tag;
    ASSERT_EQ(tag.LoadFromStream(s), 0);
    EXPECT_EQ(tag.GetText(u"A"), u"1");
}

// The footer, the Lyrics3 trailer and its digits at every distance from
// the end, so that each lies wholly in, across or before the last bytes read
// at once: the tag is found (or, with broken digits, not) all the same.
TEST(APEv2, MarkersNearTheEndAtEveryDistance) {
    const Bytes audio = FakeAudio(300);
    const Bytes tag = Tag({{"Title", BytesOf("Near the end")}});
    for (const bool id3v1 : {false, true}) {
        for (std::size_t text = 0; text < 70; text += 3) {
            for (const bool broken : {false, true}) {
                SCOPED_TRACE(testing::Message() << "ID3v1 " << id3v1 << ", lyrics " << text << ", broken " << broken);
                // The padding moves the APE footer away from the end in steps of 3 bytes.
                const std::string body = "LYRICSBEGIN" + std::string(text, 'x');
                char digits[8];
                std::snprintf(digits, sizeof digits, "%06zu", body.size());
                // With a letter among the digits, the start of the Lyrics3 block can't be worked
                // out. The APE tag lies before that block, so it can't be found either.
                if (broken) digits[2] = 'z';
                const Bytes lyrics = BytesOf(body + digits + "LYRICS200");
                const Bytes file = Concat({audio, tag, lyrics, id3v1 ? ID3v1Tag("v1") : Bytes{}});
                // "TAG" of the header's "APETAGEX" 128 bytes from the end reads as an ID3v1 tag.
                if (!id3v1 && Bytes(file.end() - 128, file.end() - 125) == BytesOf("TAG")) continue;
                TMemoryStream s(file);
                TAPEv2Tag loaded;
                EXPECT_EQ(loaded.LoadFromStream(s), broken ? apev2NoTag : apev2Success);
                EXPECT_EQ(loaded.GetText(u"Title"), broken ? u"" : u"Near the end");
            }
        }
        // Without a Lyrics3 block, from a tag alone to one behind audio.
        for (std::size_t lead = 0; lead < 200; lead += 17) {
            // With lead 0 and no ID3v1 tag the file is the 90-byte tag alone, shorter than an
            // ID3v1 tag.
            SCOPED_TRACE(testing::Message() << "ID3v1 " << id3v1 << ", lead " << lead);
            TMemoryStream s(Concat({Bytes(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(lead)), tag,
                                    id3v1 ? ID3v1Tag("v1") : Bytes{}}));
            TAPEv2Tag loaded;
            EXPECT_EQ(loaded.LoadFromStream(s), apev2Success);
            EXPECT_EQ(loaded.GetText(u"Title"), u"Near the end");
        }
    }
}

TEST(APEv2, TagBeforeLyricsAndID3v1) {
    const Bytes base = ReadFileBytes(FixturePath("apev2/base.mp3"));
    TempCopy f("apev2/layered.mp3");
    const Bytes original = ReadFileBytes(f.Path());
    // The last 259 bytes are the 131-byte Lyrics3 block and the ID3v1 tag. The next line makes
    // sure that the fixture really has this layout before later checks rely on it.
    const Bytes trailer(original.end() - 128 - 131, original.end());
    ASSERT_EQ(Bytes(trailer.begin(), trailer.begin() + 11), BytesOf("LYRICSBEGIN"));

    TAPEv2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(tag.FileName, f.Path());
    EXPECT_EQ(tag.GetText(u"Title"), u"Mutagen Title");
    EXPECT_EQ(tag.Count(), 10);  // the external locator is not kept

    // Run after each rewrite: the audio in front and the trailer behind must be untouched,
    // whatever the tag's size. The ASSERT keeps the subtraction below within the buffer; on
    // failure it leaves only this lambda, not the test.
    auto check = [&](const char* step) {
        const Bytes now = ReadFileBytes(f.Path());
        EXPECT_EQ(HashPrefix(now, base.size()), HashPrefix(base, base.size())) << step;
        ASSERT_GE(now.size(), trailer.size());
        EXPECT_EQ(Bytes(now.end() - static_cast<std::ptrdiff_t>(trailer.size()), now.end()), trailer) << step;
    };
    tag.AddTextFrame(u"Comment", std::u16string(500, u'c'));
    ASSERT_EQ(tag.SaveToFile(f.Path()), 0);
    check("larger");
    TAPEv2Tag back;
    ASSERT_EQ(back.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(back.GetText(u"Comment").size(), 500u);

    while (back.Count() > 1) back.DeleteFrame(back.Count() - 1);
    // The tag now shrinks from over 500 bytes of text to one item, so the trailer has to move
    // towards the start.
    ASSERT_EQ(back.SaveToFile(f.Path()), 0);
    check("smaller");
    ASSERT_EQ(tag.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(tag.Count(), 1);

    ASSERT_EQ(RemoveAPEv2FromFile(f.Path(), false), 0);
    check("removed");
    EXPECT_EQ(ReadFileBytes(f.Path()), Concat({base, trailer}));
    // A second removal finds nothing and returns 1, the same code as loading a file without a tag.
    EXPECT_EQ(RemoveAPEv2FromFile(f.Path(), false), 1);
    EXPECT_EQ(tag.LoadFromFile(f.Path()), 1);
}

TEST(APEv2, ReadsVersion1000AndRewritesItAs2000) {
    const Bytes base = ReadFileBytes(FixturePath("apev2/base.mp3"));
    TempCopy f("apev2/apev1.mp3");
    TAPEv2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(tag.Version, 1000u);
    EXPECT_EQ(tag.GetText(u"Title"), u"Caf\u00e9 \u20ac");
    EXPECT_EQ(tag.GetText(u"Artist"), u"Old Writer");
    ASSERT_EQ(tag.SaveToFile(f.Path()), 0);
    const Bytes now = ReadFileBytes(f.Path());
    EXPECT_EQ(Bytes(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(base.size())), base);
    // The old tag is replaced at the place where the audio ends, and the new one opens with a
    // header block.
    EXPECT_EQ(Bytes(now.begin() + static_cast<std::ptrdiff_t>(base.size()), now.begin() + static_cast<std::ptrdiff_t>(base.size()) + 8), BytesOf("APETAGEX"));
    TAPEv2Tag back;
    ASSERT_EQ(back.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(back.Version, 2000u);
    EXPECT_EQ(back.GetText(u"Title"), u"Caf\u00e9 \u20ac");
}

TEST(APEv2, DamagedFootersNeverCutAudio) {
    const Bytes audio = FakeAudio(2000);
    const std::vector<RawItem> items = {{"Title", BytesOf("Hello")}, {"Artist", BytesOf("Me")}};
    const Bytes body = Items(items);
    const auto size = static_cast<std::uint32_t>(body.size() + 32);
    const Bytes header = Block(2000, size, 2, 0xA0000000);
    // Load and LoadedItems belong to reading File as a stream. Save and Remove are the codes of
    // writing a new tag and of removing the tag, each on a fresh copy of the file.
    struct Case {
        const char* Name;
        Bytes File;
        int Load;
        int LoadedItems;
        int Save;
        int Remove;
        std::optional<Bytes> AfterRemove;  // unchanged when empty
    };
    // The body has 36 bytes, so the right size is 68. Loading can succeed where writing refuses:
    // 1500 bytes without any item read as an empty tag, but cutting them would take audio. A wrong
    // count is tolerated in writing when a matching header confirms where the tag starts. A header
    // that is missing or disagrees in size is not counted as part of the tag, so removal cuts only
    // items and footer.
    const std::vector<Case> cases = {
        {"size beyond the file", Concat({audio, header, body, Block(2000, 900000, 2, 0x80000000)}), 7, 0, 7, 7, {}},
        {"size below the footer", Concat({audio, header, body, Block(2000, 31, 2, 0x80000000)}), 7, 0, 7, 7, {}},
        {"footer alone over audio", Concat({audio, Block(2000, 1500, 0, 0)}), 0, 0, 7, 7, {}},
        {"footer over audio, count", Concat({audio, Block(2000, 1500, 3, 0)}), 7, 0, 7, 7, {}},
        {"header flag without header", Concat({audio, body, Block(2000, size, 2, 0x80000000)}), 0, 2, 0, 0, audio},
        {"count too large, no header", Concat({audio, body, Block(2000, size, 5, 0)}), 7, 2, 7, 7, {}},
        {"count too large, header", Concat({audio, Block(2000, size, 5, 0xA0000000), body, Block(2000, size, 5, 0x80000000)}),
         7, 2, 0, 0, audio},
        {"unknown version", Concat({audio, header, body, Block(3000, size, 2, 0x80000000)}), 8, 0, 8, 8, {}},
        {"reserved bytes set", Concat({audio, header, body, Block(2000, size, 2, 0x80000000, 1)}), 0, 2, 0, 9, {}},
        {"header of another size", Concat({audio, Block(2000, size + 5, 2, 0xA0000000), body, Block(2000, size, 2, 0x80000000)}),
         0, 2, 0, 0, Concat({audio, Block(2000, size + 5, 2, 0xA0000000)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TAPEv2Tag tag;
        TMemoryStream s(c.File);
        EXPECT_EQ(tag.LoadFromStream(s), c.Load);
        EXPECT_EQ(tag.Count(), c.LoadedItems);

        TempCopy f("damaged.mp3", c.File);
        TAPEv2Tag writer;
        writer.AddTextFrame(u"New", u"value");
        EXPECT_EQ(writer.SaveToFile(f.Path()), c.Save);
        const Bytes saved = ReadFileBytes(f.Path());
        EXPECT_EQ(HashPrefix(saved, audio.size()), HashPrefix(audio, audio.size()));
        // A refused save must leave the file byte for byte as it was.
        if (c.Save != 0) {
            EXPECT_EQ(saved, c.File);
        }

        TempCopy g("damaged.mp3", c.File);
        EXPECT_EQ(RemoveAPEv2FromFile(g.Path(), false), c.Remove);
        EXPECT_EQ(ReadFileBytes(g.Path()), c.AfterRemove.value_or(c.File));
    }
    // An item whose value size runs past the tag stops loading with 7.
    Bytes bad = Items({{"Ok", BytesOf("1")}});
    // The second item claims 1000 bytes of value but has one.
    PutLE32(bad, 1000);
    PutLE32(bad, 0);
    bad.insert(bad.end(), {'K', 0, 'v'});
    // The size matches the data (12 + 11 + 32 = 55), so the footer is sound and only the item is
    // at fault.
    const auto badSize = static_cast<std::uint32_t>(bad.size() + 32);
    TMemoryStream s(Concat({audio, bad, Block(2000, badSize, 2, 0)}));
    TAPEv2Tag tag;
    EXPECT_EQ(tag.LoadFromStream(s), 7);
    // The item read before the damage is kept, and Loaded is true despite the error code.
    EXPECT_EQ(tag.Count(), 1);
    EXPECT_TRUE(tag.Loaded);
}

TEST(APEv2, MissingAndReadOnlyFiles) {
    HookGuard guard;
    TempDir dir;
    TAPEv2Tag tag;
    tag.AddTextFrame(u"AB", u"1");
    EXPECT_EQ(tag.LoadFromFile(dir / "missing.mp3"), 4);
    // A failed load also discards the items added before, so the item has to be added again for
    // the save below.
    EXPECT_EQ(tag.Count(), 0);
    tag.AddTextFrame(u"AB", u"1");
    // Saving needs an existing file and does not create one.
    EXPECT_EQ(tag.SaveToFile(dir / "missing.mp3"), 4);
    EXPECT_EQ(RemoveAPEv2FromFile(dir / "missing.mp3", false), 4);
    EXPECT_FALSE(FileExists(dir / "missing.mp3"));

    const Bytes original = Concat({FakeAudio(500), Tag({{"A", BytesOf("0")}})});
    TempCopy f("ro.mp3", original);
    ASSERT_TRUE(SetFileReadOnly(f.Path(), true));
    // Without a hook a read-only file is refused with 10 and left unchanged.
    EXPECT_EQ(tag.SaveToFile(f.Path()), 10);
    EXPECT_EQ(RemoveAPEv2FromFile(f.Path(), false), 10);
    EXPECT_EQ(ReadFileBytes(f.Path()), original);

    int answer = 0;
    // The hook answers through action: 0 refuses, 1 makes the file writable for good, and 2 writes
    // and sets it read-only again. It captures answer by reference, so the assignments below
    // change its reply without setting it anew.
    APEv2ReadOnlyHook = [&](const std::filesystem::path&, int reason, int& action) {
        EXPECT_EQ(reason, 0);
        action = answer;
    };
    EXPECT_EQ(tag.SaveToFile(f.Path()), 10);
    answer = 2;
    ASSERT_EQ(tag.SaveToFile(f.Path()), 0);
    EXPECT_TRUE(FileIsReadOnly(f.Path()));
    TAPEv2Tag back;
    ASSERT_EQ(back.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(back.GetText(u"AB"), u"1");
    answer = 1;
    ASSERT_EQ(RemoveAPEv2FromFile(f.Path(), false), 0);
    EXPECT_FALSE(FileIsReadOnly(f.Path()));
    EXPECT_EQ(ReadFileBytes(f.Path()), FakeAudio(500));
}

TEST(APEv2, LoadKeepsTheStreamPositionAndReportsNoTag) {
    TMemoryStream s(FakeAudio(300));
    s.SetPosition(17);
    TAPEv2Tag tag;
    EXPECT_EQ(tag.LoadFromStream(s), 1);
    EXPECT_EQ(s.Position(), 17);
    EXPECT_FALSE(tag.Loaded);
    TMemoryStream empty;
    // Removing from an empty stream counts as success, while a stream with data but no tag gives
    // 1.
    EXPECT_EQ(RemoveAPEv2FromStream(empty), 0);
    EXPECT_EQ(RemoveAPEv2FromStream(s), 1);
}

TEST(APEv2, AssignCopiesItemsByKind) {
    TAPEv2Tag source;
    source.AddTextFrame(u"A", u"1");
    source.AddTextFrame(u"a", u"2");  // lands in the first item of that key
    source.AddTextFrame(u"Empty", u"");
    TMemoryStream bin(BytesOf("xyz"));
    source.AddBinaryFrame(u"Bin", bin, 3);
    // This item never gets a format, so it is not copied, and neither is the empty text. That
    // leaves "A" and "Bin".
    source.AddFrame(u"Unknown");
    source.Version = 2000;
    TAPEv2Tag copy;
    ASSERT_TRUE(copy.Assign(source));
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.GetText(u"A"), u"2");
    EXPECT_EQ(copy.Frames[1]->Value().size(), 3u);
    EXPECT_EQ(copy.Version, 2000u);
}

TEST(APEv2, FailingStreamNeverReportsSuccess) {
    const Bytes audio = FakeAudio(700);
    // Data behind the old tag forces each save and removal to move bytes, which gives the failures
    // more places to strike.
    const Bytes original = Concat({audio, Tag({{"Title", BytesOf("old")}}), Lyrics(), ID3v1Tag("v1")});
    TAPEv2Tag tag;
    tag.AddTextFrame(u"Title", u"a new and longer title");
    tag.AddTextFrame(u"Artist", u"someone");
    int failures = 0;
    for (const bool failReads : {false, true}) {
        // The budget sets how far an operation gets before the stream fails, so stepping it breaks
        // the work at a different point each time. Large budgets may never run out, and then the
        // result must be 0.
        for (int budget = 0; budget < 40; ++budget) {
            TMemoryStream inner(original);
            FailingStream s(inner, budget, failReads);
            const int result = tag.SaveToStream(s);
            if (s.Failed()) {
                ++failures;
                EXPECT_EQ(result, 0xFFFF) << budget;
            } else {
                EXPECT_EQ(result, 0);
            }
            EXPECT_EQ(HashPrefix(inner.Bytes(), audio.size()), HashPrefix(audio, audio.size()));

            TMemoryStream inner2(original);
            FailingStream s2(inner2, budget, failReads);
            const int removed = RemoveAPEv2FromStream(s2);
            // Success must be reported exactly when the stream did not fail.
            EXPECT_EQ(removed == 0, !s2.Failed());
            EXPECT_EQ(HashPrefix(inner2.Bytes(), audio.size()), HashPrefix(audio, audio.size()));
        }
    }
    // Guards against a loop that proves nothing because the stream hardly ever failed.
    EXPECT_GT(failures, 2);
}

TEST(APEv2, FailedFileSaveLeavesTheOriginal) {
    const Bytes original = Concat({FakeAudio(4000), Tag({{"Title", BytesOf("old")}}), ID3v1Tag("v1")});
    TempCopy f("full.mp3", original);
    TAPEv2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(f.Path()), 0);
    tag.AddTextFrame(u"Comment", std::u16string(200, u'x'));
    {
        // The new comment item adds 8 + 7 + 1 + 200 = 216 bytes, more than the 100 spare ones, so
        // the save runs into the limit. The block ends both limits before the last save, which has
        // to succeed.
        FileSizeLimit limit(original.size() + 100);
        EXPECT_EQ(tag.SaveToFile(f.Path()), 0xFFFF);
        // Removal moves the ID3v1 tag, so it too goes through a new file: a
        // limit below the old size makes that fail half-way.
        FileSizeLimit tight(2000);
        EXPECT_EQ(RemoveAPEv2FromFile(f.Path(), false), 0xFFFF);
    }
    EXPECT_EQ(ReadFileBytes(f.Path()), original);
    // The failed attempts must not leave a temporary file behind either.
    EXPECT_EQ(ListFolder(f.Path().parent_path()), std::vector<std::string>{"full.mp3"});
    ASSERT_EQ(tag.SaveToFile(f.Path()), 0);
    TAPEv2Tag back;
    ASSERT_EQ(back.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(back.GetText(u"Comment").size(), 200u);
}
