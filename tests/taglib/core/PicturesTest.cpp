/*
 * Checks the lookup of a picture type by its name and the decoding of a Base64 picture block into
 * a record of its fields and a stream of its image bytes. The block tests build their input with
 * TBlock, which serializes its fields and can state false lengths, and Text turns those bytes into
 * the Base64 string the decoder takes. Good blocks must give back every field. Cut, oversized or
 * unreadable ones must return false and leave the picture stream empty, while the record keeps
 * what was read before the failure.
 */
#include "taglib/core/Pictures.h"

#include "platform/rtl/Base64.h"
#include "platform/rtl/Text.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

TEST(PictureTypeFromText, EveryNameInAnyLetterCase) {
    // A name's index in the table is its type number, so the loop needs no expected values of its
    // own.
    for (std::size_t i = 0; i < CoverArtTypeNames.size(); ++i) {
        const std::u16string name(CoverArtTypeNames[i]);
        SCOPED_TRACE(U8(name));
        EXPECT_EQ(PictureTypeFromText(name), static_cast<int>(i));
        EXPECT_EQ(PictureTypeFromText(UpperCaseAscii(name)), static_cast<int>(i));
        EXPECT_EQ(PictureTypeFromText(LowerCaseAscii(name)), static_cast<int>(i));
    }
    // Text that matches no name gives 0, which is also the type of the table's first name, so a
    // caller cannot tell the two apart by the result.
    const std::pair<std::u16string, int> cases[] = {
        {u"cOVER (FRONT)", 3},
        {u"Cover (front) ", 0},  // no trimming
        {u"Cover(front)", 0},
        {u"Front cover", 0},
        {u"", 0},
        {u"\u0130llustration", 0},  // only ASCII letters fold
        {u"publisher/studio LOGOTYPE", 20},
    };
    for (const auto& [text, type] : cases) EXPECT_EQ(PictureTypeFromText(text), type) << U8(text);
}

namespace {

// Appends the highest byte first: 300 (0x12C) becomes 00 00 01 2C.
void PutU32BE(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                           static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

// The defaults form a valid block with no picture data: eight 32-bit fields, 9 bytes of MIME type
// and 8 of description, 49 bytes in all.
struct TBlock {
    std::uint32_t Type = 3;
    std::string MIME = "image/png";
    std::string Description = "Front \xC3\xBC";  // "Front ü" in UTF-8
    std::uint32_t Width = 16, Height = 12, Depth = 24, Colors = 0;
    std::vector<std::uint8_t> Data;
    // Lengths that lie, when set.
    std::uint32_t MIMELength = 0xFFFFFFFF, DataLength = 0xFFFFFFFF;

    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint8_t> b;
        PutU32BE(b, Type);
        PutU32BE(b, MIMELength != 0xFFFFFFFF ? MIMELength : static_cast<std::uint32_t>(MIME.size()));
        b.insert(b.end(), MIME.begin(), MIME.end());
        // The length counts UTF-8 bytes, not characters: 8 for the default text of 7 characters.
        PutU32BE(b, static_cast<std::uint32_t>(Description.size()));
        b.insert(b.end(), Description.begin(), Description.end());
        for (const auto v : {Width, Height, Depth, Colors}) PutU32BE(b, v);
        PutU32BE(b, DataLength != 0xFFFFFFFF ? DataLength : static_cast<std::uint32_t>(Data.size()));
        b.insert(b.end(), Data.begin(), Data.end());
        return b;
    }
};

std::u16string Text(const std::vector<std::uint8_t>& bytes) { return U16(Base64Encode(bytes)); }

std::vector<std::uint8_t> SomeData(std::size_t n) {
    std::vector<std::uint8_t> d(n);
    // The values wrap at 256 (index 36 gives 253, index 37 gives 4) and repeat only after 256
    // bytes, so shifted or lost data shows up in a comparison.
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return d;
}

}  // namespace

TEST(DecodeMetadataBlockPicture, ReadsEveryField) {
    TBlock block;
    block.Data = SomeData(300);
    TMemoryStream picture;
    TOpusVorbisCoverArtInfo info;
    ASSERT_TRUE(DecodeMetadataBlockPicture(Text(block.Bytes()), picture, info));
    EXPECT_EQ(info.PictureType, 3u);
    EXPECT_EQ(info.MIMEType, u"image/png");
    EXPECT_EQ(info.Description, u"Front \u00FC");
    EXPECT_EQ(info.Width, 16u);
    EXPECT_EQ(info.Height, 12u);
    EXPECT_EQ(info.ColorDepth, 24u);
    EXPECT_EQ(info.NoOfColors, 0u);
    EXPECT_EQ(info.SizeOfPictureData, 300u);
    EXPECT_EQ(picture.Bytes(), block.Data);
    // The stream is handed back rewound, ready to be read from its start.
    EXPECT_EQ(picture.Position(), 0);
}

TEST(DecodeMetadataBlockPicture, WrappedTextEmptyPictureAndTrailingBytes) {
    TBlock block;
    block.Data = SomeData(100);
    std::u16string wrapped = Text(block.Bytes());
    // Breaks the text into lines of 76 characters; the step is 78 because each inserted line break
    // adds two. The 149-byte block gives 200 characters and so two breaks.
    for (std::size_t i = 76; i < wrapped.size(); i += 78) wrapped.insert(i, u"\r\n");
    wrapped = u"  " + wrapped + u"\n";
    TMemoryStream picture;
    TOpusVorbisCoverArtInfo info;
    EXPECT_TRUE(DecodeMetadataBlockPicture(wrapped, picture, info));
    EXPECT_EQ(picture.Bytes(), block.Data);

    // No picture bytes: success with an empty stream.
    TBlock empty;
    TMemoryStream none;
    EXPECT_TRUE(DecodeMetadataBlockPicture(Text(empty.Bytes()), none, info));
    EXPECT_EQ(none.Size(), 0);
    // The record still held 100 from the call before, so 0 proves that the field was written anew.
    EXPECT_EQ(info.SizeOfPictureData, 0u);

    // Bytes behind the picture data are not part of the picture.
    auto longer = block.Bytes();
    // The length field still says 100, and the decoder must go by it rather than by the end of the
    // block.
    longer.insert(longer.end(), {9, 9, 9});
    TMemoryStream trimmed;
    EXPECT_TRUE(DecodeMetadataBlockPicture(Text(longer), trimmed, info));
    EXPECT_EQ(trimmed.Bytes(), block.Data);
}

TEST(DecodeMetadataBlockPicture, EveryTruncationFails) {
    TBlock block;
    block.Data = SomeData(20);
    const auto whole = block.Bytes();
    // The block has 69 bytes, so the cuts run from 0 to 68. Each is encoded afresh and is valid
    // Base64, which leaves the missing bytes as the only reason to fail.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        TMemoryStream picture;
        TOpusVorbisCoverArtInfo info;
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(DecodeMetadataBlockPicture(Text(cut), picture, info)) << n;
        // Holds also for cuts of 50 bytes and more, which contain part of the picture data: no
        // partial picture is written.
        EXPECT_EQ(picture.Size(), 0) << n;
        // What was read before the cut stays in the record.
        if (n >= 4) {
            EXPECT_EQ(info.PictureType, 3u) << n;
        }
        // Type and length take 8 bytes and the MIME type 9, so it is complete from 17 bytes on. A
        // cut at 16 must leave it empty, not one letter short.
        if (n >= 8 + block.MIME.size()) {
            EXPECT_EQ(info.MIMEType, u"image/png") << n;
        } else {
            EXPECT_TRUE(info.MIMEType.empty()) << n;
        }
    }
}

TEST(DecodeMetadataBlockPicture, LengthsBeyondTheBlockAreRefused) {
    TBlock hugeMIME;
    // Added to an offset of 8 in 32 bits, this length would wrap to 6 and pass for one inside the
    // block.
    hugeMIME.MIMELength = 0xFFFFFFFE;
    TBlock hugeData;
    hugeData.Data = SomeData(10);
    hugeData.DataLength = 0xFFFFFFF0;
    TBlock oneTooMany;
    oneTooMany.Data = SomeData(10);
    // The smallest lie: one byte more than the 10 that follow.
    oneTooMany.DataLength = 11;
    for (const TBlock* b : {&hugeMIME, &hugeData, &oneTooMany}) {
        TMemoryStream picture;
        TOpusVorbisCoverArtInfo info;
        EXPECT_FALSE(DecodeMetadataBlockPicture(Text(b->Bytes()), picture, info));
        EXPECT_EQ(picture.Size(), 0);
    }
}

TEST(DecodeMetadataBlockPicture, GarbageTextFailsCleanly) {
    const std::u16string garbage[] = {
        u"",
        u"not base64!!",         // nine alphabet letters: a lone one left over
        u"@@@@ ####",            // nothing of the alphabet
        u"\u20AC\u20AC\u20AC",   // not Base64 in any code page
        u"AAAA",                 // three zero bytes: too short for a block
        u"=AAA",
    };
    for (const auto& text : garbage) {
        TMemoryStream picture;
        TOpusVorbisCoverArtInfo info;
        // Stale values show that the record is cleared even when nothing can be decoded.
        info.PictureType = 99;
        info.MIMEType = u"left over";
        EXPECT_FALSE(DecodeMetadataBlockPicture(text, picture, info)) << U8(text);
        EXPECT_EQ(info.PictureType, 0u);
        EXPECT_TRUE(info.MIMEType.empty());
        EXPECT_EQ(picture.Size(), 0);
    }
}

TEST(DecodeMetadataBlockPicture, AWriteFailureIsReportedAsFalse) {
    TBlock block;
    block.Data = SomeData(50);
    TMemoryStream inner;
    FailingStream failing(inner, 0);
    TOpusVorbisCoverArtInfo info;
    EXPECT_FALSE(DecodeMetadataBlockPicture(Text(block.Bytes()), failing, info));
    // The size is already in the record when writing the picture fails, so a filled record does
    // not mean success.
    EXPECT_EQ(info.SizeOfPictureData, 50u);
}
