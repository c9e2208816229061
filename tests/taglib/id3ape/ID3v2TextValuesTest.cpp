// A text frame's values are decoded onto the end of one result string. They
// must read exactly as when each value is read as a string of its own from a
// stream (block reads, one decode per string) and joined with line breaks.
#include "support/TestSupport.h"
#include "taglib/id3ape/ID3v2Internal.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::CountingStream;

namespace {

using Bytes = std::vector<std::uint8_t>;

// What one reading yields. Both helpers fill it from the same inputs, so the test can compare the
// text, the byte order left behind and the stopping place.
struct TValues {
    std::u16string Text;
    bool BigEndian = false;
    // Counted from the beginning of the payload, not from the start offset.
    std::int64_t End = 0;
};

// Value by value through a stream that holds no memory of its own; values
// before the first non-empty one leave no line break.
TValues OneByOne(const Bytes& payload, std::int64_t start, std::uint8_t encoding, bool bigEndian) {
    TMemoryStream under(payload);
    CountingStream stream(under);
    stream.SetPosition(start);
    TValues out;
    std::u16string value;
    // The body runs at least once, so an empty payload still goes through one read.
    for (;;) {
        bool terminated = false;
        // The byte order is passed by address, so a mark found in one value still holds for later
        // values that have none.
        ReadEncodedString(stream, encoding, &bigEndian, value, &terminated);
        // The check is on the text gathered so far, not on a value count: 0, 0, 'x', 0, 0 as
        // single bytes gives "", "", "x", "", which joins to "x" plus one line break.
        if (out.Text.empty()) out.Text = value;
        else out.Text += u"\r\n" + value;
        // A terminator that ends the payload starts no further value, so 'x', 0 yields one value,
        // not two.
        if (!terminated || stream.Position() >= stream.Size()) break;
    }
    out.BigEndian = bigEndian;
    out.End = stream.Position();
    return out;
}

TValues Appended(const Bytes& payload, std::int64_t start, std::uint8_t encoding, bool bigEndian) {
    TValues out;
    out.End = id3v2payload::ReadValues(payload, start, encoding, bigEndian, out.Text);
    // Taken after the call, so that a byte order changed by a mark in the payload is what gets
    // compared.
    out.BigEndian = bigEndian;
    return out;
}

struct TCase {
    const char* Name;
    Bytes Payload;
};

// Each payload runs under every encoding and start offset, not just the one its name suggests. An
// offset of 1 cuts a mark in half and shifts the UTF-16 pairs, and the empty payload is also read
// from beyond its end.
const TCase kCases[] = {
    {"empty", {}},
    {"one zero", {0}},
    {"single-byte text with high bytes", {'a', 0xE9, 0, 'b', 0xFF, 0x80}},
    {"unterminated single-byte text", {'a', 'b', 'c'}},
    {"empty values around one", {0, 0, 'x', 0, 0}},
    {"leading empty values", {0, 0, 0, 0, 'A', 0, 'B', 0}},
    {"UTF-16 little-endian mark, two values", {0xFF, 0xFE, 'A', 0, 0, 0, 0xFF, 0xFE, 'B', 0, 0, 0}},
    {"UTF-16 big-endian mark carried to the next value", {0xFE, 0xFF, 0, 'A', 0, 0, 0, 'B', 0xD8, 0x3D, 0xDE, 0x00}},
    {"UTF-16 without a mark", {'A', 0, 'B', 0, 0, 0}},
    {"UTF-16 mark only", {0xFF, 0xFE}},
    {"UTF-16 odd last byte", {0xFF, 0xFE, 'A', 0, 'B'}},
    {"UTF-16 lone zero byte at the end", {0xFF, 0xFE, 'A', 0, 0}},
    {"UTF-16 lone surrogates", {0xFF, 0xFE, 0x00, 0xD8, 'x', 0, 0, 0, 0x00, 0xDC, 0, 0}},
    {"UTF-16 reversed mark inside a value", {0xFF, 0xFE, 'a', 0, 0xFE, 0xFF, 'b', 0}},
    {"UTF-8 two- and three-byte characters", {0xC3, 0xA9, 0, 0xE2, 0x82, 0xAC, 'x'}},
    {"UTF-8 four-byte character", {0xF0, 0x9F, 0x8E, 0xB5, 0}},
    {"UTF-8 broken sequences", {0xC3, 0, 0xE2, 0x82, 0, 0xFF, 0xFE, 'a', 0x80}},
    {"UTF-8 mark", {0xEF, 0xBB, 0xBF, 'a', 0}},
    {"ASCII then non-ASCII", {'a', 'b', 'c', 0xC3, 0xA9}},
    {"long ASCII", Bytes(300, 'q')},
};

}  // namespace

TEST(ID3v2TextValues, AppendedValuesReadAsValueByValue) {
    // The setting is global and outlives this test, so it is put back at the end. The checks are
    // EXPECT rather than ASSERT, so a mismatch does not return before that.
    const bool ansiBefore = ID3v2ANSIDecoding;
    for (const bool ansi : {false, true}) {
        ID3v2ANSIDecoding = ansi;
        for (const TCase& c : kCases) {
            // ID3v2 defines encodings 0 to 3; 9 and 0xFF check that both readings treat unknown
            // ones alike.
            for (const std::uint8_t encoding : {0, 1, 2, 3, 9, 0xFF}) {
                for (const std::int64_t start : {0, 1, 2}) {
                    for (const bool bigEndian : {false, true}) {
                        SCOPED_TRACE(testing::Message() << c.Name << " encoding " << int(encoding) << " from " << start
                                                        << (bigEndian ? " big-endian" : "") << (ansi ? " ANSI" : ""));
                        const TValues general = OneByOne(c.Payload, start, encoding, bigEndian);
                        const TValues fast = Appended(c.Payload, start, encoding, bigEndian);
                        EXPECT_EQ(fast.Text, general.Text);
                        EXPECT_EQ(fast.BigEndian, general.BigEndian);
                        EXPECT_EQ(fast.End, general.End);
                    }
                }
            }
        }
    }
    ID3v2ANSIDecoding = ansiBefore;
}

TEST(ID3v2TextValues, KnownResults) {
    // A few results spelled out, so that both readings cannot drift together.
    EXPECT_EQ(Appended({0xFF, 0xFE, 'A', 0, 0, 0, 0xFF, 0xFE, 'B', 0, 0, 0}, 0, 1, false).Text, u"A\r\nB");
    // The second value has no mark: 0, 'B' reads as "B" only because the big-endian order carries
    // over, although the call starts with little-endian.
    EXPECT_EQ(Appended({0xFE, 0xFF, 0, 'A', 0, 0, 0, 'B'}, 0, 1, false).Text, u"A\r\nB");
    EXPECT_EQ(Appended({0, 0, 'x', 0, 0}, 0, 0, false).Text, u"x\r\n");
    EXPECT_EQ(Appended({0xC3, 0xA9, 0, 'a'}, 0, 3, false).Text, u"\u00E9\r\na");
    EXPECT_EQ(Appended({'a', 0xE9}, 0, 0, false).Text, u"a\u00E9");
    // A surrogate without its partner stays in the text unchanged.
    EXPECT_EQ(Appended({0xFF, 0xFE, 0x00, 0xD8, 'x', 0}, 0, 1, false).Text, std::u16string({0xD800, u'x'}));
    // The single byte left after the terminator is half a UTF-16 unit and adds neither a character
    // nor a line break.
    EXPECT_EQ(Appended({0xFF, 0xFE, 'A', 0, 'B'}, 0, 1, false).Text, u"A");
}
