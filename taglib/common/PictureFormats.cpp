/*
 * Maps between picture formats, MIME types, file extensions and leading bytes by searching the
 * PictureFormats table, where the first matching row wins. The lookups by MIME type and by
 * extension pass over TIFF, which is recognised from the picture's bytes alone.
 */
#include "taglib/common/PictureFormats.h"

#include "platform/rtl/Text.h"

#include <algorithm>
#include <string>

TTagPictureFormat PictureFormatFromHead(std::span<const std::uint8_t> head) {
    // Two bytes decide the other formats, while TIFF is compared on four and tried last. A head of
    // 0 or 1 bytes gives tpfUnknown.
    if (head.size() >= 2) {
        for (const auto& row : PictureFormats)
            if (row.Format != tpfTIFF && std::equal(head.begin(), head.begin() + 2, row.Signature.begin()))
                return row.Format;
    }
    if (head.size() >= 4) {
        for (const auto& row : PictureFormats)
            if (row.Format == tpfTIFF && std::equal(head.begin(), head.begin() + 4, row.Signature.begin()))
                return row.Format;
    }
    return tpfUnknown;
}

std::u16string_view PictureFormatMIMEType(TTagPictureFormat format) {
    if (format == tpfTIFF) return {};
    for (const auto& row : PictureFormats)
        if (row.Format == format) return row.MIMEType;
    return {};
}

std::u16string_view PictureMIMETypeFromHead(std::span<const std::uint8_t> head) {
    const TTagPictureFormat format = PictureFormatFromHead(head);
    // The table is searched here because PictureFormatMIMEType returns an empty view for TIFF.
    for (const auto& row : PictureFormats)
        if (row.Format == format) return row.MIMEType;
    return {};
}

TTagPictureFormat MIMETypeToPictureFormat(std::u16string_view mimeType) {
    // Writers in the wild also use the file extension's spelling.
    if (SameTextAscii(mimeType, u"image/jpg")) return tpfJPEG;
    for (const auto& row : PictureFormats)
        if (row.Format != tpfTIFF && SameTextAscii(mimeType, row.MIMEType)) return row.Format;
    return tpfUnknown;
}

std::u16string PictureMIMETypeFromExtension(std::u16string_view extension) {
    for (const auto& row : PictureFormats)
        if (row.Format != tpfTIFF && SameTextAscii(extension, row.Extension)) return std::u16string(row.MIMEType);
    // An extension without a match comes back unchanged, so the result need not be a MIME type.
    return std::u16string(extension);
}
