// The two formats the FLAC and Ogg comment codecs share: the Vorbis comment
// packet (vendor string and NAME=value items) and the FLAC PICTURE block body
// (also the content of a METADATA_BLOCK_PICTURE comment).
#pragma once

#include "platform/rtl/ByteCursor.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Reads a Vorbis comment packet at the cursor: the vendor string's bytes into
// vendor and each item's bytes to onItem, in order, as views into the
// cursor's bytes. Every length and the item count are checked against the
// bytes that are there: false (the items before the fault delivered) when the
// packet is cut short.
template <typename TOnItem>
bool ReadVorbisCommentViews(TByteCursor& cursor, std::span<const std::uint8_t>& vendor, TOnItem&& onItem) {
    try {
        vendor = cursor.Take(cursor.U32LE());
        const std::uint32_t count = cursor.U32LE();
        for (std::uint32_t i = 0; i < count; ++i) {
            // Each item needs at least its length field; a count beyond that
            // is a damaged packet, not a reason to loop.
            const std::uint32_t length = cursor.U32LE();
            onItem(cursor.Take(length));
        }
        return true;
    } catch (const EReadError&) {
        return false;
    }
}

// Appends a Vorbis comment packet: vendor, then each item's bytes.
void WriteVorbisCommentPacket(TByteBuilder& out, std::span<const std::uint8_t> vendor,
                              const std::vector<std::vector<std::uint8_t>>& items);

// The fields of a PICTURE block (numbers big-endian in the block).
struct TFlacPictureFields {
    std::uint32_t PictureType = 0;
    std::vector<std::uint8_t> MIMEType;
    std::vector<std::uint8_t> Description;  // UTF-8
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint32_t ColorDepth = 0;
    std::uint32_t NoOfColors = 0;
};

// A PICTURE block body's fields as views into the block, the picture bytes in Data.
struct TFlacPictureView {
    std::uint32_t PictureType = 0;
    std::span<const std::uint8_t> MIMEType;
    std::span<const std::uint8_t> Description;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint32_t ColorDepth = 0;
    std::uint32_t NoOfColors = 0;
    std::span<const std::uint8_t> Data;
};
// False, the view left as it was, when a length runs past the block.
bool ReadFlacPictureView(std::span<const std::uint8_t> block, TFlacPictureView& view);
std::vector<std::uint8_t> BuildFlacPictureBlock(const TFlacPictureFields& fields, std::span<const std::uint8_t> data);

// A comment that holds a picture: METADATA_BLOCK_PICTURE (a PICTURE block in
// Base64) or COVERART (an older form: the image file itself in Base64).
bool IsPictureCommentName(std::u16string_view name);
// The picture of such a comment's value decoded into `block`, its fields as
// views into it (a COVERART image's only the data); false when the value
// holds no picture.
bool DecodePictureComment(std::u16string_view name, std::span<const std::uint8_t> value,
                          std::vector<std::uint8_t>& block, TFlacPictureView& view);

// The item text's name (before the first "=") and value bytes; false when
// there is no "=".
bool SplitVorbisComment(std::span<const std::uint8_t> item, std::span<const std::uint8_t>& name,
                        std::span<const std::uint8_t>& value);

// SplitVorbisComment with the name decoded and its ASCII letters made
// capitals (as UpperCaseAscii(Utf8ToUtf16(name)) gives it); nothing when
// there is no "=".
std::optional<std::u16string> SplitVorbisCommentName(std::span<const std::uint8_t> item,
                                                     std::span<const std::uint8_t>& value);

// A size as people read it: "1023 Byte", "1.50 KB", "1.00 MB".
std::u16string FormatByteSizeText(std::int64_t size);
