// Text conversion, case rules and number parsing of the original platform.
// Text is UTF-16 (std::u16string) throughout the tag library.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// UTF-8 -> UTF-16. Ill-formed input (overlong forms, surrogates, code points
// above U+10FFFF, truncated sequences) becomes U+FFFD, one per maximal bad run.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::u16string Utf8ToUtf16(ByteSpan utf8);
// UTF-16 -> UTF-8. An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
Bytes Utf16ToUtf8Bytes(std::u16string_view text);
bool IsValidUtf8(ByteSpan bytes);

// UTF-16 code units from bytes in the given byte order; an odd last byte is dropped.
std::u16string Utf16LEBytesToString(ByteSpan bytes);
std::u16string Utf16BEBytesToString(ByteSpan bytes);
Bytes StringToUtf16LEBytes(std::u16string_view text);
Bytes StringToUtf16BEBytes(std::u16string_view text);

// ISO-8859-1: each byte is the character with that code; characters above
// U+00FF encode as '?'.
std::u16string Latin1ToString(ByteSpan bytes);
Bytes StringToLatin1(std::u16string_view text);

// The system ANSI code page: one library setting, Windows-1252 by default.
// Other Windows code pages go through ICU's converters.
int AnsiCodePage();
// Returns false (and keeps the old setting) when the code page is unknown.
bool SetAnsiCodePage(int codePage);
std::u16string AnsiToString(ByteSpan bytes);
Bytes StringToAnsi(std::u16string_view text);

// Convenience for literals and logs in ASCII or UTF-8.
inline std::u16string U16(std::string_view utf8) { return Utf8ToUtf16(utf8); }
inline std::string U8(std::u16string_view text) { return Utf16ToUtf8(text); }

// Full Unicode upper-casing (locale-independent root rules, so "ß" -> "SS").
std::u16string AnsiUpperCase(std::u16string_view text);
std::u16string AnsiLowerCase(std::u16string_view text);
// ASCII letters only: item names compare this way.
std::u16string UpperCaseAscii(std::u16string_view text);
std::u16string LowerCaseAscii(std::u16string_view text);
bool SameTextAscii(std::u16string_view a, std::u16string_view b);
// Case-insensitive across all of Unicode (simple case folding).
bool SameTextUnicode(std::u16string_view a, std::u16string_view b);

std::u16string Trim(std::u16string_view text);  // drops characters <= U+0020 at both ends
void TrimInPlace(std::u16string& text);  // the same, without a second string

// The platform's string-to-integer rules: leading blanks, an optional sign,
// an optional hex prefix ("$", "0x", "0X", "x", "X"), then digits and nothing
// else; overflow fails.
std::optional<std::int32_t> TryStrToInt(std::u16string_view text);
std::optional<std::int64_t> TryStrToInt64(std::u16string_view text);
std::int32_t StrToIntDef(std::u16string_view text, std::int32_t def);
std::int64_t StrToInt64Def(std::u16string_view text, std::int64_t def);
std::u16string IntToStr(std::int64_t value);

// Unicode decimal digit test (ASCII digits included).
bool IsUnicodeDecimalDigit(char16_t c);
