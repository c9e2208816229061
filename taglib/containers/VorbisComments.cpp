/*
 * Turns the raw bytes of Vorbis comments and FLAC PICTURE blocks into names, values and picture
 * fields, and builds the same layouts again. Comments are split at the first '=', on a fast path
 * for short ASCII names with the general split behind it. A picture comment is decoded from Base64
 * into a buffer of the caller and its fields are views into that buffer, which must outlive them
 * and stay unchanged.
 */
#include "taglib/containers/VorbisComments.h"

#include "platform/rtl/Base64.h"
#include "platform/rtl/Text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {
// What each byte of a name is kept as: ASCII small letters as capitals, other
// ASCII bytes as themselves; kNameEnd marks '=' and the bytes that start a
// UTF-8 sequence or continue one.
constexpr char16_t kNameEnd = 0x8000;
constexpr std::array<char16_t, 256> kNameUnits = [] {
    std::array<char16_t, 256> units{};
    for (unsigned b = 0; b < 256; ++b)
        units[b] = b >= 0x80 || b == '=' ? kNameEnd : static_cast<char16_t>(b >= 'a' && b <= 'z' ? b - 32 : b);
    return units;
}();
}  // namespace

std::optional<std::u16string> SplitVorbisCommentName(std::span<const std::uint8_t> item,
                                                     std::span<const std::uint8_t>& value) {
    // Names are short and ASCII as a rule: one pass finds the '=' and makes
    // each byte its character, one look-up a byte.
    constexpr std::size_t kShortName = 64;
    char16_t units[kShortName];
    const std::size_t limit = std::min(item.size(), kShortName);
    for (std::size_t i = 0; i < limit; ++i) {
        const char16_t unit = kNameUnits[item[i]];
        if (unit == kNameEnd) {
            // A byte of 0x80 or more needs real UTF-8 decoding, so the loop gives up and the
            // general path starts over. "Title=Abc" ends at i = 5 with TITLE and a three-byte
            // value.
            if (item[i] != '=') break;
            value = item.subspan(i + 1);
            return std::optional<std::u16string>(std::in_place, units, i);
        }
        units[i] = unit;
    }
    // Reached for names with non-ASCII bytes, for names of 64 bytes or more, whose '=' lies beyond
    // the limit, and for items with no '=' at all.
    std::span<const std::uint8_t> bytes;
    if (!SplitVorbisComment(item, bytes, value)) return std::nullopt;
    return UpperCaseAscii(Utf8ToUtf16(bytes));
}

void WriteVorbisCommentPacket(TByteBuilder& out, std::span<const std::uint8_t> vendor,
                              const std::vector<std::vector<std::uint8_t>>& items) {
    out.U32LE(static_cast<std::uint32_t>(vendor.size())).Bytes(vendor);
    out.U32LE(static_cast<std::uint32_t>(items.size()));
    for (const auto& item : items) out.U32LE(static_cast<std::uint32_t>(item.size())).Bytes(item);
}

bool ReadFlacPictureView(std::span<const std::uint8_t> block, TFlacPictureView& view) {
    try {
        TByteCursor c(block);
        // Filled apart from the caller's view, so that a length running past the block, which
        // throws halfway, leaves that view untouched.
        TFlacPictureView v;
        v.PictureType = c.U32BE();
        v.MIMEType = c.Take(c.U32BE());
        v.Description = c.Take(c.U32BE());
        v.Width = c.U32BE();
        v.Height = c.U32BE();
        v.ColorDepth = c.U32BE();
        v.NoOfColors = c.U32BE();
        v.Data = c.Take(c.U32BE());
        view = v;
        return true;
    } catch (const EReadError&) {
        return false;
    }
}

std::vector<std::uint8_t> BuildFlacPictureBlock(const TFlacPictureFields& f, std::span<const std::uint8_t> data) {
    // 32 is the fixed part: eight 32-bit numbers, three of them the lengths of MIME type,
    // description and data.
    TByteBuilder b(32 + f.MIMEType.size() + f.Description.size() + data.size());
    b.U32BE(f.PictureType);
    b.U32BE(static_cast<std::uint32_t>(f.MIMEType.size())).Bytes(f.MIMEType);
    b.U32BE(static_cast<std::uint32_t>(f.Description.size())).Bytes(f.Description);
    b.U32BE(f.Width).U32BE(f.Height).U32BE(f.ColorDepth).U32BE(f.NoOfColors);
    b.U32BE(static_cast<std::uint32_t>(data.size())).Bytes(data);
    return b.Release();
}

bool IsPictureCommentName(std::u16string_view name) {
    return SameTextAscii(name, u"METADATA_BLOCK_PICTURE") || SameTextAscii(name, u"COVERART");
}

bool DecodePictureComment(std::u16string_view name, std::span<const std::uint8_t> value,
                          std::vector<std::uint8_t>& block, TFlacPictureView& view) {
    view = TFlacPictureView{};
    if (!Base64Decode(value, block)) return false;
    if (ReadFlacPictureView(block, view)) return true;
    // A PICTURE block is tried first for COVERART too; only when that fails are the decoded bytes
    // taken as the image itself, the other fields staying at their defaults.
    if (!SameTextAscii(name, u"COVERART") || block.empty()) return false;
    view.Data = block;
    return true;
}

bool SplitVorbisComment(std::span<const std::uint8_t> item, std::span<const std::uint8_t>& name,
                        std::span<const std::uint8_t>& value) {
    // An empty span may hold a null pointer, which memchr must not be given.
    if (item.empty()) return false;
    const void* eq = std::memchr(item.data(), '=', item.size());
    if (!eq) return false;
    const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(eq) - item.data());
    name = item.first(at);
    value = item.subspan(at + 1);
    return true;
}

std::u16string FormatByteSizeText(std::int64_t size) {
    if (size < 1024) return IntToStr(size) + u" Byte";
    static const char* const kUnits[] = {" KB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB"};
    long double value = static_cast<long double>(size) / 1024.0L;
    std::size_t unit = 0;
    // Stops at the last unit even if the value is still large. 1,572,864 bytes start as 1536 KB
    // and pass the loop once, giving 1.50 MB.
    while (value >= 1024.0L && unit + 1 < std::size(kUnits)) {
        value /= 1024.0L;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2Lf%s", value, kUnits[unit]);
    return U16(text);
}
