// The picture kinds the library knows: their first bytes, MIME types, file
// extensions and the numbers each format stores them under. Codecs and the
// tag container both use this one table.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

enum TTagPictureFormat : std::int32_t {
    tpfUnknown = 0,
    tpfJPEG = 1,
    tpfPNG = 2,
    tpfBMP = 3,
    tpfGIF = 4,
    tpfTIFF = 5,
};

// The picture kinds an APEv2 picture item is recognised as; the same numbers
// as the container's formats.
enum class TAPEv2PictureFormat : std::int32_t {
    pfUnknown = tpfUnknown,
    pfJPEG = tpfJPEG,
    pfPNG = tpfPNG,
    pfBMP = tpfBMP,
    pfGIF = tpfGIF,
};

struct TPictureFormatInfo {
    TTagPictureFormat Format;
    // What the library names pictures of this kind with; TIFF's is known
    // from its bytes only and never maps back to tpfTIFF.
    std::u16string_view MIMEType;
    // Upper-case, as the ID3v2.2 PIC frame's three-letter image format.
    std::u16string_view Extension;
    // The full signature; the first-byte sniff compares its first two bytes,
    // TIFF its whole four bytes in either byte order.
    std::array<std::uint8_t, 4> Signature;
    std::size_t SignatureLength;
};

// JPEG, PNG, GIF and BMP in the order the APEv2 picture scan tries them, then
// the two TIFF byte orders.
inline constexpr std::array<TPictureFormatInfo, 6> PictureFormats = {{
    {tpfJPEG, u"image/jpeg", u"JPG", {0xFF, 0xD8, 0, 0}, 2},
    {tpfPNG, u"image/png", u"PNG", {0x89, 0x50, 0x4E, 0x47}, 4},
    {tpfGIF, u"image/gif", u"GIF", {0x47, 0x49, 0x46, 0x38}, 4},
    {tpfBMP, u"image/bmp", u"BMP", {0x42, 0x4D, 0, 0}, 2},
    {tpfTIFF, u"image/tiff", u"TIF", {0x49, 0x49, 0x2A, 0x00}, 4},
    {tpfTIFF, u"image/tiff", u"TIF", {0x4D, 0x4D, 0x00, 0x2A}, 4},
}};

// The rows of JPEG, PNG, GIF and BMP: the kinds an APEv2 picture is scanned for.
inline constexpr std::span<const TPictureFormatInfo> APEv2PictureSignatures{PictureFormats.data(), 4};

// The kind from the first bytes: two bytes decide JPEG, PNG, GIF and BMP,
// four bytes TIFF. Fewer bytes than a test needs do not match it.
TTagPictureFormat PictureFormatFromHead(std::span<const std::uint8_t> head);

// The MIME type the library writes for the kind; empty for TIFF and unknown.
std::u16string_view PictureFormatMIMEType(TTagPictureFormat format);

// The MIME type of the kind the first bytes show, "image/tiff" included;
// empty when the bytes show none.
std::u16string_view PictureMIMETypeFromHead(std::span<const std::uint8_t> head);

// Case-insensitive; "image/jpeg" and "image/jpg" are JPEG. TIFF and anything
// else give tpfUnknown.
TTagPictureFormat MIMETypeToPictureFormat(std::u16string_view mimeType);

// The MIME type for an ID3v2.2 image format ("JPG", "PNG", ...), compared
// case-insensitively; the format itself when it names no known kind.
std::u16string PictureMIMETypeFromExtension(std::u16string_view extension);

constexpr TTagPictureFormat ToTagPictureFormat(TAPEv2PictureFormat format) {
    return static_cast<TTagPictureFormat>(format);
}
