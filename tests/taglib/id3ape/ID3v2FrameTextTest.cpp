// Text, user-defined text, comment, link, terms-of-use and list frames; time
// stamps, genre references, frame checks and lookups.
#include "ID3v2TestBytes.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Text.h"
#include "taglib/id3ape/ID3v2.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace id3test;

namespace {

Bytes PayloadOf(const TID3v2Frame& f) { return Bytes(f.Payload().begin(), f.Payload().end()); }

// No byte-order mark and no terminator are added; the expected payloads spell out 0xFF, 0xFE and
// the zero pairs themselves where they belong.
Bytes Utf16LE(std::u16string_view text) { return StringToUtf16LEBytes(text); }

// A tag holding one frame with the payload; returns its index.
int AddWithPayload(TID3v2Frames& tag, std::u16string_view id, const Bytes& payload) {
    const int index = tag.AddFrame(id);
    tag.Frame(index)->SetPayload(payload);
    return index;
}

// Three characters are read without a length check, so the code must have at least three.
TLanguageID Lang(const char* code) { return {std::uint8_t(code[0]), std::uint8_t(code[1]), std::uint8_t(code[2])}; }

// The getters report this language when the frame is missing or its payload is empty.
const TLanguageID kBlanks = {' ', ' ', ' '};

}  // namespace

// --- reading text payloads ---------------------------------------------------------

struct TextPayloadCase {
    const char* name;
    Bytes payload;
    bool trim;
    std::u16string text;                 // GetText
    // An empty list also means that GetTextMultiple is expected to return false.
    std::vector<std::u16string> lines;   // GetTextMultiple
};

TEST(ID3v2FrameText, TextPayloadsReadInEveryEncoding) {
    // Values are separated by terminators and GetText joins them with CR LF: "a", 0, 0, "c" gives
    // a, an empty line, c. An empty value at the very start is dropped instead. An encoding byte
    // above 3 is not taken as an encoding but kept as the first character of the text.
    const TextPayloadCase cases[] = {
        {"latin1", Cat({{0}, B("Caf"), {0xE9, 0}}), true, u"Caf\u00e9", {u"Caf\u00e9"}},
        {"latin1 without terminator", Cat({{0}, B("Abc")}), true, u"Abc", {u"Abc"}},
        {"utf16 le with mark", Cat({{1, 0xFF, 0xFE}, Utf16LE(u"\u03a9b"), {0, 0}}), true, u"\u03a9b", {u"\u03a9b"}},
        {"utf16 be with mark", Cat({{1, 0xFE, 0xFF}, StringToUtf16BEBytes(u"\u03a9b"), {0, 0}}), true, u"\u03a9b", {u"\u03a9b"}},
        {"utf16 le order carried to the next value", Cat({{1, 0xFF, 0xFE}, Utf16LE(u"a"), {0, 0}, Utf16LE(u"b"), {0, 0}}),
         true, u"a\r\nb", {u"a", u"b"}},
        {"utf16 be order carried to the next value",
         Cat({{1, 0xFE, 0xFF}, StringToUtf16BEBytes(u"a"), {0, 0}, StringToUtf16BEBytes(u"b"), {0, 0}}), true, u"a\r\nb",
         {u"a", u"b"}},
        {"utf16 later mark switches the order",
         Cat({{1, 0xFE, 0xFF}, StringToUtf16BEBytes(u"a"), {0, 0, 0xFF, 0xFE}, Utf16LE(u"b"), {0, 0}}), true, u"a\r\nb",
         {u"a", u"b"}},
        {"utf16 without any mark is little-endian", Cat({{1}, Utf16LE(u"xy"), {0, 0}}), true, u"xy", {u"xy"}},
        {"utf16 odd length drops the last byte", Cat({{1, 0xFF, 0xFE}, Utf16LE(u"A"), {0x42}}), true, u"A", {u"A"}},
        {"utf16 be without mark", Cat({{2}, StringToUtf16BEBytes(u"\u00c4B"), {0, 0}}), true, u"\u00c4B", {u"\u00c4B"}},
        {"utf8", B({3, 0xC3, 0xA9, 0}), true, u"\u00e9", {u"\u00e9"}},
        {"utf8 two values", B({3, 'A', 0, 'B', 0}), true, u"A\r\nB", {u"A", u"B"}},
        {"utf8 ill-formed bytes", B({3, 'a', 0xC3, 0}), true, u"a\ufffd", {u"a\ufffd"}},
        {"encoding byte above 3 is text", B({5, 'x', 'y', 0}), false, u"\u0005xy", {u"\u0005xy"}},
        {"empty value inside the list", Cat({{0}, B("a"), {0, 0}, B("c"), {0}}), true, u"a\r\n\r\nc", {u"a", u"", u"c"}},
        {"empty first value leaves no line", Cat({{0, 0}, B("b"), {0}}), true, u"b", {u"b"}},
        {"blanks trimmed", Cat({{0}, B("  x \t"), {0}}), true, u"x", {u"x"}},
        {"blanks kept without trimming", Cat({{0}, B("  x "), {0}}), false, u"  x ", {u"  x "}},
        {"encoding byte only", B({1}), true, u"", {}},
        {"empty payload", {}, true, u"", {}},
    };
    for (const auto& c : cases) {
        TID3v2Tag tag;
        // Trimming is a property of the tag, not of the call, so it has to be set before the text
        // is read.
        tag.TrimText = c.trim;
        const int index = AddWithPayload(tag, u"TPE1", c.payload);
        EXPECT_EQ(tag.GetText(index), c.text) << c.name;
        // The old entry shows that the list is replaced, also when the frame yields no value and
        // the call returns false.
        TStringList list{u"stale"};
        EXPECT_EQ(tag.GetTextMultiple(u"TPE1", list), !c.lines.empty()) << c.name;
        EXPECT_EQ(list.Items(), c.lines) << c.name;
        // The getters share the frame's stream; a position left behind by one read would make the
        // next reader start in the middle of the payload.
        EXPECT_EQ(tag.Frame(index)->Stream.Position(), 0) << c.name;
    }
}

TEST(ID3v2FrameText, NativeTextGivesUtf8BytesAsAnsi) {
    TID3v2Tag tag;
    const int index = AddWithPayload(tag, u"TIT2", B({3, 0xC3, 0xA9, 0}));
    // With the flag set, each UTF-8 byte becomes a character of its own: C3 A9 comes back as two
    // characters instead of one.
    EXPECT_EQ(tag.GetText(index, true), u"\u00c3\u00a9");
    EXPECT_EQ(tag.GetText(index, false), u"\u00e9");
}

TEST(ID3v2FrameText, SetTextLayoutsPerEncoding) {
    // The encoding byte comes first and the terminator is as wide as a code unit: two zero bytes
    // for UTF-16, one for the others. Only UTF-16 carries a byte-order mark.
    const std::pair<TID3v2TextEncoding, Bytes> cases[] = {
        {teUnicode, B({1, 0xFF, 0xFE, 'A', 0, 'b', 0, 'c', 0, 0, 0})},
        {teUTF8, B({3, 'A', 'b', 'c', 0})},
        {teANSI, B({0, 'A', 'b', 'c', 0})},
    };
    for (const auto& [encoding, expected] : cases) {
        TID3v2Tag tag;
        ASSERT_TRUE(tag.SetText(u"TIT2", u"Abc", encoding));
        ASSERT_EQ(tag.FrameCount(), 1);
        EXPECT_EQ(PayloadOf(*tag.Frame(0)), expected) << encoding;
        EXPECT_EQ(tag.GetText(u"TIT2"), u"Abc");
    }
    // Text beyond Latin-1 and the ANSI code page: UTF-8 and UTF-16 keep it.
    TID3v2Tag tag;
    ASSERT_TRUE(tag.SetText(u"TIT2", u"\U0001F3B5 \u2713", teUTF8));
    EXPECT_EQ(tag.GetText(u"TIT2"), u"\U0001F3B5 \u2713");
    ASSERT_TRUE(tag.SetText(u"TIT2", u"\U0001F3B5 \u2713", teUnicode));
    EXPECT_EQ(tag.GetText(u"TIT2"), u"\U0001F3B5 \u2713");
    ASSERT_TRUE(tag.SetText(u"TIT2", u"\u20ac5", teANSI));
    // The euro sign does not exist in Latin-1; teANSI writes it as 0x80 from the ANSI code page,
    // still under encoding byte 0.
    EXPECT_EQ(PayloadOf(*tag.Frame(0)), B({0, 0x80, '5', 0}));
}

TEST(ID3v2FrameText, SettersRefuseUnknownEncodingsAndIndexes) {
    TID3v2Tag tag;
    const auto bad = static_cast<TID3v2TextEncoding>(7);
    // The encoding has to be checked before the frame is looked up or created, or a refused call
    // would leave an empty frame behind.
    EXPECT_FALSE(tag.SetText(u"TIT2", u"x", bad));
    EXPECT_FALSE(tag.SetContent(u"COMM", u"x", Lang("eng"), u"", bad));
    EXPECT_FALSE(tag.SetTXXXByDescription(u"d", u"x", bad));
    EXPECT_EQ(tag.FrameCount(), 0) << "nothing is appended for an encoding that cannot be written";
    const int index = AddWithPayload(tag, u"TIT2", Text("keep"));
    EXPECT_FALSE(tag.SetText(index, u"x", bad));
    // A refused call on an existing frame must not have cleared or partly rewritten its payload.
    EXPECT_EQ(PayloadOf(*tag.Frame(index)), Text("keep"));
    EXPECT_FALSE(tag.SetText(5, u"x", teUTF8));
    EXPECT_FALSE(tag.SetText(-1, u"x", teUTF8));
    EXPECT_EQ(tag.GetText(5), u"");
    EXPECT_EQ(tag.FrameCount(), 1);
}

TEST(ID3v2FrameText, SetTextWithEmptyTextDeletesTheFrame) {
    TID3v2Tag tag;
    // Empty text for a frame that does not exist creates nothing and returns false.
    EXPECT_FALSE(tag.SetText(u"TIT2", u"", teUTF8));
    EXPECT_EQ(tag.FrameCount(), 0);
    tag.SetText(u"TPE1", u"a", teUTF8);
    tag.SetText(u"TIT2", u"b", teUTF8);
    // Deleting returns false as well, so a caller cannot take false to mean that the tag is
    // unchanged. Indexes of later frames shift down after this.
    EXPECT_FALSE(tag.SetText(u"TIT2", u"", teUTF8));
    ASSERT_EQ(tag.FrameCount(), 1);
    EXPECT_EQ(tag.GetText(u"TPE1"), u"a");
}

TEST(ID3v2FrameText, SettersDropFlagsOfTheOldPayload) {
    TID3v2Tag tag;
    auto* f = tag.AddFrameEx(u"TIT2");
    f->SetPayload(Text("old"));
    ASSERT_TRUE(f->Compress());
    f->Unsynchronised = true;
    // The new text is stored plain, so flags that describe the old bytes must go with them; a
    // Compressed flag left standing would make a reader inflate plain text.
    ASSERT_TRUE(tag.SetText(0, u"new", teUTF8));
    EXPECT_FALSE(f->Compressed);
    EXPECT_FALSE(f->DataLengthIndicator);
    EXPECT_FALSE(f->Unsynchronised);
    EXPECT_EQ(tag.GetText(0), u"new");
}

TEST(ID3v2FrameText, MultipleValuesRoundTrip) {
    const TStringList values{u"One", u"", u"\u03a9"};
    // In the UTF-16 bytes 0 0 ends "One", FF FE 0 0 is the empty value and the next FF FE opens
    // the third. In UTF-8 the empty value is just the second of two zero bytes, followed by CE A9
    // for the omega.
    const std::pair<TID3v2TextEncoding, Bytes> cases[] = {
        // Every UTF-16 value has its byte-order mark, the empty one too.
        {teUnicode, Cat({{1, 0xFF, 0xFE}, Utf16LE(u"One"), {0, 0, 0xFF, 0xFE, 0, 0, 0xFF, 0xFE}, Utf16LE(u"\u03a9"),
                         {0, 0}})},
        {teUTF8, Cat({{3}, B("One"), {0, 0, 0xCE, 0xA9, 0}})},
    };
    for (const auto& [encoding, expected] : cases) {
        TID3v2Tag tag;
        ASSERT_TRUE(tag.SetTextMultiple(u"TPE1", values, encoding));
        EXPECT_EQ(PayloadOf(*tag.Frame(0)), expected);
        TStringList back;
        ASSERT_TRUE(tag.GetTextMultiple(0, back));
        // The empty value in the middle has to survive, or later values would move up by one.
        EXPECT_EQ(back.Items(), values.Items());
    }
}

TEST(ID3v2FrameText, RawTextAndLength) {
    TID3v2Tag tag;
    ASSERT_TRUE(tag.SetRawText(u"TENC", u"Enc\u00e9"));
    // Raw text has no encoding parameter: it is written under encoding byte 0, one byte per
    // character, with a terminator.
    EXPECT_EQ(PayloadOf(*tag.Frame(0)), B({0, 'E', 'n', 'c', 0xE9, 0}));
    ASSERT_TRUE(tag.SetTLEN(u"TLEN", 215000));
    // The length is written as decimal digits without a terminator, unlike SetText; the text
    // getter accepts both forms.
    EXPECT_EQ(PayloadOf(*tag.Frame(1)), Cat({{0}, B("215000")}));
    EXPECT_EQ(tag.GetText(u"TLEN"), u"215000");
    // Index 1 because the TENC frame above is at 0. Negative lengths are stored as given.
    ASSERT_TRUE(tag.SetTLEN(1, -5));
    EXPECT_EQ(tag.GetText(1), u"-5");
}

// --- time stamps -------------------------------------------------------------------

TEST(ID3v2FrameText, TimeStampsRead) {
    // Each field is read and checked on its own, and a bad one falls back without spoiling the
    // rest: year 2000, month 1, day 1, time 0. In "2024-13-05T24:60:60" month 13 becomes 1 while
    // day 5 stays. The day is checked against its month, so 30 February becomes 1 February.
    // Separators may be other characters, as the form with slashes and dots shows.
    const std::pair<const char*, TDateTime> cases[] = {
        {"2024-03-05T07:08:09", EncodeDateTime(2024, 3, 5, 7, 8, 9, 0)},
        {"2024", EncodeDate(2024, 1, 1)},
        {"2024-02-30", EncodeDate(2024, 2, 1)},
        {"2024-02-29T23:59:59", EncodeDateTime(2024, 2, 29, 23, 59, 59, 0)},
        {"2023-02-29", EncodeDate(2023, 2, 1)},
        {"abcd", EncodeDate(2000, 1, 1)},
        {"2024-13-05T24:60:60", EncodeDate(2024, 1, 5)},
        {"0999-01-01", EncodeDate(999, 1, 1)},
        {"2024/06/07 10.11.12", EncodeDateTime(2024, 6, 7, 10, 11, 12, 0)},
    };
    for (const auto& [text, expected] : cases) {
        TID3v2Tag tag;
        AddWithPayload(tag, u"TDRC", Cat({{0}, B(text), {0}}));
        // A TDateTime is a floating-point count of days, so values reached by different sums may
        // differ in the last bits.
        EXPECT_DOUBLE_EQ(tag.GetTime(u"TDRC"), expected) << text;
    }
    TID3v2Tag empty;
    // No frame and an empty payload both give 0, whereas unreadable text such as "abcd" above
    // gives the fallback date.
    EXPECT_EQ(empty.GetTime(u"TDRC"), 0);
    AddWithPayload(empty, u"TDRC", {});
    EXPECT_EQ(empty.GetTime(0), 0);
}

TEST(ID3v2FrameText, TimeStampsWritten) {
    // Milliseconds are cut off, not rounded: 23:59:59.999 on 31 December must not turn into the
    // next year.
    const std::pair<TDateTime, const char*> cases[] = {
        {EncodeDateTime(2024, 3, 5, 7, 8, 9, 0), "2024-03-05T07:08:09"},
        {EncodeDateTime(2024, 12, 31, 23, 59, 59, 999), "2024-12-31T23:59:59"},
        // Years below 1000 keep four digits.
        {EncodeDateTime(999, 1, 2, 3, 4, 5, 0), "0999-01-02T03:04:05"},
        {EncodeDateTime(7, 10, 11, 12, 13, 14, 0), "0007-10-11T12:13:14"},
    };
    for (const auto& [value, text] : cases) {
        TID3v2Tag tag;
        ASSERT_TRUE(tag.SetTime(u"TDRC", value)) << text;
        EXPECT_EQ(PayloadOf(*tag.Frame(0)), Cat({{0}, B(text), {0}})) << text;
        // The expected value is the input cut to whole seconds: days times 86400, floored, and
        // divided back. Adding 1e-6 keeps a product that lands just below a whole second from
        // losing that second.
        EXPECT_DOUBLE_EQ(tag.GetTime(0), std::floor(value * 86400.0 + 1e-6) / 86400.0) << text;
    }
}

TEST(ID3v2FrameText, TimeStampsRefuseValuesThatAreNoDate) {
    TID3v2Tag tag;
    // 1e300 and -1e12 are finite, but as day counts they lie far outside the years that four
    // digits can hold.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(), 1e300, -1e12}) {
        EXPECT_FALSE(tag.SetTime(u"TDRC", bad)) << bad;
    }
    EXPECT_EQ(tag.FrameCount(), 0);
    const int index = AddWithPayload(tag, u"TDRC", Text("2020"));
    // The value is checked before the existing payload is touched.
    EXPECT_FALSE(tag.SetTime(index, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(PayloadOf(*tag.Frame(index)), Text("2020"));
}

// --- genre references ----------------------------------------------------------------

TEST(ID3v2FrameText, TconGenreReferences) {
    // References in parentheses count only from the first character on, so " (17)" is merely
    // trimmed. Names and remaining text are joined by blanks, and a text that repeats the genre is
    // not doubled: "(17)Rock" gives Rock. "((" stands for a literal parenthesis. A number up to
    // 255 without a name stays as digits, as 200 does, except 255, which gives nothing; 300 leaves
    // the text alone. A bare number is replaced up to 191, but not with leading zeros.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"(17)", u"Rock"},
        {u"(17)(18)", u"Rock Techno"},
        {u"(17)Rock", u"Rock"},
        {u"(17)Hard", u"Rock Hard"},
        {u"(RX)(CR)", u"Remix Cover"},
        {u"((Eurodisco)", u"(Eurodisco)"},
        {u"(17)((Eurodisco)", u"Rock (Eurodisco)"},
        {u"(300)x", u"(300)x"},
        {u"(99999999999999999999)", u"(99999999999999999999)"},
        {u"(255)", u""},
        {u"(200)", u"200"},
        {u"()(0)", u"Blues"},
        {u"(17", u"(17"},
        {u"(", u"("},
        {u"(XX)", u"(XX)"},
        {u"(17)  Hard  ", u"Rock Hard"},
        {u"Rock", u"Rock"},
        {u"17", u"Rock"},
        {u" 35 ", u"House"},
        {u"191", u"Psybient"},
        {u"192", u"192"},
        {u"0017", u"0017"},
        {u"17a", u"17a"},
        {u"", u""},
        {u"  Jazz Funk ", u"Jazz Funk"},
        {u"Pop\t", u"Pop"},
        {u" (17)", u"(17)"},
        {u"Rock (17)", u"Rock (17)"},
        {u"\u00e9lectro", u"\u00e9lectro"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(DecodeTCONGenre(text), expected) << U8(text);
        // Decoded in place, a text without references is kept as it is.
        std::u16string inPlace = text;
        // The in-place form must agree with the returning form for each case, including those
        // where nothing is replaced.
        DecodeTCONGenreInPlace(inPlace);
        EXPECT_EQ(inPlace, expected) << U8(text);
    }
    // Several values (ID3v2.4) are decoded one by one.
    std::u16string values = u"35\r\n(17)Hard\r\nJazz";
    // CR LF is the separator GetText puts between values, so its result can be passed on directly.
    // Without the split, "35" would not be a bare number and "(17)" would not be at the start.
    DecodeTCONGenreInPlace(values);
    EXPECT_EQ(values, u"House\r\nRock Hard\r\nJazz");
}

// --- user-defined text ---------------------------------------------------------------

TEST(ID3v2FrameText, UserDefinedTextLayoutsAndReading) {
    TID3v2Tag tag;
    ASSERT_TRUE(tag.SetUserDefinedTextInformation(u"TXXX", u"D", u"v", teUnicode));
    // Encoding byte, description, terminator, value, terminator; in UTF-16 the description and
    // each value have their own mark.
    EXPECT_EQ(PayloadOf(*tag.Frame(0)), B({1, 0xFF, 0xFE, 'D', 0, 0, 0, 0xFF, 0xFE, 'v', 0, 0, 0}));
    ASSERT_TRUE(tag.SetUserDefinedTextInformationMultiple(0, u"D", TStringList{u"a", u"b"}, teUnicode));
    EXPECT_EQ(PayloadOf(*tag.Frame(0)),
              B({1, 0xFF, 0xFE, 'D', 0, 0, 0, 0xFF, 0xFE, 'a', 0, 0, 0, 0xFF, 0xFE, 'b', 0, 0, 0}));
    // No value is one empty value, with its mark.
    ASSERT_TRUE(tag.SetUserDefinedTextInformationMultiple(0, u"D", TStringList{}, teUnicode));
    // With an empty list the payload ends right after the mark, without the terminator that a
    // written value gets.
    EXPECT_EQ(PayloadOf(*tag.Frame(0)), B({1, 0xFF, 0xFE, 'D', 0, 0, 0, 0xFF, 0xFE}));
    std::u16string emptyDescription;
    EXPECT_EQ(tag.GetUserDefinedTextInformation(0, emptyDescription), u"");
    EXPECT_EQ(emptyDescription, u"D");
    // The two values are written again because the call above replaced them with none.
    ASSERT_TRUE(tag.SetUserDefinedTextInformationMultiple(0, u"D", TStringList{u"a", u"b"}, teUnicode));
    std::u16string description;
    EXPECT_EQ(tag.GetUserDefinedTextInformation(0, description), u"a\r\nb");
    EXPECT_EQ(description, u"D");
    TStringList list;
    ASSERT_TRUE(tag.GetUserDefinedTextInformationMultiple(u"TXXX", description, list));
    EXPECT_EQ(list.Items(), (std::vector<std::u16string>{u"a", u"b"}));

    ASSERT_TRUE(tag.SetUserDefinedTextInformationMultiple(0, u"\u00dcber", TStringList{u"x", u"y"}, teUTF8));
    EXPECT_EQ(PayloadOf(*tag.Frame(0)), B({3, 0xC3, 0x9C, 'b', 'e', 'r', 0, 'x', 0, 'y', 0}));
    // A big-endian description carries its byte order to the values.
    tag.Frame(0)->SetPayload(Cat({{1, 0xFE, 0xFF}, StringToUtf16BEBytes(u"D"), {0, 0}, StringToUtf16BEBytes(u"v"), {0, 0}}));
    EXPECT_EQ(tag.GetUserDefinedTextInformation(0, description), u"v");
    EXPECT_EQ(description, u"D");
    // A payload that ends inside the description has no text.
    tag.Frame(0)->SetPayload(B({0, 'D'}));
    // A description without a terminator is still returned up to the end of the payload.
    EXPECT_EQ(tag.GetUserDefinedTextInformation(0, description), u"");
    EXPECT_EQ(description, u"D");
}

TEST(ID3v2FrameText, UserDefinedTextLookups) {
    TID3v2Tag tag;
    // This frame takes index 0, so the lookups below must return positions in the whole tag, not
    // among the TXXX frames.
    tag.SetText(u"TIT2", u"title", teUTF8);
    const int mood = tag.AddFrame(u"TXXX");
    tag.SetUserDefinedTextInformation(mood, u"Mood", u"calm", teUTF8);
    const int street = tag.AddFrame(u"TXXX");
    tag.SetUserDefinedTextInformation(street, u"stra\u00dfe", u"x", teUnicode);

    // A to Z only, or exactly.
    EXPECT_EQ(tag.GetUserDefinedTextInformation(u"MOOD", false), u"calm");
    EXPECT_EQ(tag.GetUserDefinedTextInformation(u"MOOD", true), u"");
    EXPECT_EQ(tag.GetUserDefinedTextInformation(u"Mood", true), u"calm");
    // Only A to Z are folded here, so the sharp s does not match SS and the result is empty.
    EXPECT_EQ(tag.GetUserDefinedTextInformation(u"STRASSE", false), u"");

    // Full Unicode upper-casing.
    std::u16string text;
    // Upper-casing turns the sharp s into SS, so this lookup finds the frame that the getter above
    // missed.
    EXPECT_EQ(tag.FindTXXXByDescription(u"STRASSE", text), street);
    EXPECT_EQ(text, u"x");
    EXPECT_EQ(tag.FindTXXXByDescription(u"none", text), -1);
    // A miss clears the output, so text from an earlier hit cannot be mistaken for a result.
    EXPECT_EQ(text, u"");
    TStringList list{u"stale"};
    EXPECT_EQ(tag.FindTXXXByDescriptionMultiple(u"mood", list), mood);
    EXPECT_EQ(list.Items(), (std::vector<std::u16string>{u"calm"}));

    // Set by description overwrites the match (with the new spelling) or appends.
    ASSERT_TRUE(tag.SetTXXXByDescription(u"MOOD", u"loud", teUTF8));
    std::u16string description;
    // The frame keeps its index when it is overwritten, so mood remains usable.
    EXPECT_EQ(tag.GetUserDefinedTextInformation(mood, description), u"loud");
    EXPECT_EQ(description, u"MOOD");
    ASSERT_TRUE(tag.SetTXXXByDescriptionMultiple(u"New", TStringList{u"1", u"2"}, teUnicode));
    // Title, mood and street plus one appended frame, which therefore has index 3.
    ASSERT_EQ(tag.FrameCount(), 4);
    EXPECT_EQ(tag.GetUserDefinedTextInformation(3, description), u"1\r\n2");
    ASSERT_TRUE(tag.SetTXXX(3, u"New", u"3", teANSI));
    EXPECT_EQ(tag.GetUserDefinedTextInformation(u"New", true), u"3");

    // Exact descriptions for frames of any identifier in the TXXX shape.
    const int custom = tag.AddFrame(u"WXXX");
    // The link comes before the description here, the reverse of the order in
    // SetUserDefinedTextInformation.
    tag.SetUserDefinedURLLink(custom, u"http://x", u"Shop", teANSI);
    EXPECT_EQ(tag.FindCustomFrame(u"WXXX", u"Shop"), custom);
    EXPECT_EQ(tag.FindCustomFrame(u"WXXX", u"shop"), -1);
    // The match is on the spelling that SetTXXXByDescription stored last, no longer on "Mood".
    EXPECT_EQ(tag.FindCustomFrame(u"TXXX", u"MOOD"), mood);
}

// --- comments, lyrics ------------------------------------------------------------------

TEST(ID3v2FrameText, CommentLayoutsAndReading) {
    TID3v2Tag tag;
    ASSERT_TRUE(tag.SetComment(u"COMM", u"Hi", Lang("eng"), u"d"));
    // Without an encoding argument UTF-16 is written. The three language bytes stand between the
    // encoding byte and the first mark; description and text each have a mark and a terminator.
    EXPECT_EQ(PayloadOf(*tag.Frame(0)), B({1, 'e', 'n', 'g', 0xFF, 0xFE, 'd', 0, 0, 0, 0xFF, 0xFE, 'H', 0, 'i', 0, 0, 0}));
    ASSERT_TRUE(tag.SetContent(0, u"Line 1\r\nLine 2 \u00e4", Lang("deu"), u"", teUTF8));
    // An empty description is reduced to its terminator, which must be there, since the reader
    // needs it to find where the text starts. The line break inside the text is stored unchanged.
    EXPECT_EQ(PayloadOf(*tag.Frame(0)), Cat({{3}, B("deu"), {0}, B("Line 1\r\nLine 2 \xC3\xA4"), {0}}));
    TLanguageID language{};
    std::u16string description = u"stale";
    EXPECT_EQ(tag.GetComment(0, language, description), u"Line 1\r\nLine 2 \u00e4");
    EXPECT_EQ(language, Lang("deu"));
    EXPECT_EQ(description, u"");

    ASSERT_TRUE(tag.SetLyrics(u"USLT", u" words ", Lang("eng"), u"lyr"));
    EXPECT_EQ(tag.GetLyrics(u"USLT", language, description), u" words ") << "content is not trimmed";
    EXPECT_EQ(description, u"lyr");

    // Language bytes are read as they are; a short payload leaves zeros.
    tag.Frame(0)->SetPayload(B({0, 'e'}));
    EXPECT_EQ(tag.GetContent(0, language, description), u"");
    EXPECT_EQ(language, (TLanguageID{'e', 0, 0}));
    tag.Frame(0)->SetPayload({});
    EXPECT_EQ(tag.GetContent(0, language, description), u"");
    // An empty payload and an unknown identifier both report blanks, while a payload cut off
    // inside the language, as above, keeps what it has and fills up with zeros.
    EXPECT_EQ(language, kBlanks);
    EXPECT_EQ(tag.GetContent(u"XXXX", language, description), u"");
    EXPECT_EQ(language, kBlanks);
}

TEST(ID3v2FrameText, CommentsByDescription) {
    TID3v2Tag tag;
    const int first = tag.AddFrame(u"COMM");
    tag.SetComment(first, u"old", Lang("eng"), u"NOTE");
    TLanguageID language{};
    std::u16string comment;
    // The description is compared without regard to case, so "note" finds "NOTE".
    EXPECT_EQ(tag.FindCommentByDescription(u"note", language, comment), first);
    EXPECT_EQ(comment, u"old");
    // The language takes no part in the match: the English comment is overwritten by the French
    // one, and no second frame appears.
    ASSERT_TRUE(tag.SetCommentByDescription(u"note", Lang("fra"), u"new"));
    ASSERT_EQ(tag.FrameCount(), 1);
    std::u16string description;
    EXPECT_EQ(tag.GetComment(first, language, description), u"new");
    EXPECT_EQ(language, Lang("fra"));
    EXPECT_EQ(description, u"note");
    EXPECT_EQ(tag.FindCommentByDescription(u"other", language, comment), -1);
    // On a miss both outputs are reset, the language to blanks and the comment to empty, so
    // nothing from the last hit remains.
    EXPECT_EQ(language, kBlanks);
    EXPECT_EQ(comment, u"");
    ASSERT_TRUE(tag.SetCommentByDescription(u"other", Lang("eng"), u"second"));
    EXPECT_EQ(tag.FrameCount(), 2);
}

// --- links and terms of use ---------------------------------------------------------------

TEST(ID3v2FrameText, UrlFrames) {
    TID3v2Tag tag;
    ASSERT_TRUE(tag.SetURL(u"WOAR", u"http://example.com/a"));
    // Link frames are the bare address, with neither an encoding byte nor a terminator.
    EXPECT_EQ(PayloadOf(*tag.Frame(0)), B("http://example.com/a"));
    EXPECT_EQ(tag.GetURL(u"WOAR"), u"http://example.com/a");
    EXPECT_EQ(tag.GetURL(u"WCOM"), u"");
}

TEST(ID3v2FrameText, UserDefinedLinksReadBackAsWritten) {
    const std::u16string url = u"http://example.com/caf\u00e9";
    // The encoding governs the description; the link is stored differently per case. Behind a
    // UTF-16 description it is single-byte without a terminator, with UTF-8 it is UTF-8 and
    // terminated, with ANSI single-byte and terminated. The check mark has no ANSI code and
    // becomes "?".
    const std::tuple<TID3v2TextEncoding, Bytes> cases[] = {
        {teUnicode, Cat({{1, 0xFF, 0xFE}, Utf16LE(u"D\u2713"), {0, 0}, B("http://example.com/caf"), {0xE9}})},
        {teUTF8, Cat({{3, 'D', 0xE2, 0x9C, 0x93, 0}, B("http://example.com/caf"), {0xC3, 0xA9, 0}})},
        {teANSI, Cat({{0, 'D', '?', 0}, B("http://example.com/caf"), {0xE9, 0}})},
    };
    for (const auto& [encoding, expected] : cases) {
        TID3v2Tag tag;
        ASSERT_TRUE(tag.SetUserDefinedURLLink(u"WXXX", url, u"D\u2713", encoding));
        EXPECT_EQ(PayloadOf(*tag.Frame(0)), expected) << encoding;
        std::u16string description;
        EXPECT_EQ(tag.GetUserDefinedURLLink(0, description), url) << encoding;
        // The loss in the ANSI case is limited to the description; the link itself reads back
        // complete in all three.
        EXPECT_EQ(description, encoding == teANSI ? u"D?" : u"D\u2713") << encoding;
    }
    // Other writers put a single-byte URL behind a UTF-8 description.
    TID3v2Tag tag;
    // E9 at the end of the data is no complete UTF-8 sequence, so the link is read as single bytes
    // and E9 becomes the accented e.
    AddWithPayload(tag, u"WXXX", Cat({{3, 'S', 0}, B("http://x/caf"), {0xE9}}));
    std::u16string description;
    EXPECT_EQ(tag.GetUserDefinedURLLink(u"WXXX", description), u"http://x/caf\u00e9");
    EXPECT_EQ(description, u"S");
}

TEST(ID3v2FrameText, UserDefinedLinksByDescriptionCompareExactly) {
    TID3v2Tag tag;
    ASSERT_TRUE(tag.SetUserDefinedURLLinkByDescription(u"Shop", u"http://a", teUTF8));
    // Differing in case makes it another description, so a second frame is added instead of the
    // first being overwritten.
    ASSERT_TRUE(tag.SetUserDefinedURLLinkByDescription(u"shop", u"http://b", teUTF8));
    ASSERT_EQ(tag.FrameCount(), 2);
    // The match is on the decoded description, so a frame written in UTF-8 is found and rewritten
    // in UTF-16 at its old index.
    ASSERT_TRUE(tag.SetUserDefinedURLLinkByDescription(u"Shop", u"http://c", teUnicode));
    ASSERT_EQ(tag.FrameCount(), 2);
    std::u16string url;
    EXPECT_EQ(tag.FindUserDefinedURLLinkByDescription(u"Shop", url), 0);
    EXPECT_EQ(url, u"http://c");
    EXPECT_EQ(tag.FindUserDefinedURLLinkByDescription(u"SHOP", url), -1);
    EXPECT_EQ(url, u"");
}

TEST(ID3v2FrameText, TermsOfUseCarryAByteOrderMark) {
    TID3v2Tag tag;
    ASSERT_TRUE(tag.SetUSER(u"USER", Lang("eng"), u"Terms \u2713"));
    // There is no description in this frame: the text follows the language directly, and it runs
    // to the end of the payload without a terminator.
    EXPECT_EQ(PayloadOf(*tag.Frame(0)), Cat({{1}, B("eng"), {0xFF, 0xFE}, Utf16LE(u"Terms \u2713")}));
    TLanguageID language{};
    EXPECT_EQ(tag.GetUSER(0, language), u"Terms \u2713");
    EXPECT_EQ(language, Lang("eng"));
    // Frames written without the mark read as little-endian.
    tag.Frame(0)->SetPayload(Cat({{1}, B("deu"), Utf16LE(u"Alt")}));
    EXPECT_EQ(tag.GetUSER(u"USER", language), u"Alt");
    EXPECT_EQ(language, Lang("deu"));
    // A missing frame also resets the language, which still holds "deu" from the read before.
    EXPECT_EQ(tag.GetUSER(u"XXXX", language), u"");
    EXPECT_EQ(language, kBlanks);
}

// --- involved-people lists ---------------------------------------------------------------

TEST(ID3v2FrameText, ListFrames) {
    TID3v2Tag tag;
    const TStringList roles{u"producer=A", u"mix=B"};
    ASSERT_TRUE(tag.SetListFrame(u"TIPL", roles, teUTF8));
    // Each "name=value" entry is split into two terminated values, so two entries become four
    // strings.
    EXPECT_EQ(PayloadOf(*tag.Frame(0)), Cat({{3}, B("producer"), {0}, B("A"), {0}, B("mix"), {0}, B("B"), {0}}));
    TStringList back;
    ASSERT_TRUE(tag.GetListFrame(u"TIPL", back));
    EXPECT_EQ(back.Items(), roles.Items());

    // The split is at the first "=", so the rest of "G=H" stays in the value. "solo" has none and
    // is written with an empty value, which keeps names and values in step; it therefore reads
    // back as "solo=".
    ASSERT_TRUE(tag.SetListFrame(0, TStringList{u"gu\u00eftar=G=H", u"solo"}, teUnicode));
    EXPECT_EQ(PayloadOf(*tag.Frame(0)), Cat({{1, 0xFF, 0xFE}, Utf16LE(u"gu\u00eftar"), {0, 0, 0xFF, 0xFE}, Utf16LE(u"G=H"),
                                             {0, 0, 0xFF, 0xFE}, Utf16LE(u"solo"), {0, 0, 0xFF, 0xFE, 0, 0}}));
    EXPECT_EQ(tag.GetListFrameText(0), u"gu\u00eftar=G=H\r\nsolo=");

    // Strings are taken in pairs. A missing last terminator does no harm, and an empty value in
    // the middle still counts as one: "a", 0, 0, "c" gives "a=" and "c=", not "a=c".
    const std::pair<Bytes, const char16_t*> reads[] = {
        // An odd count leaves a name without value.
        {Cat({{0}, B("a"), {0}, B("b"), {0}, B("c"), {0}}), u"a=b\r\nc="},
        {Cat({{0}, B("a"), {0}, B("b")}), u"a=b"},
        {Cat({{0}, B("a"), {0, 0}, B("c"), {0}}), u"a=\r\nc="},
        {B({0}), u""},
        {{}, u""},
    };
    for (const auto& [payload, expected] : reads) {
        tag.Frame(0)->SetPayload(payload);
        EXPECT_EQ(tag.GetListFrameText(0), expected);
    }
    TStringList none{u"stale"};
    // A missing frame returns false and still empties the list.
    EXPECT_FALSE(tag.GetListFrame(u"TMCL", none));
    EXPECT_TRUE(none.Empty());
}

// --- frame checks -----------------------------------------------------------------------

TEST(ID3v2FrameText, CheckValidFrame) {
    struct Case {
        int version;
        const char16_t* id;
        std::uint16_t flags;
        Bytes payload;
        // The size a frame header would declare, which need not agree with the length of the
        // payload.
        std::uint32_t size;
        TID3v2FrameErrors expected;
    };
    // The permitted flag bits depend on the version: 0x0040 is defined in both, 0x0080 only in
    // version 3 and 0x0010 in neither. Size limits follow the width of the size field: 28 bits in
    // version 4, so 0x10000000 is the first value too large, and 24 bits in version 2, where
    // 0xFFFFFF still fits. In version 2 neither the identifier nor the flags are checked. MCDI is
    // no text frame, so its first byte is not judged as an encoding.
    const Case cases[] = {
        {4, u"TIT2", 0x0040, Text("a"), 2, {}},
        {4, u"TIT2", 0x0080, Text("a"), 2, {id3v2feInvalidFlags}},
        {3, u"TIT2", 0x0010, Text("a"), 2, {id3v2feInvalidFlags}},
        {3, u"TIT2", 0x2000, Text("a"), 2, {}},
        {3, u"TIT2", 0x00E0, Text("a"), 2, {}},
        {3, u"TiT2", 0, Text("a"), 2, {id3v2feInvalidFrameID}},
        {3, u"TIT2", 0, B({5, 'a'}), 2, {id3v2feInvalidTextEncoding}},
        {3, u"MCDI", 0, B({5, 'a'}), 2, {}},
        {3, u"TIT2", 0, {}, 0, {id3v2feNoContent}},
        {4, u"TIT2", 0, Text("a"), 0x10000000, {id3v2feSizeSpecifiedToLarge}},
        {2, u"TiT2", 0xFFFF, Text("a"), 0xFFFFFF, {}},
        {2, u"TT2", 0, Text("a"), 0x1000000, {id3v2feSizeSpecifiedToLarge}},
    };
    for (const auto& c : cases) {
        TID3v2Tag tag;
        tag.MajorVersion = static_cast<std::uint8_t>(c.version);
        const int index = AddWithPayload(tag, c.id, c.payload);
        // Flags and size are assigned after the payload, so the values of the case are the ones
        // that get checked.
        tag.Frame(index)->Flags = c.flags;
        tag.Frame(index)->Size = c.size;
        // Comparing the bit masks checks the whole set at once: an additional error fails the test
        // just as a missing one does.
        EXPECT_EQ(tag.CheckValidFrame(index).Bits(), c.expected.Bits()) << U8(c.id) << " v" << c.version;
    }
    TID3v2Tag tag;
    // An index without a frame gives the empty set, the same result as a valid frame, so callers
    // must check the index themselves.
    EXPECT_TRUE(tag.CheckValidFrame(0).Empty());
    // Each error is one bit at the position of its enumerator: the identifier error is bit 0 (1),
    // the size error bit 5 (32).
    EXPECT_EQ(TID3v2FrameErrors({id3v2feInvalidFrameID, id3v2feSizeSpecifiedToLarge}).Bits(), 1u + 32u);
}

// --- chapters ---------------------------------------------------------------------------

TEST(ID3v2FrameText, ChapterLookupAndElementIdentifiers) {
    TID3v2Tag tag;
    // The text frame takes index 0, so the chapters are at 1 and 2 and the lookup has to count
    // every frame.
    tag.SetText(u"TIT2", u"x", teUTF8);
    // The cast holds only because AddFrameEx creates a TID3v2FrameCHAP for this identifier; with
    // an identifier that gives another type it would be undefined behaviour.
    auto* ch1 = static_cast<TID3v2FrameCHAP*>(tag.AddFrameEx(u"CHAP"));
    ch1->ElementID = u"ch1";
    auto* euro = static_cast<TID3v2FrameCHAP*>(tag.AddFrameEx(u"CHAP"));
    euro->ElementID = u"\u20ac caf\u00e9";
    EXPECT_EQ(tag.FindChapterElementID(u"ch1"), 1);
    // Element identifiers are compared exactly, including case.
    EXPECT_EQ(tag.FindChapterElementID(u"CH1"), -1);
    EXPECT_EQ(tag.FindChapterElementID(u"\u20ac caf\u00e9"), 2);

    // Element identifiers come back as they were written, in the ANSI code page.
    euro->SubFrames->SetText(u"TIT2", u"Chapter \u2713", teUnicode);
    // ElementID and SubFrames are only members until SetData writes them into the payload; reading
    // the payload before this call would miss them.
    ASSERT_TRUE(euro->SetData(4));
    // The payload begins with the identifier itself, with no encoding byte before it; 0x80 is the
    // euro sign in the ANSI code page.
    EXPECT_EQ(PayloadOf(*euro).at(0), 0x80);
    // A separate frame that receives nothing but the bytes shows that the payload alone is enough
    // to rebuild the chapter.
    TID3v2FrameCHAP copy(&tag);
    copy.SetPayload(PayloadOf(*euro));
    // Parse does the reverse of SetData and needs the payload in place; it fills ElementID and the
    // nested frames, whose text keeps its own encoding and so retains the check mark.
    ASSERT_TRUE(copy.Parse());
    EXPECT_EQ(copy.ElementID, u"\u20ac caf\u00e9");
    EXPECT_EQ(copy.SubFrames->GetText(u"TIT2"), u"Chapter \u2713");
}
