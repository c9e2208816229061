#include "taglib/core/Pictures.h"

#include "taglib/core/Tags.h"

#include "platform/rtl/Base64.h"
#include "platform/rtl/Text.h"

TTagPictureFormat TTags::PictureStreamType(TStream* pictureStream) {
    try {
        if (!pictureStream || pictureStream->Size() == 0) return tpfUnknown;
        std::uint8_t head[4] = {};
        pictureStream->SetPosition(0);
        const std::int64_t got = pictureStream->Read(head, 4);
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

namespace {
// A bounds-checked reader over the decoded picture block.
class TBlockCursor {
public:
    explicit TBlockCursor(const std::vector<std::uint8_t>& bytes) : FBytes(bytes) {}
    std::size_t Left() const { return FBytes.size() - FPos; }
    bool U32BE(std::uint32_t& v) {
        if (Left() < 4) return false;
        const std::uint8_t* p = FBytes.data() + FPos;
        v = std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
        FPos += 4;
        return true;
    }
    // The next count bytes, when that many are left.
    bool Take(std::uint32_t count, ByteSpan& out) {
        if (count > Left()) return false;
        out = ByteSpan(FBytes.data() + FPos, count);
        FPos += count;
        return true;
    }

private:
    const std::vector<std::uint8_t>& FBytes;
    std::size_t FPos = 0;
};
}  // namespace

bool DecodeMetadataBlockPicture(std::u16string_view text, TStream& stream, TOpusVorbisCoverArtInfo& info) {
    info = TOpusVorbisCoverArtInfo{};
    try {
        std::vector<std::uint8_t> block;
        if (!Base64Decode(StringToAnsi(text), block)) return false;
        TBlockCursor cursor(block);
        std::uint32_t length = 0;
        ByteSpan bytes;
        if (!cursor.U32BE(info.PictureType)) return false;
        if (!cursor.U32BE(length) || !cursor.Take(length, bytes)) return false;
        info.MIMEType = Utf8ToUtf16(bytes);
        if (!cursor.U32BE(length) || !cursor.Take(length, bytes)) return false;
        info.Description = Utf8ToUtf16(bytes);
        if (!cursor.U32BE(info.Width) || !cursor.U32BE(info.Height) || !cursor.U32BE(info.ColorDepth) ||
            !cursor.U32BE(info.NoOfColors))
            return false;
        if (!cursor.U32BE(info.SizeOfPictureData) || !cursor.Take(info.SizeOfPictureData, bytes)) return false;
        stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        stream.SetPosition(0);
        return true;
    } catch (...) {
        return false;
    }
}
