// Pictures, encapsulated objects, private, identifier, rating, counter,
// ownership and encryption frames.
#include "ID3v2TestBytes.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Text.h"
#include "support/TestSupport.h"
#include "taglib/id3ape/ID3v2.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace id3test;

namespace {

// Makes a copy, so a payload taken before a call can be compared with the one after it.
Bytes PayloadOf(const TID3v2Frame& f) { return Bytes(f.Payload().begin(), f.Payload().end()); }
// Adds no byte order mark; the expected payloads spell out FF FE where a mark belongs.
Bytes Utf16LE(std::u16string_view text) { return StringToUtf16LEBytes(text); }

// Contains zero bytes and FF bytes on purpose: a reader that looked for a terminator inside the
// picture, or took FF for part of a mark, would not return these nine bytes.
const Bytes kPicture = B({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00, 0x10, 0xFF, 0xD9});

}  // namespace

// One row: a setter call by identifier on an empty tag, the payload it must
// write, and a check that the getters read the same fields back.
struct BinaryCase {
    const char* name;
    // Must leave exactly one frame in the empty tag and return true, as the loop below checks both
    // before it looks at the payload.
    std::function<bool(TID3v2Tag&)> write;
    Bytes payload;
    std::function<void(TID3v2Tag&)> readBack;
};

// Each row is checked against fixed bytes first and through the getters afterwards. A setter and a
// getter that shared the same mistake would agree with each other, but not with the written-out
// payload.
TEST(ID3v2FrameBinary, FramesWrittenAndParsedBack) {
    const BinaryCase cases[] = {
        {"APIC in UTF-16",
         [](TID3v2Tag& t) {
             TMemoryStream pic(kPicture);
             pic.SetPosition(4);  // the whole stream is taken, from position 0
             return t.SetCoverPictureFromStream(u"APIC", u"Cover", pic, u"image/jpeg", 3);
         },
         Cat({{1}, B("image/jpeg"), {0, 3, 0xFF, 0xFE}, Utf16LE(u"Cover"), {0, 0}, kPicture}),
         [](TID3v2Tag& t) {
             TMemoryStream out;
             std::u16string mime, description;
             int type = -1;
             // The getter fills the caller's stream and rewinds it, so the picture can be read
             // from there at once.
             ASSERT_TRUE(t.GetCoverPictureStream(u"APIC", out, mime, description, type));
             EXPECT_EQ(out.Bytes(), kPicture);
             EXPECT_EQ(out.Position(), 0);
             EXPECT_EQ(mime, u"image/jpeg");
             EXPECT_EQ(description, u"Cover");
             EXPECT_EQ(type, 3);
         }},
        {"GEOB with marks on both strings",
         [](TID3v2Tag& t) { return t.SetGEOB(u"GEOB", u"text/plain", u"f\u2713.txt", u"Obj", B({0, 1, 2})); },
         Cat({{1}, B("text/plain"), {0, 0xFF, 0xFE}, Utf16LE(u"f\u2713.txt"), {0, 0, 0xFF, 0xFE}, Utf16LE(u"Obj"),
              {0, 0, 0, 1, 2}}),
         [](TID3v2Tag& t) {
             // In UTF-16 the file name and the description each have their own mark and end in two
             // zero bytes, while the MIME type is single-byte text with one zero. The marks must
             // not turn up in the returned strings.
             std::u16string mime, file, description;
             EXPECT_EQ(t.GetGEOB(u"GEOB", mime, file, description), B({0, 1, 2}));
             EXPECT_EQ(mime, u"text/plain");
             EXPECT_EQ(file, u"f\u2713.txt");
             EXPECT_EQ(description, u"Obj");
         }},
        {"PRIV iXML",
         [](TID3v2Tag& t) {
             // The setters for private frames by index fill an existing frame, so an empty one is
             // appended first.
             const int i = t.AddFrame(u"PRIV");
             return t.SetiXML(i, u"<BWFXML>\u00e9</BWFXML>");
         },
         Cat({B("iXML"), {0}, B("<BWFXML>\xC3\xA9</BWFXML>"), {0}}),
         [](TID3v2Tag& t) {
             EXPECT_TRUE(t.Frame(0)->IsiXML());
             EXPECT_FALSE(t.Frame(0)->IsXMP());
             EXPECT_EQ(t.GetiXML(u"PRIV"), u"<BWFXML>\u00e9</BWFXML>");
         }},
        {"PRIV XMP in UTF-8",
         [](TID3v2Tag& t) {
             const int i = t.AddFrame(u"PRIV");
             return t.SetXMP(i, u"<x:xmpmeta>\u2713\u00e9</x:xmpmeta>");
         },
         Cat({B("XMP"), {0}, B("<x:xmpmeta>\xE2\x9C\x93\xC3\xA9</x:xmpmeta>"), {0, 0}}),
         [](TID3v2Tag& t) {
             EXPECT_TRUE(t.Frame(0)->IsXMP());
             // XMP text is written with two zero bytes at its end, where iXML has one. Neither may
             // be part of the text that comes back.
             EXPECT_EQ(t.GetXMP(0), u"<x:xmpmeta>\u2713\u00e9</x:xmpmeta>");
         }},
        {"UFID", [](TID3v2Tag& t) { return t.SetUFID(u"UFID", u"http://mb.org", u"id-1"); },
         Cat({B("http://mb.org"), {0}, B("id-1")}),
         [](TID3v2Tag& t) {
             std::u16string owner;
             EXPECT_EQ(t.GetUFID(u"UFID", owner), u"id-1");
             EXPECT_EQ(owner, u"http://mb.org");
             EXPECT_EQ(t.GetUFIDBytes(0, owner), B("id-1"));
         }},
        {"POPM with counter", [](TID3v2Tag& t) { return t.SetPopularimeterByEmail(u"a@b", 196, 0x01020304); },
         Cat({B("a@b"), {0, 196, 1, 2, 3, 4}}),
         [](TID3v2Tag& t) {
             std::u16string email;
             std::uint8_t rating = 0;
             std::uint32_t counter = 0;
             ASSERT_TRUE(t.GetPopularimeter(0, email, rating, counter));
             EXPECT_EQ(email, u"a@b");
             EXPECT_EQ(rating, 196);
             EXPECT_EQ(counter, 0x01020304u);
         }},
        {"POPM without counter", [](TID3v2Tag& t) { return t.SetPopularimeterByEmail(u"a@b", 5, 0); },
         Cat({B("a@b"), {0, 5}}),
         [](TID3v2Tag& t) {
             std::u16string email;
             std::uint8_t rating = 0;
             // Starts at 9, so that the 0 expected below has to come from the getter. A counter of
             // 0 is left out when written, and a missing counter reads as 0.
             std::uint32_t counter = 9;
             ASSERT_TRUE(t.GetPopularimeter(0, email, rating, counter));
             EXPECT_EQ(rating, 5);
             EXPECT_EQ(counter, 0u);
         }},
        {"PCNT zero", [](TID3v2Tag& t) { return t.SetPlayCount(u"PCNT", 0); }, B({0, 0, 0, 0}),
         [](TID3v2Tag& t) { EXPECT_EQ(t.GetPlayCount(u"PCNT"), 0u); }},
        {"PCNT", [](TID3v2Tag& t) { return t.SetPlayCount(u"PCNT", 0xA0B0C0D0); }, B({0xA0, 0xB0, 0xC0, 0xD0}),
         [](TID3v2Tag& t) { EXPECT_EQ(t.GetPlayCount(0), 0xA0B0C0D0u); }},
        {"OWNE with a date text",
         [](TID3v2Tag& t) { return t.SetOWNE(u"OWNE", u"USD1", u"20240305", u"S\u2713"); },
         Cat({{1}, B("USD1"), {0}, B("20240305"), {0xFF, 0xFE}, Utf16LE(u"S\u2713")}),
         [](TID3v2Tag& t) {
             std::u16string price, date, seller;
             ASSERT_TRUE(t.GetOWNE(u"OWNE", price, date, seller));
             EXPECT_EQ(price, u"USD1");
             EXPECT_EQ(date, u"20240305");
             EXPECT_EQ(seller, u"S\u2713");
             // The same date field can be read as text or as a date value; 20240305 gives 5 March
             // 2024.
             TDateTime when = 0;
             ASSERT_TRUE(t.GetOWNE(0, price, when, seller));
             EXPECT_EQ(when, EncodeDate(2024, 3, 5));
         }},
        {"OWNE with a date before the year 1000",
         [](TID3v2Tag& t) { return t.SetOWNE(u"OWNE", u"1", EncodeDate(999, 3, 5), u"Seller"); },
         Cat({{1}, B("1"), {0}, B("09990305"), {0xFF, 0xFE}, Utf16LE(u"Seller")}),
         [](TID3v2Tag& t) {
             std::u16string price, seller;
             TDateTime when = 0;
             ASSERT_TRUE(t.GetOWNE(0, price, when, seller));
             // The year is written with four digits, as 0999. Without the leading zero the date
             // would be one character short, and the reader would take the first byte of the
             // seller's mark as part of it.
             EXPECT_EQ(when, EncodeDate(999, 3, 5));
             EXPECT_EQ(seller, u"Seller");
         }},
        {"AENC", [](TID3v2Tag& t) { return t.SetAENC(u"AENC", u"own", 0x0102, 0xA0B0, B({9, 8})); },
         Cat({B("own"), {0, 1, 2, 0xA0, 0xB0, 9, 8}}),
         [](TID3v2Tag& t) {
             // After the owner and its zero come two big-endian 16-bit values, 01 02 and A0 B0.
             // Everything behind them is returned as the frame's data, here 9 and 8.
             std::u16string owner;
             std::uint16_t start = 0, length = 0;
             EXPECT_EQ(t.GetAENC(u"AENC", owner, start, length), B({9, 8}));
             EXPECT_EQ(owner, u"own");
             EXPECT_EQ(start, 0x0102);
             EXPECT_EQ(length, 0xA0B0);
         }},
        {"TLEN", [](TID3v2Tag& t) { return t.SetTLEN(u"TLEN", 215000); }, Cat({{0}, B("215000")}),
         [](TID3v2Tag& t) { EXPECT_EQ(t.GetText(u"TLEN"), u"215000"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TID3v2Tag tag;
        ASSERT_TRUE(c.write(tag));
        ASSERT_EQ(tag.FrameCount(), 1);
        EXPECT_EQ(PayloadOf(*tag.Frame(0)), c.payload);
        EXPECT_EQ(tag.GetBytes(0), c.payload);
        c.readBack(tag);
        // The getters read through the frame's stream and have to put it back to the start,
        // whichever of them ran in readBack.
        EXPECT_EQ(tag.Frame(0)->Stream.Position(), 0);
    }
}

TEST(ID3v2FrameBinary, PictureDescriptionEncodings) {
    const std::pair<TID3v2TextEncoding, Bytes> cases[] = {
        {teUTF8, Cat({{3}, B("image/png"), {0, 0}, B("\xC3\xA9"), {0}, kPicture})},
        {teANSI, Cat({{0}, B("image/png"), {0, 0, 0xE9, 0}, kPicture})},
    };
    for (const auto& [encoding, expected] : cases) {
        TID3v2Tag tag;
        tag.APICTextEncodingToWrite = encoding;
        TMemoryStream pic(kPicture);
        ASSERT_TRUE(tag.SetCoverPictureFromStream(tag.AddFrame(u"APIC"), u"\u00e9", pic, u"image/png", 0x100));
        EXPECT_EQ(PayloadOf(*tag.Frame(0)), expected);
        std::u16string mime, description;
        int type = -1;
        Bytes bytes;
        ASSERT_TRUE(tag.GetCoverPictureInfo(0, mime, description, type, &bytes));
        EXPECT_EQ(bytes, kPicture);
        EXPECT_EQ(description, u"\u00e9");
        EXPECT_EQ(type, 0);
    }
}

TEST(ID3v2FrameBinary, PictureFillsTheCallersStreamExactly) {
    TID3v2Tag tag;
    TMemoryStream pic(kPicture);
    tag.SetCoverPictureFromStream(u"APIC", u"", pic, u"image/jpeg", 3);
    // The target is longer than the nine-byte picture, so the getter has to cut it. Otherwise 91
    // of the old bytes would stay behind the picture.
    TMemoryStream target(Bytes(100, 0x55));
    std::u16string mime, description;
    int type = 0;
    ASSERT_TRUE(tag.GetCoverPictureStream(0, target, mime, description, type));
    EXPECT_EQ(target.Bytes(), kPicture);

    // A file stream is cut to the picture as well.
    testsupport::TempDir dir;
    {
        // The file stream lives in its own block, so it is closed before the file is read back for
        // the comparison.
        TFileStream file(dir / "pic.bin", TFileMode::fmCreate);
        file.WriteBytes(Bytes(5000, 1));
        ASSERT_TRUE(tag.GetCoverPictureStream(u"APIC", file, mime, description, type));
        EXPECT_EQ(file.Position(), 0);
    }
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "pic.bin"), kPicture);

    // A frame with no picture bytes empties the stream.
    tag.Frame(0)->SetPayload(Cat({{0}, B("image/png"), {0, 3, 0}}));
    // No picture data is still a valid frame, so the call returns true, and the bytes of the
    // earlier picture must not remain in the stream.
    ASSERT_TRUE(tag.GetCoverPictureStream(0, target, mime, description, type));
    EXPECT_EQ(target.Size(), 0);
}

TEST(ID3v2FrameBinary, PicturePointersAndIndexes) {
    TID3v2Tag tag;
    tag.SetText(u"TIT2", u"t", teUTF8);
    TMemoryStream pic(kPicture);
    tag.SetCoverPictureFromStream(u"APIC", u"Front", pic, u"image/jpeg", 3);
    tag.SetText(u"TPE1", u"a", teUTF8);
    const int second = tag.AddFrame(u"APIC");
    tag.SetCoverPictureFromStream(second, u"Back", pic, u"image/png", 4);
    // A cover index counts APIC frames alone. The tag holds TIT2, APIC, TPE1, APIC, so covers 0
    // and 1 are frames 1 and 3, and an index outside that range gives -1.
    EXPECT_EQ(tag.GetFrameIndexOfCoverArtIndex(0), 1);
    EXPECT_EQ(tag.GetFrameIndexOfCoverArtIndex(1), 3);
    EXPECT_EQ(tag.GetFrameIndexOfCoverArtIndex(2), -1);
    EXPECT_EQ(tag.GetFrameIndexOfCoverArtIndex(-1), -1);

    const std::uint8_t *data = nullptr, *mime = nullptr, *description = nullptr;
    std::int64_t size = 0;
    int encoding = -1, type = -1;
    ASSERT_TRUE(tag.GetCoverPictureInfoPointer(3, data, size, mime, description, encoding, type));
    EXPECT_EQ(Bytes(data, data + size), kPicture);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mime)), "image/png");
    // The description pointer stands behind the byte order mark, so the eight bytes are the four
    // UTF-16 units of the text itself.
    EXPECT_EQ(Bytes(description, description + 8), Utf16LE(u"Back"));
    EXPECT_EQ(encoding, 1);
    EXPECT_EQ(type, 4);
    // An encoding byte above 3 is read as the MIME type's first character.
    tag.Frame(3)->SetPayload(Cat({B("xy"), {0, 7}, B("d"), {0, 1}}));
    // The payload reads as MIME type xy, type 7, description d and one byte of picture. As x is
    // far above 3 there is no encoding byte, encoding 0 is reported and the MIME type starts at
    // the first byte.
    ASSERT_TRUE(tag.GetCoverPictureInfoPointer(3, data, size, mime, description, encoding, type));
    EXPECT_EQ(encoding, 0);
    EXPECT_EQ(*mime, 'x');
    EXPECT_EQ(size, 1);
    // Frame 9 does not exist. Besides returning false, the call clears the data pointer, which
    // still pointed into the last frame read.
    EXPECT_FALSE(tag.GetCoverPictureInfoPointer(9, data, size, mime, description, encoding, type));
    EXPECT_EQ(data, nullptr);
}

TEST(ID3v2FrameBinary, PictureFromFile) {
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir / "p.jpg", kPicture);
    TID3v2Tag tag;
    ASSERT_TRUE(tag.SetCoverPictureFromFile(u"APIC", u"d", dir / "p.jpg", u"image/jpeg", 3));
    Bytes bytes;
    std::u16string mime, description;
    int type = 0;
    ASSERT_TRUE(tag.GetCoverPictureInfo(u"APIC", mime, description, type, &bytes));
    EXPECT_EQ(bytes, kPicture);
    const Bytes before = PayloadOf(*tag.Frame(0));
    // The source file can't be opened, so the frame must keep the picture it has, with its old
    // description and MIME type.
    EXPECT_FALSE(tag.SetCoverPictureFromFile(0, u"d", dir / "missing.jpg", u"image/jpeg", 3));
    EXPECT_EQ(PayloadOf(*tag.Frame(0)), before);
}

TEST(ID3v2FrameBinary, PictureReadFailureKeepsTheFrame) {
    TID3v2Tag tag;
    TMemoryStream pic(kPicture);
    tag.SetCoverPictureFromStream(u"APIC", u"d", pic, u"image/jpeg", 3);
    const Bytes before = PayloadOf(*tag.Frame(0));
    // Three blocks of 1 MiB, so two reads succeed before the failure. Bytes already taken by then
    // must not end up in the frame.
    TMemoryStream inner(Bytes(3 * 1024 * 1024, 7));
    testsupport::FailingStream failing(inner, 2, true);  // the third 1 MiB block fails
    EXPECT_FALSE(tag.SetCoverPictureFromStream(0, u"new", failing, u"image/png", 4));
    // Shows that the read failure was really reached, and that the call did not return false for
    // some other reason before it.
    EXPECT_TRUE(failing.Failed());
    EXPECT_EQ(PayloadOf(*tag.Frame(0)), before);
}

TEST(ID3v2FrameBinary, RewriteCoverArtsEncodesPicturesAnew) {
    TID3v2Tag tag;
    // With no cover art in the tag there is nothing to rewrite, which is reported as false.
    EXPECT_FALSE(tag.RewriteCoverArts());
    tag.AddFrameEx(u"APIC")->SetPayload(Cat({{0}, B("image/png"), {0, 3}, B("Front"), {0}, kPicture}));
    tag.AddFrameEx(u"APIC")->SetPayload(Cat({{3}, B("image/jpeg"), {0, 4}, B("\xC3\xA9"), {0}, kPicture}));
    tag.APICTextEncodingToWrite = teUnicode;
    ASSERT_TRUE(tag.RewriteCoverArts());
    // The description is decoded from its old encoding and written in the new one with a mark,
    // while the MIME type, picture type and picture bytes carry over. The second frame shows the
    // conversion: C3 A9 in UTF-8 becomes E9 00.
    EXPECT_EQ(PayloadOf(*tag.Frame(0)), Cat({{1}, B("image/png"), {0, 3, 0xFF, 0xFE}, Utf16LE(u"Front"), {0, 0}, kPicture}));
    EXPECT_EQ(PayloadOf(*tag.Frame(1)), Cat({{1}, B("image/jpeg"), {0, 4, 0xFF, 0xFE}, Utf16LE(u"\u00e9"), {0, 0}, kPicture}));
}

TEST(ID3v2FrameBinary, CountersAndRatings) {
    TID3v2Tag tag;
    const int popm = tag.AddFrame(u"POPM");
    // The counter has five bytes, 1 to 5, more than a 32-bit value can hold. The getter drops the
    // leading ones, so 02 03 04 05 is left.
    tag.Frame(popm)->SetPayload(Cat({B("x@y"), {0, 10, 1, 2, 3, 4, 5}}));
    std::u16string email;
    std::uint8_t rating = 0;
    std::uint32_t counter = 0;
    ASSERT_TRUE(tag.GetPopularimeter(popm, email, rating, counter));
    EXPECT_EQ(counter, 0x02030405u) << "the last four bytes of a longer counter";
    // A payload that ends before the rating does not read.
    tag.Frame(popm)->SetPayload(Cat({B("x@y"), {0}}));
    EXPECT_FALSE(tag.GetPopularimeter(popm, email, rating, counter));
    tag.Frame(popm)->SetPayload(Cat({B("x@y"), {0, 10}}));

    EXPECT_EQ(tag.FindPopularimeter(u"X@Y", rating, counter), -1) << "e-mail addresses compare exactly";
    EXPECT_EQ(tag.FindPopularimeter(u"x@y", rating, counter), popm);
    EXPECT_EQ(rating, 10);
    // The address matches exactly, so the existing frame is changed. With X@Y below there is no
    // match, and a second frame is appended.
    ASSERT_TRUE(tag.SetPopularimeterByEmail(u"x@y", 20, 3));
    EXPECT_EQ(tag.FrameCount(), 1);
    ASSERT_TRUE(tag.SetPopularimeterByEmail(u"X@Y", 1, 0));
    EXPECT_EQ(tag.FrameCount(), 2);

    EXPECT_EQ(tag.GetPlayCount(u"PCNT"), 0u);
    EXPECT_EQ(tag.FrameCount(), 2) << "no frame is appended by the getter";
    const int pcnt = tag.AddFrame(u"PCNT");
    // A play count shorter than four bytes is read as the number its bytes give, so the single
    // byte 7 is 7. A longer one keeps its last four bytes, like the rating counter above.
    tag.Frame(pcnt)->SetPayload(B({7}));
    EXPECT_EQ(tag.GetPlayCount(pcnt), 7u);
    tag.Frame(pcnt)->SetPayload(B({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(tag.GetPlayCount(pcnt), 0x03040506u);
    // A missing frame and a count of 0 look the same to the caller; a bad index is no error here.
    EXPECT_EQ(tag.GetPlayCount(99), 0u);
}

TEST(ID3v2FrameBinary, UniqueFileIdentifiersByOwner) {
    TID3v2Tag tag;
    tag.AddFrameEx(u"UFID")->SetPayload(Cat({B("Owner"), {0}, B("a"), {0}, B("b")}));
    std::u16string identifier;
    EXPECT_EQ(tag.FindUFIDByOwnerIdentifier(u"OWNER", identifier), 0) << "owners compare ignoring case";
    EXPECT_EQ(identifier, u"ab") << "zero bytes are left out of the text";
    std::u16string owner;
    // The text form joins the identifier to ab, so an identifier with zero bytes in it has to be
    // read through this call to come back unchanged.
    EXPECT_EQ(tag.GetUFIDBytes(0, owner), Cat({B("a"), {0}, B("b")}));
    // The owner is matched without regard to case, so this replaces the identifier of the frame
    // written as Owner. A new owner, as in the call below, gets a frame of its own.
    ASSERT_TRUE(tag.SetUFIDByOwnerIdentifier(u"owner", u"new"));
    EXPECT_EQ(tag.FrameCount(), 1);
    EXPECT_EQ(tag.GetUFID(0, owner), u"new");
    ASSERT_TRUE(tag.SetUFIDByOwnerIdentifier(u"other", u"x"));
    EXPECT_EQ(tag.FrameCount(), 2);
    EXPECT_EQ(tag.FindUFIDByOwnerIdentifier(u"none", identifier), -1);
    // The variable held ab from the earlier search, so a search without a match has to clear it.
    EXPECT_EQ(identifier, u"");
}

TEST(ID3v2FrameBinary, PrivateFramesByOwner) {
    TID3v2Tag tag;
    // By identifier the two setters change an existing frame of their owner and do not append one.
    // With no PRIV frame in the tag they return false and leave it empty.
    EXPECT_FALSE(tag.SetXMP(u"PRIV", u"<x/>"));
    EXPECT_FALSE(tag.SetiXML(u"PRIV", u"<x/>"));
    EXPECT_EQ(tag.FrameCount(), 0);
    tag.AddFrameEx(u"PRIV")->SetPayload(Cat({B("XMP"), {0}, B("<xmp/>"), {0, 0}}));
    tag.AddFrameEx(u"PRIV")->SetPayload(Cat({B("iXML"), {0}, B("<ixml/>"), {0}}));
    // Each by-identifier form finds the frame of its own owner.
    EXPECT_EQ(tag.GetiXML(u"PRIV"), u"<ixml/>");
    EXPECT_EQ(tag.GetXMP(u"PRIV"), u"<xmp/>");
    // The XMP frame comes first, so a setter that took the first PRIV frame would overwrite it.
    // The owner stored in the frame decides which one is changed.
    ASSERT_TRUE(tag.SetiXML(u"PRIV", u"<new/>"));
    EXPECT_EQ(tag.GetXMP(0), u"<xmp/>");
    EXPECT_EQ(tag.GetiXML(1), u"<new/>");
    // An XMP packet written as single-byte text stays readable.
    tag.Frame(0)->SetPayload(Cat({B("XMP"), {0}, B("caf"), {0xE9, 0}}));
    EXPECT_EQ(tag.GetXMP(u"PRIV"), u"caf\u00e9");
    // There is no zero to end the owner and the owner is not XMP, so there is no packet text to
    // return.
    tag.Frame(0)->SetPayload(B("XM"));
    EXPECT_EQ(tag.GetXMP(0), u"");
}

TEST(ID3v2FrameBinary, OwnershipDatesAreEightCharacters) {
    TID3v2Tag tag;
    EXPECT_FALSE(tag.SetOWNE(u"OWNE", u"1", u"2024035", u"s")) << "a 7-character date would shift the seller";
    // NaN and infinity have no calendar date. They are refused before a frame is appended, as the
    // frame count below shows.
    EXPECT_FALSE(tag.SetOWNE(u"OWNE", u"1", std::numeric_limits<double>::quiet_NaN(), u"s"));
    EXPECT_FALSE(tag.SetOWNE(u"OWNE", u"1", std::numeric_limits<double>::infinity(), u"s"));
    EXPECT_EQ(tag.FrameCount(), 0);
    const int index = tag.AddFrame(u"OWNE");
    // A one-byte payload serves as a marker: when the nine-character date is refused, the frame
    // must still hold just this byte.
    tag.Frame(index)->SetPayload(B({1}));
    EXPECT_FALSE(tag.SetOWNE(index, u"1", u"202403051", u"s"));
    EXPECT_EQ(PayloadOf(*tag.Frame(index)), B({1}));

    // Frames of other writers: encoding 0, big-endian seller, a bad date.
    tag.Frame(index)->SetPayload(Cat({{1}, B("EUR2"), {0}, B("2024xx31"), {0xFE, 0xFF}, StringToUtf16BEBytes(u"Seller")}));
    std::u16string price, seller;
    TDateTime when = 0;
    // The mark FE FF switches the seller to big-endian. Year, month and day are read separately,
    // so the unreadable month does not cost the other two.
    ASSERT_TRUE(tag.GetOWNE(index, price, when, seller));
    EXPECT_EQ(when, EncodeDate(2024, 1, 31)) << "the month that does not read becomes 1";
    EXPECT_EQ(seller, u"Seller");
    tag.Frame(index)->SetPayload({});
    EXPECT_FALSE(tag.GetOWNE(index, price, when, seller));
    // The variable still held the date from the call above, so an empty payload must reset it as
    // well as return false.
    EXPECT_EQ(when, 0);
}
