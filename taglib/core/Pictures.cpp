/*
 * Recognizes picture formats from leading bytes, maps picture type names to numbers and unpacks
 * Base64 picture blocks into a stream. The two format checks share PictureFormatFromHead and give
 * it four bytes at most. Exceptions from reading a stream or a block do not reach the caller: they
 * become tpfUnknown or false.
 */
#include "taglib/core/Pictures.h"

#include "taglib/core/Tags.h"

#include "platform/rtl/Base64.h"
#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/Text.h"

TTagPictureFormat TTags::PictureStreamType(TStream* pictureStream) {
    try {
        if (!pictureStream || pictureStream->Size() == 0) return tpfUnknown;
        std::uint8_t head[4] = {};
        pictureStream->SetPosition(0);
        const std::int64_t got = pictureStream->Read(head, 4);
        // The position ends at 0 and not where the caller had it, so a following read starts with
        // the picture's first byte.
        pictureStream->SetPosition(0);
        return PictureFormatFromHead(std::span<const std::uint8_t>(head, static_cast<std::size_t>(got < 0 ? 0 : got)));
    } catch (...) {
        return tpfUnknown;
    }
}

TTagPictureFormat TTags::PicturePointerType(const void* picture, std::uint64_t dataSize) {
    if (!picture || dataSize <= 2) return tpfUnknown;
    return PictureFormatFromHead(
        std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(picture), dataSize >= 4 ? 4 : static_cast<std::size_t>(dataSize)));
}

int PictureTypeFromText(std::u16string_view text) {
    for (std::size_t i = 0; i < CoverArtTypeNames.size(); ++i) {
        if (SameTextAscii(text, CoverArtTypeNames[i])) return static_cast<int>(i);
    }
    return 0;
}

bool DecodeMetadataBlockPicture(std::u16string_view text, TStream& stream, TOpusVorbisCoverArtInfo& info) {
    info = TOpusVorbisCoverArtInfo{};
    try {
        std::vector<std::uint8_t> block;
        if (!Base64Decode(StringToAnsi(text), block)) return false;
        // A short block ends the cursor with EReadError: false below.
        TByteCursor cursor(block);
        // Every field starts where the one before it ended, so this order must stay; leading bytes
        // 00 00 00 03 give type 3.
        info.PictureType = cursor.U32BE();
        info.MIMEType = Utf8ToUtf16(cursor.Take(cursor.U32BE()));
        info.Description = Utf8ToUtf16(cursor.Take(cursor.U32BE()));
        info.Width = cursor.U32BE();
        info.Height = cursor.U32BE();
        info.ColorDepth = cursor.U32BE();
        info.NoOfColors = cursor.U32BE();
        info.SizeOfPictureData = cursor.U32BE();
        // Taken before anything is written, so a size beyond the block's end leaves the stream
        // untouched.
        const auto bytes = cursor.Take(info.SizeOfPictureData);
        stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        stream.SetPosition(0);
        return true;
    } catch (...) {
        return false;
    }
}
