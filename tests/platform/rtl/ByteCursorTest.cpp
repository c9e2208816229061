/*
 * Checks that TByteCursor reads numbers of each width in both byte orders, and that a read which
 * does not fit throws EReadError and leaves the position alone. The tests lay a cursor over a few
 * known bytes, then compare the values read and where the cursor ends up. TByteBuilder is covered
 * by reading its output back through a cursor in the order it was written. Several cases sit right
 * at the end of the data or use counts near SIZE_MAX, where a bounds check is easiest to get
 * wrong.
 */
#include "platform/rtl/ByteCursor.h"

#include <gtest/gtest.h>

#include <vector>

TEST(ByteCursor, ReadsEachWidthInBothOrders) {
    const std::vector<std::uint8_t> data{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    // Each reader widens its result to 64 bits, so functions of different return types fit one
    // pointer type and one table.
    struct Case { const char* name; std::uint64_t (*read)(TByteCursor&); std::uint64_t expected; std::size_t used; };
    const Case cases[] = {
        {"U8", [](TByteCursor& c) -> std::uint64_t { return c.U8(); }, 0x01, 1},
        {"U16BE", [](TByteCursor& c) -> std::uint64_t { return c.U16BE(); }, 0x0102, 2},
        {"U16LE", [](TByteCursor& c) -> std::uint64_t { return c.U16LE(); }, 0x0201, 2},
        {"U24BE", [](TByteCursor& c) -> std::uint64_t { return c.U24BE(); }, 0x010203, 3},
        {"U32BE", [](TByteCursor& c) -> std::uint64_t { return c.U32BE(); }, 0x01020304, 4},
        {"U32LE", [](TByteCursor& c) -> std::uint64_t { return c.U32LE(); }, 0x04030201, 4},
        {"U64BE", [](TByteCursor& c) -> std::uint64_t { return c.U64BE(); }, 0x0102030405060708ULL, 8},
        {"U64LE", [](TByteCursor& c) -> std::uint64_t { return c.U64LE(); }, 0x0807060504030201ULL, 8},
        {"UBE(5)", [](TByteCursor& c) -> std::uint64_t { return c.UBE(5); }, 0x0102030405ULL, 5},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        TByteCursor c(data);
        EXPECT_EQ(tc.read(c), tc.expected);
        EXPECT_EQ(c.Position(), tc.used);
        EXPECT_EQ(c.Remaining(), data.size() - tc.used);
    }
}

TEST(ByteCursor, ShortReadsThrowAndDoNotMove) {
    const std::vector<std::uint8_t> data{0xAA, 0xBB, 0xCC};
    TByteCursor c(data);
    // Start away from zero, so that a failed read which resets the position shows up as well as
    // one that advances it.
    c.Skip(1);
    EXPECT_THROW(c.U32BE(), EReadError);
    EXPECT_EQ(c.Position(), 1u);
    EXPECT_THROW(c.Take(3), EReadError);
    // Position 1 plus SIZE_MAX wraps to 0, so a check that adds before comparing would let this
    // through.
    EXPECT_THROW(c.Skip(SIZE_MAX), EReadError);
    EXPECT_THROW(c.Seek(4), EReadError);
    // Here offset plus width wraps too: SIZE_MAX - 1 + 4 is 2, which is below the size of 3.
    EXPECT_THROW(c.U32BEAt(SIZE_MAX - 1), EReadError);
    EXPECT_THROW(c.UBE(9), EReadError);
    // Both bytes after the skipped one are still there, which shows that none of the failed calls
    // above consumed anything.
    auto rest = c.Take(2);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[1], 0xCC);
    EXPECT_TRUE(c.AtEnd());
    EXPECT_THROW(c.U8(), EReadError);
}

TEST(ByteCursor, SubCursorIsBoundedByItsSize) {
    const std::vector<std::uint8_t> data{'f', 't', 'y', 'p', 0, 0, 0, 9, 1, 2};
    TByteCursor c(data);
    EXPECT_TRUE(c.StartsWith("ftyp"));
    EXPECT_EQ(c.TakeString(4), "ftyp");
    // The parent moves past the four bytes it hands out: of 10 bytes, 4 went to the string and 4
    // to the inner cursor, which leaves 2.
    TByteCursor inner = c.Sub(4);
    EXPECT_EQ(inner.U32BE(), 9u);
    // The parent still has bytes here, but the inner cursor must stop at its own end.
    EXPECT_THROW(inner.U8(), EReadError);
    EXPECT_EQ(c.Remaining(), 2u);
}

TEST(ByteCursor, SyncSafeUsesSevenBitsPerByte) {
    const std::vector<std::uint8_t> data{0x00, 0x00, 0x02, 0x01, 0x7F, 0x7F, 0x7F, 0x7F};
    TByteCursor c(data);
    // The last two bytes give 2 * 128 + 1 = 0x101; four bytes of 0x7F then fill all 28 bits.
    EXPECT_EQ(c.SyncSafe32(), 0x101u);
    EXPECT_EQ(c.SyncSafe32(), (1u << 28) - 1);
}

TEST(ByteCursor, FourByteSyncSafeIsTheByteByByteReading) {
    // Four bytes read the same as five with a zero in front, which go byte by
    // byte; the high bits are ignored either way.
    for (int a = 0; a < 256; a += 17) {
        for (const std::uint8_t b : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            const std::vector<std::uint8_t> four{static_cast<std::uint8_t>(a), b, static_cast<std::uint8_t>(255 - a), 0x80};
            std::vector<std::uint8_t> five{0};
            five.insert(five.end(), four.begin(), four.end());
            TByteCursor c4(four), c5(five);
            EXPECT_EQ(c4.SyncSafe(4), c5.SyncSafe(5));
            EXPECT_TRUE(c4.AtEnd());
        }
    }
    const std::vector<std::uint8_t> three{1, 2, 3};
    TByteCursor shortOne(three);
    EXPECT_THROW(shortOne.SyncSafe(4), EReadError);
}

TEST(ByteBuilder, WritesWhatTheCursorReadsBack) {
    TByteBuilder b;
    // The fields take 4 + 4 + 2 + 3 + 8 + 4 + 3 = 28 bytes. The zero at offset 4 holds the place
    // of a size known only at the end, patched below to 28 - 8 = 20.
    b.Bytes("RIFF").U32LE(0).U16BE(0xBEEF).U24BE(0x123456).U64LE(0x1122334455667788ULL).SyncSafe32(300).UBE(0x0A0B0C, 3);
    b.PatchU32LE(4, static_cast<std::uint32_t>(b.Size() - 8));
    // Only two bytes lie behind this offset and the patch needs four. It must not grow the data,
    // and the reads below find the last field intact.
    EXPECT_THROW(b.PatchU32BE(b.Size() - 2, 1), EWriteError);

    TByteCursor c(b.Data());
    EXPECT_EQ(c.TakeString(4), "RIFF");
    EXPECT_EQ(c.U32LE(), b.Size() - 8);
    EXPECT_EQ(c.U16BE(), 0xBEEF);
    EXPECT_EQ(c.U24BE(), 0x123456u);
    EXPECT_EQ(c.U64LE(), 0x1122334455667788ULL);
    EXPECT_EQ(c.SyncSafe32(), 300u);
    EXPECT_EQ(c.UBE(3), 0x0A0B0Cu);
    EXPECT_TRUE(c.AtEnd());
}

TEST(ByteCursor, WideSyncSafeVariableLengthAndLongNumbers) {
    const std::vector<std::uint8_t> bytes = {0x81, 0x7F, 0x82, 0x80, 0x00, 0xFF, 0x01};
    {
        TByteCursor c(bytes);
        // 0x81 counts as 1, so the result is 128 + 127 = 255.
        EXPECT_EQ(c.SyncSafe(2), (1u << 7) | 0x7F);  // high bits ignored
        EXPECT_THROW(c.SyncSafe(10), EReadError);
    }
    {
        TByteCursor c(bytes);
        c.Skip(2);
        std::size_t used = 0;
        // A set high bit means another byte follows: 2, 0 and 0 in groups of seven bits make 2 *
        // 16384 = 32768.
        EXPECT_EQ(c.VarUInt7(4, &used), 2u << 14);  // 0x82 0x80 0x00
        EXPECT_EQ(used, 3u);
        EXPECT_THROW(c.VarUInt7(1), EReadError);  // 0xFF continues past the limit
    }
    {
        // Just 0x82 0x80, both of which announce a further byte.
        TByteCursor c(bytes.data() + 2, 2);
        EXPECT_THROW(c.VarUInt7(4), EReadError);  // the data ends inside the number
    }
    {
        // Ten bytes: only the last eight count.
        const std::vector<std::uint8_t> wide = {0xAA, 0xBB, 1, 2, 3, 4, 5, 6, 7, 8};
        TByteCursor c(wide);
        EXPECT_EQ(c.UBELow64(10), 0x0102030405060708ULL);
        EXPECT_TRUE(c.AtEnd());
        EXPECT_THROW(c.UBELow64(1), EReadError);
    }
}

TEST(ByteCursor, EveryWidthAtEveryOffsetReadsItsBytesInOrder) {
    // Bytes with the high bit set, at offsets that are not aligned, up to the
    // last byte of the data; one more byte throws.
    std::vector<std::uint8_t> data(19);
    // Runs from 0xF1 down to 7 without wrapping, so all 19 bytes differ and a swapped or misplaced
    // one changes the result.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xF1 - 13 * i);
    for (std::size_t width = 1; width <= 8; ++width) {
        for (std::size_t at = 0; at + width <= data.size(); ++at) {
            // The expected values are built by plain arithmetic, independent of the cursor: 0xF1
            // 0xE4 gives 0xF1E4 and 0xE4F1.
            std::uint64_t be = 0, le = 0;
            for (std::size_t i = 0; i < width; ++i) {
                be = be * 256 + data[at + i];
                le = le * 256 + data[at + width - 1 - i];
            }
            TByteCursor c(data);
            c.Skip(at);
            EXPECT_EQ(c.UBE(width), be) << width << " at " << at;
            c.Seek(at);
            EXPECT_EQ(c.ULE(width), le) << width << " at " << at;
            EXPECT_EQ(c.Position(), at + width);
            if (width == 2 || width == 4 || width == 8) {
                c.Seek(at);
                EXPECT_EQ(width == 2 ? c.U16BE() : width == 4 ? c.U32BE() : c.U64BE(), be);
                c.Seek(at);
                EXPECT_EQ(width == 2 ? c.U16LE() : width == 4 ? c.U32LE() : c.U64LE(), le);
                if (width != 8) {
                    // The cursor now stands at the end of the number, so these reads are right
                    // only if they go by the offset given and not by the position.
                    EXPECT_EQ(width == 2 ? c.U16BEAt(at) : c.U32BEAt(at), be);
                    EXPECT_EQ(width == 2 ? c.U16LEAt(at) : c.U32LEAt(at), le);
                } else {
                    EXPECT_EQ(c.U64BEAt(at), be);
                    EXPECT_EQ(c.U64LEAt(at), le);
                }
            }
        }
        TByteCursor c(data);
        // Leaves one byte less than the width; for width 1 that is a skip to the very end, which
        // is allowed.
        c.Skip(data.size() - width + 1);
        EXPECT_THROW(c.UBE(width), EReadError) << width;
        EXPECT_THROW(c.ULE(width), EReadError) << width;
        EXPECT_EQ(c.Position(), data.size() - width + 1);
    }
}
