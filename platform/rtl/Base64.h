// Base64 with the standard alphabet of RFC 4648 (A-Z, a-z, 0-9, "+", "/",
// padding "=").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Encodes the bytes with padding and without line breaks.
std::string Base64Encode(std::span<const std::uint8_t> bytes);

// Decodes a Base64 text into out (replacing its content). Characters outside
// the alphabet (line breaks, spaces, stray bytes) are skipped, as writers of
// comment fields wrap and pad their text. Groups are decoded independently, so
// concatenated padded texts decode whole; a last group without its padding is
// accepted. Returns false, with out emptied, when the text is malformed: a
// lone character left over at the end, "=" in the first two places of a
// group, or a character after "=" inside a group.
bool Base64Decode(std::span<const std::uint8_t> text, std::vector<std::uint8_t>& out);
bool Base64Decode(std::string_view text, std::vector<std::uint8_t>& out);
