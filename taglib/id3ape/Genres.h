// The 192 genre names of ID3v1 and their numbers, shared with ID3v2 (TCON) and
// MP4 (gnre, numbered from 1).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int kGenreCount = 192;
constexpr std::uint8_t kGenreOther = 12;

// The name at 0..191, empty otherwise.
std::u16string_view GenreName(int index);
// 0..191: the name; 255: empty; 192..254: the number as decimal digits.
std::u16string GenreIndexToString(std::uint8_t index);
// 0..191: the name; anything else: "Other".
std::u16string GenreIndexToStringOrOther(std::uint8_t index);
// A number text gives that number (above 255: 12); otherwise the exact,
// case-sensitive name ("Psychadelic" read as "Psychedelic"); otherwise 12.
std::uint8_t StringToGenreIndex(std::u16string_view text);
