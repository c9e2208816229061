/*
 * Checks that the picture format table and the lookups around it agree: leading bytes to format
 * and MIME type, format to MIME type and back, ID3v2.2 image codes to MIME types, and APEv2
 * formats to the common ones. The first test walks the table itself, so a new row is tested
 * without a change here. The tests share no state and read no files.
 */
#include "taglib/common/PictureFormats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Every kind the table knows is recognised from its own signature, and the
// MIME type the library writes for it reads back as the same kind.
TEST(PictureFormats, EachRowRoundTripsThroughBytesAndMIMEType) {
    for (const auto& row : PictureFormats) {
        // Cut to SignatureLength, so the lookups must decide from the signature alone, with no
        // byte behind it.
        const std::vector<std::uint8_t> head(row.Signature.begin(), row.Signature.begin() + row.SignatureLength);
        EXPECT_EQ(PictureFormatFromHead(head), row.Format) << std::string(row.Extension.begin(), row.Extension.end());
        EXPECT_EQ(PictureMIMETypeFromHead(head), row.MIMEType);
        if (row.Format != tpfTIFF) {
            EXPECT_EQ(PictureFormatMIMEType(row.Format), row.MIMEType);
            EXPECT_EQ(MIMETypeToPictureFormat(row.MIMEType), row.Format);
        }
    }
    // TIFF is known from its bytes only.
    EXPECT_EQ(PictureFormatMIMEType(tpfTIFF), u"");
    EXPECT_EQ(MIMETypeToPictureFormat(u"image/tiff"), tpfUnknown);
    EXPECT_EQ(PictureFormatMIMEType(tpfUnknown), u"");
    EXPECT_EQ(PictureMIMETypeFromHead(std::vector<std::uint8_t>{'x', 'y', 'z', 'w'}), u"");
}

TEST(PictureFormats, ID3v22ImageFormatsMapToMIMETypes) {
    EXPECT_EQ(PictureMIMETypeFromExtension(u"JPG"), u"image/jpeg");
    EXPECT_EQ(PictureMIMETypeFromExtension(u"png"), u"image/png");
    EXPECT_EQ(PictureMIMETypeFromExtension(u"GIF"), u"image/gif");
    EXPECT_EQ(PictureMIMETypeFromExtension(u"BMP"), u"image/bmp");
    // A code without a mapping comes back unchanged, not empty; the arrow is ID3v2.2's mark for a
    // link in place of picture data.
    EXPECT_EQ(PictureMIMETypeFromExtension(u"TIF"), u"TIF");
    EXPECT_EQ(PictureMIMETypeFromExtension(u"-->"), u"-->");
}

TEST(PictureFormats, APEv2NumbersMatchTheContainer) {
    EXPECT_EQ(ToTagPictureFormat(TAPEv2PictureFormat::pfJPEG), tpfJPEG);
    EXPECT_EQ(ToTagPictureFormat(TAPEv2PictureFormat::pfPNG), tpfPNG);
    EXPECT_EQ(ToTagPictureFormat(TAPEv2PictureFormat::pfBMP), tpfBMP);
    EXPECT_EQ(ToTagPictureFormat(TAPEv2PictureFormat::pfGIF), tpfGIF);
    EXPECT_EQ(ToTagPictureFormat(TAPEv2PictureFormat::pfUnknown), tpfUnknown);
}
