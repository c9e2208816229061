#include "taglib/core/Pictures.h"

#include "taglib/core/Tags.h"

#include "platform/rtl/Text.h"

TTagPictureFormat MIMETypeToPictureFormat(std::u16string_view mimeType) {
    if (SameTextAscii(mimeType, u"image/jpeg") || SameTextAscii(mimeType, u"image/jpg")) return tpfJPEG;
    if (SameTextAscii(mimeType, u"image/png")) return tpfPNG;
    if (SameTextAscii(mimeType, u"image/bmp")) return tpfBMP;
    if (SameTextAscii(mimeType, u"image/gif")) return tpfGIF;
    return tpfUnknown;
}

namespace {
// Tests on the first bytes; `have` is how many bytes could be read.
TTagPictureFormat FormatFromHead(const std::uint8_t* head, std::size_t have) {
    if (have >= 2) {
        const std::uint16_t w = static_cast<std::uint16_t>(head[0] | head[1] << 8);
        if (w == 0x4947) return tpfGIF;
        if (w == 0x4D42) return tpfBMP;
        if (w == 0x5089) return tpfPNG;
        if (w == 0xD8FF) return tpfJPEG;
    }
    if (have >= 4) {
        const std::uint32_t d = std::uint32_t(head[0]) | std::uint32_t(head[1]) << 8 |
                                std::uint32_t(head[2]) << 16 | std::uint32_t(head[3]) << 24;
        if (d == 0x002A4949 || d == 0x2A004D4D) return tpfTIFF;
    }
    return tpfUnknown;
}
}  // namespace

TTagPictureFormat TTags::PictureStreamType(TStream* pictureStream) {
    try {
        if (!pictureStream || pictureStream->Size() == 0) return tpfUnknown;
        std::uint8_t head[4] = {};
        pictureStream->SetPosition(0);
        const std::int64_t got = pictureStream->Read(head, 4);
        pictureStream->SetPosition(0);
        return FormatFromHead(head, static_cast<std::size_t>(got < 0 ? 0 : got));
    } catch (...) {
        return tpfUnknown;
    }
}

TTagPictureFormat TTags::PicturePointerType(const void* picture, std::uint64_t dataSize) {
    if (!picture || dataSize <= 2) return tpfUnknown;
    return FormatFromHead(static_cast<const std::uint8_t*>(picture), dataSize >= 4 ? 4 : static_cast<std::size_t>(dataSize));
}
