/*
 * Checks the helpers that tag reading builds on: a read-only memory stream, a buffering stream,
 * byte-order and sync-safe integers, encoded strings and dates. The buffered stream is held to
 * what a plain memory stream would do, with its pending writes looked at after a flush, a read
 * back or its destruction. The parsing helpers work on a stream and its position, so many tests
 * check where a call leaves the position as well as its result. The byte order of UTF-16 text
 * passes from one string to the next through a flag that the caller owns.
 */
#include "taglib/id3ape/StreamHelpers.h"

#include "platform/rtl/Text.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Values wrap at 256, so Seq(3000) holds 0 again at index 256, and Seq(10, 200) holds 200 to 209.
std::vector<std::uint8_t> Seq(std::size_t n, std::uint8_t start = 0) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(start + i);
    return v;
}

// The underlying stream as it is after the buffered stream is gone.
std::vector<std::uint8_t> AfterDestroy(TMemoryStream& under, const std::function<void(TBufferedStream&)>& ops) {
    {
        TBufferedStream b(under);
        ops(b);
    }
    // The inner block has closed by now, so the destructor has written out what was still
    // buffered. Taking the bytes inside the block would miss those writes.
    return under.Bytes();
}

}  // namespace

TEST(ReadMemoryStream, ReadsTheCallersBlockAndRefusesWrites) {
    const std::uint8_t block[4] = {1, 2, 3, 4};
    TReadMemoryStream s(block, 4);
    EXPECT_EQ(s.Size(), 4);
    std::uint8_t out[8] = {};
    // Asking for more than is left is no error: the count says how much came.
    EXPECT_EQ(s.Read(out, 8), 4);
    // Position 10 lies behind the 4-byte block, and a read from there gives 0 bytes and does not
    // throw.
    s.Seek(10, TSeekOrigin::soBeginning);
    EXPECT_EQ(s.Read(out, 1), 0);
    s.SetSize(1);  // ignored
    EXPECT_EQ(s.Size(), 4);
    try {
        s.Write(out, 1);
        FAIL();
    } catch (const EStreamError& e) {
        EXPECT_STREQ(e.what(), "TReadMemoryStream does not support Write().");
    }
    EXPECT_EQ(block[0], 1);
}

// Buffer bypass for large reads, clamped seeks, growth at the end, overwrites
// inside the buffer and reads after writes.
TEST(BufferedStream, BypassSeekClampGrowthAndWriteBack) {
    {  // 1024 bytes go through the buffer, 1025 bypass it
        TMemoryStream under(Seq(3000));
        TBufferedStream b(under);
        std::vector<std::uint8_t> out(1025);
        EXPECT_EQ(b.Read(out.data(), 1024), 1024);
        // Filling the buffer took exactly 1024 bytes from the stream underneath.
        EXPECT_EQ(under.Position(), 1024);
        EXPECT_EQ(b.Read(out.data(), 1025), 1025);
        // 1024 + 1025: the logical position counts buffered and bypassed bytes alike.
        EXPECT_EQ(b.Position(), 2049);
        EXPECT_EQ(out[0], static_cast<std::uint8_t>(1024));
    }
    {  // seeks are clamped to [0, size]
        TMemoryStream under(Seq(100));
        TBufferedStream b(under);
        EXPECT_EQ(b.Seek(-5, TSeekOrigin::soBeginning), 0);
        // End plus 10 would be 110; the result is the clamped position, not the one asked for.
        EXPECT_EQ(b.Seek(10, TSeekOrigin::soEnd), 100);
    }
    {  // writing at the end grows the size at once, the stream on destruction
        TMemoryStream under(Seq(100));
        auto bytes = AfterDestroy(under, [&](TBufferedStream& b) {
            b.Seek(0, TSeekOrigin::soEnd);
            b.WriteBuffer(Seq(10, 200).data(), 10);
            EXPECT_EQ(b.Size(), 110);
            // The ten new bytes are still in the buffer, so Size() of the buffered stream has to
            // count pending bytes that the stream underneath lacks.
            EXPECT_EQ(under.Size(), 100);
        });
        EXPECT_EQ(bytes.size(), 110u);
    }
    {  // seek back 4 inside the buffer and overwrite 2
        TMemoryStream under(Seq(20));
        auto bytes = AfterDestroy(under, [](TBufferedStream& b) {
            b.WriteBuffer(Seq(10, 100).data(), 10);
            // Position 10 goes back to 6, so the two bytes replace those at 6 and 7. Byte 8 keeps
            // 100 + 8 = 108 from the first write, and the size stays 20 because nothing passes the
            // old end.
            b.Seek(-4, TSeekOrigin::soCurrent);
            const std::uint8_t two[2] = {0xAA, 0xBB};
            b.WriteBuffer(two, 2);
            EXPECT_EQ(b.Size(), 20);
        });
        EXPECT_EQ(bytes[6], 0xAA);
        EXPECT_EQ(bytes[7], 0xBB);
        EXPECT_EQ(bytes[8], 108);
        EXPECT_EQ(bytes.size(), 20u);
    }
    {  // reading back what was just written flushes it first
        TMemoryStream under;
        TBufferedStream b(under);
        b.WriteBuffer(Seq(5, 1).data(), 5);
        b.SetPosition(0);
        std::uint8_t out[5];
        // The stream underneath started empty, so these bytes can come from nowhere but the
        // pending write.
        EXPECT_EQ(b.Read(out, 5), 5);
        EXPECT_EQ(out[4], 5);
    }
    {  // a large write after a small read lands at the logical position
        TMemoryStream under(Seq(50));
        auto bytes = AfterDestroy(under, [](TBufferedStream& b) {
            std::uint8_t ten[10];
            b.ReadBuffer(ten, 10);
            // Filling the buffer for the small read may have moved the stream underneath past 10.
            // The large write must still start at 10, which gives 10 + 2000 = 2010 bytes in the
            // end.
            b.WriteBuffer(std::vector<std::uint8_t>(2000, 0xEE).data(), 2000);
        });
        ASSERT_EQ(bytes.size(), 2010u);
        EXPECT_EQ(bytes[9], 9);
        EXPECT_EQ(bytes[10], 0xEE);
    }
}

TEST(BufferedStream, LargeWriteAfterSeekBackInsideBufferLandsAtLogicalPosition) {
    TMemoryStream under(std::vector<std::uint8_t>(3000, 0));
    auto bytes = AfterDestroy(under, [](TBufferedStream& b) {
        b.WriteBuffer(std::vector<std::uint8_t>(100, 1).data(), 100);
        b.SetPosition(40);  // inside the buffer
        // 1500 bytes are more than the buffer takes, while 100 earlier bytes are pending. Those
        // must go out first: written afterwards, they would put ones back over 40 to 99. The write
        // covers 40 to 1539, so byte 1540 keeps its zero.
        b.WriteBuffer(std::vector<std::uint8_t>(1500, 2).data(), 1500);
        EXPECT_EQ(b.Position(), 1540);
    });
    EXPECT_EQ(bytes[39], 1);
    EXPECT_EQ(bytes[40], 2);
    EXPECT_EQ(bytes[1539], 2);
    EXPECT_EQ(bytes[1540], 0);
}

TEST(BufferedStream, FlushReportsWriteErrorsAndKeepsThePosition) {
    TMemoryStream under;
    testsupport::FailingStream failing(under, 0);
    TBufferedStream b(failing);
    // Three bytes fit in the buffer, so this call must succeed even though the stream cannot take
    // them; the error comes with the flush.
    b.WriteBuffer("abc", 3);
    // The stream b is still destroyed at the end of the test, so its destructor has to finish
    // without letting an exception out.
    EXPECT_THROW(b.Flush(), EWriteError);

    TMemoryStream ok(Seq(10));
    TBufferedStream c(ok);
    c.WriteBuffer("xyz", 3);
    // The position is now inside the pending bytes. Flush has to write all three, including 'z'
    // behind the position, and then stay at 1, so that the next write replaces 'y'.
    c.SetPosition(1);
    c.Flush();
    EXPECT_EQ(c.Position(), 1);
    EXPECT_EQ(ok.Bytes()[2], 'z');
    c.WriteBuffer("Q", 1);
    c.Flush();
    EXPECT_EQ(ok.Bytes()[1], 'Q');
}

// Random operation sequences must leave the same bytes as a plain memory stream.
TEST(BufferedStream, MatchesPlainMemoryStreamOnRandomOperations) {
    // The seed is fixed, so a failing run and operation number can be reproduced.
    std::mt19937 rng(1234);
    for (int run = 0; run < 300; ++run) {
        const auto initial = Seq(rng() % 4000);
        TMemoryStream model(initial);
        TMemoryStream under(initial);
        {
            TBufferedStream b(under);
            for (int op = 0; op < 60; ++op) {
                // Of ten values, three read, four write, two seek and one resizes.
                const int kind = static_cast<int>(rng() % 10);
                // About a quarter of the lengths are 1000 to 2999 and the rest 0 to 299, so
                // operations fall on both sides of the 1024-byte bypass limit and some are empty.
                std::int64_t n = (rng() % 4 == 0) ? 1000 + rng() % 2000 : rng() % 300;
                if (kind < 3) {  // read
                    std::vector<std::uint8_t> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
                    const auto gotModel = model.Read(x.data(), n);
                    const auto gotBuffered = b.Read(y.data(), n);
                    ASSERT_EQ(gotModel, gotBuffered) << "run " << run << " op " << op;
                    // Near the end a read comes up short; cutting both vectors to the count leaves
                    // just the delivered bytes to compare.
                    x.resize(static_cast<std::size_t>(gotModel));
                    y.resize(static_cast<std::size_t>(gotBuffered));
                    ASSERT_EQ(x, y);
                } else if (kind < 7) {  // write
                    std::vector<std::uint8_t> data(static_cast<std::size_t>(n));
                    for (auto& d : data) d = static_cast<std::uint8_t>(rng());
                    model.WriteBytes(data);
                    b.WriteBuffer(data.data(), n);
                } else if (kind < 9) {  // seek within [0, size]
                    const std::int64_t size = model.Size();
                    // The modulus is size + 1 so that the end itself can be a target.
                    const std::int64_t target = size ? static_cast<std::int64_t>(rng() % (size + 1)) : 0;
                    if (rng() % 2) {
                        // a short hop back, often inside the buffer
                        const std::int64_t back = std::min<std::int64_t>(model.Position(), rng() % 40);
                        model.Seek(-back, TSeekOrigin::soCurrent);
                        b.Seek(-back, TSeekOrigin::soCurrent);
                    } else {
                        model.SetPosition(target);
                        b.SetPosition(target);
                    }
                } else {  // resize
                    const std::int64_t newSize = static_cast<std::int64_t>(rng() % 5000);
                    model.SetSize(newSize);
                    // SetSize of the buffered stream is expected to leave the position at the new
                    // end, so the model is moved there by hand before the positions are compared.
                    model.SetPosition(newSize);
                    b.SetSize(newSize);
                }
                ASSERT_EQ(model.Position(), b.Position()) << "run " << run << " op " << op;
                ASSERT_EQ(model.Size(), b.Size()) << "run " << run << " op " << op;
            }
            // Flushing here lets a failed write surface as an exception in the test, before the
            // destructor runs.
            b.Flush();
        }
        ASSERT_EQ(under.Bytes(), model.Bytes()) << "run " << run;
    }
}

TEST(ByteHelpers, ReversalsAndHalves) {
    EXPECT_EQ(ReverseBytes16(0x1234), 0x3412);
    EXPECT_EQ(ReverseBytes32(0x12345678u), 0x78563412u);
    EXPECT_EQ(ReverseBytes64(0x0102030405060708ULL), 0x0807060504030201ULL);
    // The low half is the first argument, the high half the second.
    EXPECT_EQ(MakeInt64(0x89ABCDEFu, 0x01234567u), 0x0123456789ABCDEFLL);
    EXPECT_EQ(Int64LowPart(0x0123456789ABCDEFLL), 0x89ABCDEFLL);
    EXPECT_EQ(Int64HighPart(0x0123456789ABCDEFLL), 0x01234567LL);
    // The halves come back zero-extended: the high part of -1 is 0xFFFFFFFF, not -1.
    EXPECT_EQ(Int64HighPart(-1), 0xFFFFFFFFLL);
}

TEST(ByteHelpers, ReadZeroFilledLeavesZerosAfterAShortRead) {
    TMemoryStream s(std::vector<std::uint8_t>{9, 9});
    // Filled with ones so that the zeros checked below must have been written by the call.
    std::uint8_t buf[4] = {1, 1, 1, 1};
    EXPECT_EQ(ReadZeroFilled(s, buf, 4), 2);
    EXPECT_EQ(buf[2], 0);
    EXPECT_EQ(buf[3], 0);
}

// Each byte carries seven bits, highest first: 0x02, 0x01 is 2 * 128 + 1 = 257, and four bytes of
// 0x7F give 2^28 - 1 = 268435455.
TEST(SyncSafe, DecodeEncode) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::uint32_t value;
    } cases[] = {
        {{0x00, 0x00, 0x02, 0x01}, 257},
        {{0x7F, 0x7F, 0x7F, 0x7F}, 268435455},
        {{0x80, 0x80, 0x82, 0x81}, 257},  // top bits ignored
    };
    for (const auto& c : cases) {
        std::uint32_t v = 0;
        // The result points just behind the bytes decoded, so a caller can go on from there.
        EXPECT_EQ(DecodeSyncSafeInteger(c.bytes.data(), 4, v), c.bytes.data() + 4);
        EXPECT_EQ(v, c.value);
    }
    std::uint8_t out[5];
    EncodeSyncSafeInteger(257, out, 4);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), (std::vector<std::uint8_t>{0, 0, 2, 1}));
    // Five bytes have room for 35 bits, so all 32 fit: the lower four bytes take 28 and the first
    // holds the remaining 4 as 0x0F.
    EncodeSyncSafeInteger(0xFFFFFFFFu, out, 5);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 5), (std::vector<std::uint8_t>{0x0F, 0x7F, 0x7F, 0x7F, 0x7F}));
    EncodeSyncSafeInteger(0x10000000u, out, 4);  // bits above 28 dropped
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(LeadingID3v2TagSize, HeaderSizeAgainstStreamSize) {
    // The size field leaves out the 10-byte header, so 90 stands for a tag of 100 bytes, exactly
    // the stream's size. The position ends behind the header, not behind the tag.
    std::vector<std::uint8_t> tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 90};
    tag.resize(100);
    TMemoryStream fits(tag);
    EXPECT_EQ(GetLeadingID3v2TagSize(fits), 100u);
    EXPECT_EQ(fits.Position(), 10);
    // Together with the next line this encodes 1 * 128 + 127 = 255, or 265 with the header. A tag
    // that cannot fit counts as no tag and gives 0.
    tag[9] = 0x7F;
    tag[8] = 0x01;  // claims 200+ bytes in a 100-byte stream
    TMemoryStream tooBig(tag);
    EXPECT_EQ(GetLeadingID3v2TagSize(tooBig), 0u);
    // Too short for a header: the result is 0, without an exception.
    TMemoryStream none(std::vector<std::uint8_t>{'I', 'D'});
    EXPECT_EQ(GetLeadingID3v2TagSize(none), 0u);
}

TEST(TextEncodingByte, ValuesAboveThreeAreData) {
    TMemoryStream s(std::vector<std::uint8_t>{0x05, 0x03});
    // 0x05 is no encoding, so the call answers 0 and leaves the byte unread as the first byte of
    // the text. A valid value is consumed.
    EXPECT_EQ(ReadTextEncoding(s), 0);
    EXPECT_EQ(s.Position(), 0);
    s.SetPosition(1);
    EXPECT_EQ(ReadTextEncoding(s), 3);
    EXPECT_EQ(s.Position(), 2);
}

// The second argument is the order to fall back on. A mark overrides it either way and is
// consumed; without one the argument comes back and the position stays put.
TEST(UTF16BOM, ConsumesMarksOnly) {
    TMemoryStream le(std::vector<std::uint8_t>{0xFF, 0xFE});
    EXPECT_FALSE(ReadUTF16BOM(le, true));
    EXPECT_EQ(le.Position(), 2);
    TMemoryStream be(std::vector<std::uint8_t>{0xFE, 0xFF});
    EXPECT_TRUE(ReadUTF16BOM(be, false));
    TMemoryStream none(std::vector<std::uint8_t>{0x41, 0x00});
    EXPECT_TRUE(ReadUTF16BOM(none, true));
    EXPECT_EQ(none.Position(), 0);
}

TEST(EncodedString, DecodingTable) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // 0 is Latin-1, 1 UTF-16 with an optional mark, 2 UTF-16 big-endian and 3 UTF-8. Anything
        // higher is read as ANSI, where 0x80 becomes the euro sign instead of U+0080.
        std::uint8_t encoding;
        bool bigEndianIn;
        std::u16string text;
        bool terminated;
        // Encoding 1 without a terminator ends two bytes past the data, as if one had been read: 2
        // bytes end at 4, and 5 bytes, the odd one dropped, end at 7.
        std::int64_t endPosition;
        // Encoding 2 leaves the flag as passed in, although its text is read big-endian.
        bool bigEndianOut;
    } cases[] = {
        {"utf16 with LE mark", {0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00}, 1, false, u"A", true, 6, false},
        {"utf16 with BE mark", {0xFE, 0xFF, 0x00, 0x41, 0x00, 0x00}, 1, false, u"A", true, 6, true},
        {"utf16 no terminator", {0x41, 0x00}, 1, false, u"A", false, 4, false},
        {"utf16 order carried in", {0x00, 0x41, 0x00, 0x00}, 1, true, u"A", true, 4, true},
        {"utf16 odd length", {0xFF, 0xFE, 0x41, 0x00, 0x42}, 1, false, u"A", false, 7, false},
        {"utf16be", {0x00, 0xE9, 0x00, 0x00, 0x00, 0x42}, 2, false, u"\u00E9", true, 4, false},
        {"latin1", {'a', 0xE9, 0x00, 'b'}, 0, false, u"a\u00E9", true, 3, false},
        {"latin1 0x80 is not the euro", {0x80, 0x00}, 0, false, std::u16string(1, char16_t(0x80)), true, 2, false},
        {"utf8", {0xC3, 0xA9, 0x00}, 3, false, u"\u00E9", true, 3, false},
        {"empty at a zero", {0x00, 'x'}, 0, false, u"", true, 1, false},
        {"empty stream", {}, 0, false, u"", false, 0, false},
        {"encoding above 3 reads as ANSI", {0x80, 0x00}, 7, false, u"\u20AC", true, 2, false},
    };
    for (const auto& c : cases) {
        TMemoryStream s(c.bytes);
        bool be = c.bigEndianIn;
        // Starts as the opposite of the expected value, so a call that never sets it fails the
        // check.
        bool terminated = !c.terminated;
        // Old text must be replaced, even when the string read is empty.
        std::u16string text = u"stale";
        ReadEncodedString(s, c.encoding, &be, text, &terminated);
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(terminated, c.terminated) << c.name;
        EXPECT_EQ(s.Position(), c.endPosition) << c.name;
        EXPECT_EQ(be, c.bigEndianOut) << c.name;
    }
}

TEST(EncodedString, UTF16TextIsEveryUnitInItsOrder) {
    // Longer texts of every unit value but zero, odd lengths and both orders
    // give what the text helpers give for the same bytes.
    std::mt19937 random(7);
    for (std::size_t length : {1u, 2u, 7u, 8u, 9u, 31u, 64u, 301u}) {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < length; ++i) {
            // Gives 1 to 0xFFFF. A zero unit would end the text early, and a nonzero unit stays
            // nonzero with its bytes swapped, so the same bytes serve both orders.
            const auto unit = static_cast<std::uint16_t>(1 + random() % 0xFFFF);
            bytes.push_back(static_cast<std::uint8_t>(unit));
            bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
        }
        if (length % 2) bytes.push_back(0x5A);  // a lone last byte
        struct TCase {
            std::uint8_t Encoding;
            bool BigEndian;
        } cases[] = {{1, false}, {1, true}, {2, false}};
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << length << " " << int(c.Encoding) << " " << c.BigEndian);
            std::int64_t position = 0;
            bool be = c.BigEndian;
            std::u16string text;
            ReadEncodedString(bytes, position, c.Encoding, &be, text);
            // The flag counts for encoding 1; encoding 2 is big-endian whatever it says.
            const bool big = c.Encoding == 2 || c.BigEndian;
            // A unit 0xFFFE or 0xFEFF first is taken for a byte-order mark.
            const bool mark = c.Encoding == 1 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
            // The reader takes such a unit as a mark and follows its order, so a plain conversion
            // of all the bytes is no measure here.
            if (mark) continue;
            EXPECT_EQ(text, big ? Utf16BEBytesToString(bytes) : Utf16LEBytesToString(bytes));
        }
    }
}

TEST(EncodedString, ListOfStringsSharesTheByteOrder) {
    // The second string has no mark and is read in the order of the first.
    TMemoryStream s(std::vector<std::uint8_t>{0xFE, 0xFF, 0x00, 0x41, 0x00, 0x00, 0x00, 0x42, 0x00, 0x00});
    bool be = false;
    std::u16string a, b;
    // The mark sets the flag to big-endian, and the next call starts from it. With the flag still
    // false, 0x00 0x42 would come out as U+4200 instead of "B".
    ReadEncodedString(s, 1, &be, a);
    ReadEncodedString(s, 1, &be, b);
    EXPECT_EQ(a, u"A");
    EXPECT_EQ(b, u"B");
}

// Each part is replaced on its own: a bad or missing year becomes 2000, a month or day 1.
// "20230231" keeps its year and month and loses the day, since February 2023 has 28 days. One
// replaced part is enough to set the flag.
TEST(YYYYMMDD, ParsesAndReplacesBadParts) {
    struct Case {
        std::u16string text;
        int y, m, d;
        bool invalid;
    } cases[] = {
        {u"20240229", 2024, 2, 29, false},
        {u"20230231", 2023, 2, 1, true},
        {u"2023", 2023, 1, 1, true},
        {u"abcd0612", 2000, 6, 12, true},
        {u"00001301", 2000, 1, 1, true},
        {u"", 2000, 1, 1, true},
    };
    for (const auto& c : cases) {
        // Preset to the wrong answer, so the parser has to write the flag for valid dates too.
        bool invalid = !c.invalid;
        const TDateTime d = ParseYYYYMMDDDate(c.text, invalid);
        EXPECT_EQ(d, EncodeDate(c.y, c.m, c.d)) << U8(c.text);
        EXPECT_EQ(invalid, c.invalid) << U8(c.text);
    }
}
