/*
 * Converts text between UTF-16 and the byte encodings UTF-8, UTF-16 in either byte order, Latin-1
 * and the ANSI code page, and applies the case, trimming and number rules that go with it. What a
 * conversion cannot map is replaced (U+FFFD or '?') rather than reported, so a caller that must
 * know whether bytes are UTF-8 asks IsValidUtf8 first. The ANSI pair reads one shared atomic
 * setting per call and branches on it: Latin-1 and Windows-1252 are handled here, other pages go
 * through an ICU converter opened and closed within the call. Both integer widths share one
 * template parser.
 */
#include "platform/rtl/Text.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <array>
#include <atomic>
#include <limits>
#include <mutex>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Above U+FFFF the value less 0x10000 is 20 bits, split ten and ten over a surrogate pair: U+1F600
// leaves 0xF600, giving 0xD83D and 0xDE00. The caller passes valid code points only; nothing is
// checked here.
void AppendCodePoint(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// The lead byte's high bits tell the length and each following byte carries six bits: U+20AC
// becomes E2 82 AC. The casts to the container's value_type let one body fill both std::string and
// Bytes. Surrogates must be replaced before the call, or they would be written as ill-formed
// three-byte sequences.
template <typename Out>
void AppendUtf8(Out& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<typename Out::value_type>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<typename Out::value_type>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<typename Out::value_type>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<typename Out::value_type>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<typename Out::value_type>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<typename Out::value_type>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<typename Out::value_type>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<typename Out::value_type>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<typename Out::value_type>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<typename Out::value_type>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at p[i]; returns the code point or -1 and sets
// the number of bytes consumed (at least 1).
long DecodeUtf8At(const std::uint8_t* p, std::size_t n, std::size_t i, std::size_t& used) {
    const std::uint8_t b0 = p[i];
    // Set before any return, so that a caller advancing by `used` moves on even after a bad byte.
    used = 1;
    if (b0 < 0x80) return b0;
    std::size_t len;
    char32_t cp;
    // C0 and C1 are left out because they could only start overlong forms of ASCII; a stray
    // continuation byte (80..BF) and F5..FF also fall through to -1.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2; cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3; cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4; cp = b0 & 0x07;
    } else {
        return -1;
    }
    // The second byte's range excludes overlong forms, surrogates and code
    // points above U+10FFFF, so a bad sequence ends at its maximal valid prefix.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0) lo = 0xA0;
    else if (b0 == 0xED) hi = 0x9F;
    else if (b0 == 0xF0) lo = 0x90;
    else if (b0 == 0xF4) hi = 0x8F;
    // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
    // Past the end of the input b is 0 and ok is false, so a truncated sequence ends like a
    // malformed one and nothing beyond n is read.
    for (std::size_t k = 1; k < len; ++k) {
        const std::uint8_t b = i + k < n ? p[i + k] : 0;
        const bool ok = i + k < n && (k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80);
        if (!ok) {
            // The offending byte is not consumed, as it may start a good sequence: in E2 82 41 two
            // bytes are bad and 41 is still decoded as 'A'.
            used = k;
            return -1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    used = len;
    return static_cast<long>(cp);
}

// Windows-1252 bytes 0x80..0x9F; the five undefined ones map to themselves, as
// the system conversion does.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Atomic because the setting may be read and changed from different threads; the conversions load
// it once, so one call does not mix two pages.
std::atomic<int> gAnsiCodePage{1252};

// Decodes through the converter for "windows-<codePage>". When the converter cannot be opened or
// the conversion fails, the bytes are read as Latin-1, so the caller gets text in every case and
// no error.
std::u16string IcuDecode(int codePage, ByteSpan bytes) {
    UErrorCode err = U_ZERO_ERROR;
    const std::string name = "windows-" + std::to_string(codePage);
    UConverter* conv = ucnv_open(name.c_str(), &err);
    if (U_FAILURE(err)) return Latin1ToString(bytes);
    // Room for two units per byte, and one more so that the buffer is not empty for empty input;
    // the real length is set after the call.
    std::u16string out(bytes.size() * 2 + 1, u'\0');
    const int32_t n = ucnv_toUChars(conv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                    reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                                    &err);
    // Closed before the error test, so that the failure path releases the converter too.
    ucnv_close(conv);
    if (U_FAILURE(err)) return Latin1ToString(bytes);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The counterpart of IcuDecode, with Latin-1 as the fallback here too. Four bytes per unit are
// reserved, and the result is cut to the count the converter returns.
Bytes IcuEncode(int codePage, std::u16string_view text) {
    UErrorCode err = U_ZERO_ERROR;
    const std::string name = "windows-" + std::to_string(codePage);
    UConverter* conv = ucnv_open(name.c_str(), &err);
    if (U_FAILURE(err)) return StringToLatin1(text);
    ucnv_setSubstChars(conv, "?", 1, &err);
    // Being unable to set '?' as the substitute is no reason to give up: ICU calls return at once
    // when err already holds a failure, so it is cleared before the conversion.
    err = U_ZERO_ERROR;
    Bytes out(text.size() * 4 + 4);
    const int32_t n = ucnv_fromUChars(conv, reinterpret_cast<char*>(out.data()), static_cast<int32_t>(out.size()),
                                      reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                                      &err);
    ucnv_close(conv);
    if (U_FAILURE(err)) return StringToLatin1(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Parses in the unsigned type of the same width and applies the sign last, so that the smallest
// negative value needs no special case. Blanks are skipped only in front of the sign; a blank
// after it or behind the digits makes the parse fail.
template <typename Int>
std::optional<Int> ParseInteger(std::u16string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == u' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) {
        negative = s[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && s[i] == u'$') {
        base = 16;
        ++i;
    } else if (i < s.size() && (s[i] == u'x' || s[i] == u'X')) {
        base = 16;
        // A bare "x" counts as a prefix as well, so "x1F" gives 31. The "0x" form needs its own
        // test, since a lone "0" must stay a decimal digit.
        ++i;
    } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Catches empty text, a lone sign and a prefix without digits, which would otherwise pass as
    // 0.
    if (i >= s.size()) return std::nullopt;
    using U = std::make_unsigned_t<Int>;
    // Hex may fill the whole unsigned range (the platform reads $FFFFFFFF as -1).
    const U limit = base == 16 ? std::numeric_limits<U>::max()
                               : static_cast<U>(std::numeric_limits<Int>::max()) + (negative ? 1 : 0);
    U value = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i];
        int d;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
        else return std::nullopt;
        // The test is made before multiplying, as unsigned arithmetic would wrap silently. For a
        // positive 32-bit decimal the limit is 2147483647: after 214748364 the digit 7 gives
        // (limit - 7) / 10 = 214748364 and passes, while 8 gives 214748363 and fails.
        if (value > (limit - static_cast<U>(d)) / static_cast<U>(base)) return std::nullopt;
        value = value * static_cast<U>(base) + static_cast<U>(d);
    }
    // Negating in the unsigned type has no signed overflow: "-2147483648" reaches 2147483648,
    // whose negation is the same bit pattern, the minimum of the signed type. In hex the sign also
    // applies, so "-$1" is -1.
    if (negative) return static_cast<Int>(U(0) - value);
    return static_cast<Int>(value);
}

}  // namespace

// Copies the leading ASCII run in one go and decodes the rest sequence by sequence.
std::u16string Utf8ToUtf16(ByteSpan utf8) {
    // Most texts are ASCII, or start so: each such byte is its character.
    std::size_t i = 0;
    while (i < utf8.size() && utf8[i] < 0x80) ++i;
    std::u16string out(utf8.begin(), utf8.begin() + static_cast<std::ptrdiff_t>(i));
    if (i == utf8.size()) return out;
    // Enough for the whole result: a sequence of up to three bytes gives one unit, four bytes give
    // two, and a bad run of at least one byte gives one.
    out.reserve(utf8.size());
    while (i < utf8.size()) {
        std::size_t used;
        const long cp = DecodeUtf8At(utf8.data(), utf8.size(), i, used);
        if (cp < 0) out.push_back(kReplacement);
        else AppendCodePoint(out, static_cast<char32_t>(cp));
        i += used;
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    return Utf8ToUtf16(ByteSpan(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()));
}

// Uses the same decoder as Utf8ToUtf16, so it is true exactly when that conversion inserts no
// replacement for bad bytes. A U+FFFD properly encoded in the input is valid, and so is empty
// input.
bool IsValidUtf8(ByteSpan bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t used;
        if (DecodeUtf8At(bytes.data(), bytes.size(), i, used) < 0) return false;
        i += used;
    }
    return true;
}

namespace {
// One body for both public forms, the string and the byte vector.
template <typename Out>
void Utf16ToUtf8Into(std::u16string_view text, Out& out) {
    // A lower bound only, exact for ASCII; other text makes the container grow.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate counts only with a low one right behind it: 0xD83D 0xDE00 joins to
        // 0x10000 + (0x3D << 10) + 0x200 = U+1F600. Without a partner it falls to the next branch,
        // and the unit after it is then looked at on its own.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
}
}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    Utf16ToUtf8Into(text, out);
    return out;
}

Bytes Utf16ToUtf8Bytes(std::u16string_view text) {
    Bytes out;
    Utf16ToUtf8Into(text, out);
    return out;
}

// Surrogates are not checked, so unpaired ones pass through unchanged. The empty case skips memcpy
// because a null pointer must not be passed to it, even for zero bytes.
std::u16string Utf16LEBytesToString(ByteSpan bytes) {
    std::u16string out(bytes.size() / 2, u'\0');
    if constexpr (std::endian::native == std::endian::little) {
        // The units are in memory's order already.
        if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(char16_t));
    } else {
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return out;
}

// Built from shifts, so the result does not depend on the machine's byte order. Size / 2 keeps the
// index 2 * i + 1 inside the span for an odd length.
std::u16string Utf16BEBytesToString(ByteSpan bytes) {
    std::u16string out(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return out;
}

Bytes StringToUtf16LEBytes(std::u16string_view text) {
    Bytes out(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        out[2 * i] = static_cast<std::uint8_t>(text[i]);
        out[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
    return out;
}

Bytes StringToUtf16BEBytes(std::u16string_view text) {
    Bytes out(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        out[2 * i] = static_cast<std::uint8_t>(text[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(text[i]);
    }
    return out;
}

// Widening each byte is the whole conversion, as the first 256 code points are Latin-1.
std::u16string Latin1ToString(ByteSpan bytes) {
    return std::u16string(bytes.begin(), bytes.end());
}

// Works unit by unit, so a surrogate pair gives two '?' here, where the Windows-1252 branch of
// StringToAnsi gives one.
Bytes StringToLatin1(std::u16string_view text) {
    Bytes out(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = text[i] <= 0xFF ? static_cast<std::uint8_t>(text[i]) : '?';
    return out;
}

int AnsiCodePage() { return gAnsiCodePage.load(); }

// Opens a converter once merely to learn whether the page exists, before the setting is touched.
// 1252 and 28591 skip this because AnsiToString and StringToAnsi handle them without a converter.
bool SetAnsiCodePage(int codePage) {
    if (codePage != 1252 && codePage != 28591) {
        UErrorCode err = U_ZERO_ERROR;
        const std::string name = "windows-" + std::to_string(codePage);
        UConverter* conv = ucnv_open(name.c_str(), &err);
        if (U_FAILURE(err)) return false;
        ucnv_close(conv);
    }
    gAnsiCodePage = codePage;
    return true;
}

// In Windows-1252 only 0x80..0x9F differ from Latin-1, so the table covers just those 32 bytes and
// the others are widened.
std::u16string AnsiToString(ByteSpan bytes) {
    const int cp = AnsiCodePage();
    if (cp == 28591) return Latin1ToString(bytes);
    if (cp != 1252) return IcuDecode(cp, bytes);
    std::u16string out(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t b = bytes[i];
        out[i] = (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
    }
    return out;
}

Bytes StringToAnsi(std::u16string_view text) {
    const int cp = AnsiCodePage();
    if (cp == 28591) return StringToLatin1(text);
    if (cp != 1252) return IcuEncode(cp, text);
    Bytes out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        std::uint8_t b = '?';
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            b = static_cast<std::uint8_t>(c);
        } else {
            // A reverse search of the decoding table. Its values are all different and lie outside
            // the ranges copied directly, so each of the 256 byte values survives AnsiToString
            // followed by StringToAnsi. A character found nowhere keeps the '?'.
            for (std::size_t k = 0; k < kCp1252High.size(); ++k)
                if (kCp1252High[k] == c) b = static_cast<std::uint8_t>(0x80 + k);
        }
        // A surrogate pair is one character, so one '?'.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
        out.push_back(b);
    }
    return out;
}

namespace {
// Full case mapping can lengthen text, up to three units for one, hence the buffer of three times
// the size. The empty locale name asks for the root rules, so the user's language has no
// influence. On failure the text comes back unchanged.
std::u16string IcuCase(std::u16string_view text, bool upper) {
    if (text.empty()) return {};
    // ASCII text maps the same without ICU's cost (it is most of the names
    // compared while merging and saving).
    if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; }))
        return upper ? UpperCaseAscii(text) : LowerCaseAscii(text);
    std::u16string out(text.size() * 3 + 4, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    const auto fn = upper ? u_strToUpper : u_strToLower;
    const int32_t n = fn(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                         reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), "", &err);
    if (U_FAILURE(err)) return std::u16string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
}
}  // namespace

std::u16string AnsiUpperCase(std::u16string_view text) { return IcuCase(text, true); }
std::u16string AnsiLowerCase(std::u16string_view text) { return IcuCase(text, false); }

std::u16string UpperCaseAscii(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return out;
}

std::u16string LowerCaseAscii(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return out;
}

// Folds both sides to upper case. Folding ASCII does not change a length, so different sizes
// settle the answer at once; non-ASCII letters must match exactly.
bool SameTextAscii(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}

bool SameTextUnicode(std::u16string_view a, std::u16string_view b) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t r = u_strCaseCompare(reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                                       reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()),
                                       U_FOLD_CASE_DEFAULT, &err);
    // An error counts as "different", so a failed comparison cannot make two texts match.
    return U_SUCCESS(err) && r == 0;
}

// The second loop stops at b, so text made only of blanks gives an empty string.
std::u16string Trim(std::u16string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] <= u' ') ++b;
    while (e > b && text[e - 1] <= u' ') --e;
    return std::u16string(text.substr(b, e - b));
}

// The end is cut first, so that erasing at the front has fewer characters to move.
void TrimInPlace(std::u16string& text) {
    std::size_t e = text.size();
    while (e > 0 && text[e - 1] <= u' ') --e;
    text.erase(e);
    std::size_t b = 0;
    while (b < text.size() && text[b] <= u' ') ++b;
    text.erase(0, b);
}

std::optional<std::int32_t> TryStrToInt(std::u16string_view text) { return ParseInteger<std::int32_t>(text); }
std::optional<std::int64_t> TryStrToInt64(std::u16string_view text) { return ParseInteger<std::int64_t>(text); }

// The default stands in for any failed parse, overflow included, so the result cannot tell a bad
// text from one that holds the default itself; TryStrToInt can.
std::int32_t StrToIntDef(std::u16string_view text, std::int32_t def) { return TryStrToInt(text).value_or(def); }
std::int64_t StrToInt64Def(std::u16string_view text, std::int64_t def) { return TryStrToInt64(text).value_or(def); }

std::u16string IntToStr(std::int64_t value) {
    const std::string s = std::to_string(value);
    // std::to_string gives only digits and a minus sign, all ASCII, so widening each char is
    // correct.
    return std::u16string(s.begin(), s.end());
}

bool IsUnicodeDecimalDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return true;
    // Below 0x100 only the ASCII digits are decimal digits; superscripts such as U+00B2 belong to
    // another category. The argument is one UTF-16 unit, so digits outside the basic plane,
    // written as surrogate pairs, are not recognised.
    if (c < 0x100) return false;
    return u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
}
