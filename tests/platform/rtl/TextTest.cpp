/*
 * Checks the conversions between UTF-16 strings and UTF-8, UTF-16 bytes, ANSI code pages and
 * Latin-1, then case handling, number parsing and digit tests. Tables of input and expected output
 * carry the cases with many edge values. The ANSI conversions depend on a code page shared by the
 * calls, so the test that switches it also puts it back.
 */
#include "platform/rtl/Text.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

TEST(Utf8, DecodesWellFormedAndReplacesIllFormed) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"abc", u"abc"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xF0\x9F\x8E\xB5", u"\U0001F3B5"},           // outside the BMP: a surrogate pair
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                 // overlong '/'
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},       // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"a\xE2\x82", u"a\uFFFD"},                     // truncated at the end
        {"\xFF", u"\uFFFD"},
    };
    // The number of U+FFFD matters: ED cannot be followed by A0, so those three bytes are replaced
    // one by one, while E2 82 is a proper start cut short and gives a single one.
    for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
    EXPECT_FALSE(IsValidUtf8(std::vector<std::uint8_t>{0xC0, 0xAF}));
    EXPECT_TRUE(IsValidUtf8(std::vector<std::uint8_t>{0xC3, 0xA9}));
}

TEST(Utf8, EncodesAndReplacesUnpairedSurrogates) {
    EXPECT_EQ(Utf16ToUtf8(u"\u00E9\U0001F3B5"), "\xC3\xA9\xF0\x9F\x8E\xB5");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Utf16, ByteOrders) {
    const std::u16string s = u"A\u20AC";
    // U+20AC is stored as AC 20 here and as 20 AC in big-endian order.
    EXPECT_EQ(StringToUtf16LEBytes(s), (Bytes{0x41, 0x00, 0xAC, 0x20}));
    EXPECT_EQ(StringToUtf16BEBytes(s), (Bytes{0x00, 0x41, 0x20, 0xAC}));
    EXPECT_EQ(Utf16LEBytesToString(Bytes{0x41, 0x00, 0xAC, 0x20, 0x99}), s);  // odd byte dropped
    EXPECT_EQ(Utf16BEBytesToString(Bytes{0x00, 0x41, 0x20, 0xAC}), s);
}

TEST(AnsiCodePage, Windows1252ByDefaultAndSwitchable) {
    // The expectations below hold only for this page, so the test stops here if another one is
    // set.
    ASSERT_EQ(AnsiCodePage(), 1252);
    // 0x81 has no character in Windows-1252 and comes through as U+0081.
    EXPECT_EQ(AnsiToString(Bytes{0x80, 0x41, 0xE9, 0x81}), u"\u20ACA\u00E9\u0081");
    EXPECT_EQ(StringToAnsi(u"\u20AC\u00E9\u4E2D"), (Bytes{0x80, 0xE9, '?'}));
    // Latin-1 keeps the byte's own value, where Windows-1252 gives the euro sign for 0x80.
    EXPECT_EQ(Latin1ToString(Bytes{0x80}), std::u16string(1, char16_t(0x80)));
    EXPECT_EQ(StringToLatin1(u"\u20AC"), Bytes{'?'});

    ASSERT_TRUE(SetAnsiCodePage(1251));
    EXPECT_EQ(AnsiToString(Bytes{0xC0}), u"\u0410");  // Cyrillic A
    EXPECT_EQ(StringToAnsi(u"\u0410"), Bytes{0xC0});
    // A refused page leaves the current one in place.
    EXPECT_FALSE(SetAnsiCodePage(99999));
    EXPECT_EQ(AnsiCodePage(), 1251);
    // Later tests in the same process expect the default page.
    ASSERT_TRUE(SetAnsiCodePage(1252));
}

TEST(Case, FullUnicodeUpperAndAsciiOnlyCompare) {
    // The sharp s becomes two letters, so the result can be longer than the input.
    EXPECT_EQ(AnsiUpperCase(u"stra\u00DFe \u00E9"), u"STRASSE \u00C9");
    EXPECT_EQ(AnsiUpperCase(u".mp3"), u".MP3");
    EXPECT_EQ(UpperCaseAscii(u"a\u00E9"), u"A\u00E9");
    EXPECT_TRUE(SameTextAscii(u"Title", u"TITLE"));
    EXPECT_FALSE(SameTextAscii(u"\u00E9", u"\u00C9"));
    EXPECT_TRUE(SameTextUnicode(u"\u00E9", u"\u00C9"));
}

TEST(StrToInt, PlatformRules) {
    struct Case {
        std::u16string in;
        std::optional<std::int32_t> out;
    } cases[] = {
        {u"67", 67},        {u"  12", 12},     {u"-5", -5},          {u"+7", 7},
        {u"$1F", 31},       {u"0x10", 16},     {u"x10", 16},         {u"-$10", -16},
        {u"", std::nullopt}, {u" ", std::nullopt}, {u"12 ", std::nullopt}, {u"1a", std::nullopt},
        {u"\t5", std::nullopt}, {u"2147483647", 2147483647}, {u"2147483648", std::nullopt},
        {u"-2147483648", -2147483647 - 1}, {u"$FFFFFFFF", -1}, {u"$100000000", std::nullopt},
        {u"-", std::nullopt}, {u"$", std::nullopt},
    };
    // Leading spaces are skipped, but a tab or a trailing space makes the text invalid.
    // Hexadecimal may fill all 32 bits, so $FFFFFFFF wraps to -1, while decimal 2147483648 is one
    // too many.
    for (const auto& c : cases) EXPECT_EQ(TryStrToInt(c.in), c.out) << U8(c.in);
    EXPECT_EQ(StrToIntDef(u"x", -1), -1);
    EXPECT_EQ(TryStrToInt64(u"9000000000"), 9000000000LL);
}

TEST(Digits, UnicodeDecimalDigits) {
    EXPECT_TRUE(IsUnicodeDecimalDigit(u'7'));
    EXPECT_TRUE(IsUnicodeDecimalDigit(u'\u0663'));  // Arabic-Indic three
    EXPECT_FALSE(IsUnicodeDecimalDigit(u'\u00B2'));  // superscript two is not a decimal digit
    EXPECT_FALSE(IsUnicodeDecimalDigit(u'a'));
}

TEST(Utf16, LittleEndianBytesGiveTheirUnitsAtAnyLength) {
    // Every unit value class (ASCII, high bytes, surrogates, zeros inside and
    // at the end) and lengths around the string's inline room, with and
    // without an odd last byte.
    const std::u16string units = u"A\u00E9\u20AC\xD83C\xDFB5\0z\uFFFF\u0100\u00FFxyzabcdefghijklmnop\0"s;
    // Runs through each prefix, the empty one included. The s suffix on the literal keeps its
    // zeros, at which a plain pointer would end the string.
    for (std::size_t n = 0; n <= units.size(); ++n) {
        Bytes bytes;
        for (std::size_t i = 0; i < n; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(units[i] & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(units[i] >> 8));
        }
        EXPECT_EQ(Utf16LEBytesToString(bytes), units.substr(0, n)) << n;
        bytes.push_back(0x7F);
        EXPECT_EQ(Utf16LEBytesToString(bytes), units.substr(0, n)) << n << " and an odd byte";
    }
}
