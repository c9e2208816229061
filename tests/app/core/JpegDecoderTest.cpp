// JPEG cover pictures decoded with libjpeg, including damaged ones.
#include "app/core/JpegDecoder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace testsupport;

TEST(JpegDecoder, DecodesTheFixture) {
    const auto bytes = ReadFileBytes(FixturePath("app/cover.jpg"));
    ASSERT_TRUE(IsJpegData(bytes.data(), bytes.size()));
    TDecodedImage image;
    std::string error;
    ASSERT_TRUE(DecodeJpeg(bytes.data(), bytes.size(), image, &error)) << error;
    EXPECT_EQ(image.Width, 16);
    EXPECT_EQ(image.Height, 16);
    ASSERT_EQ(image.Rgb.size(), 16u * 16u * 3u);
    // The fixture is filled with cornflower blue (0x6495ED); JPEG is lossy.
    const std::size_t centre = (8 * 16 + 8) * 3;
    EXPECT_NEAR(image.Rgb[centre], 0x64, 6);
    EXPECT_NEAR(image.Rgb[centre + 1], 0x95, 6);
    EXPECT_NEAR(image.Rgb[centre + 2], 0xED, 6);
}

TEST(JpegDecoder, DamagedDataFailsOrDecodesWithoutHarm) {
    const auto bytes = ReadFileBytes(FixturePath("app/cover.jpg"));
    TDecodedImage image;
    // Every truncation: no crash, no read past the data.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        if (DecodeJpeg(cut.data(), cut.size(), image)) {
            EXPECT_EQ(image.Rgb.size(), static_cast<std::size_t>(image.Width) * image.Height * 3);
        } else {
            EXPECT_TRUE(image.Rgb.empty());
        }
    }
    const std::vector<std::uint8_t> junk = {0xFF, 0xD8, 0x00, 0x01, 0x02, 0x03};
    std::string error;
    EXPECT_FALSE(DecodeJpeg(junk.data(), junk.size(), image, &error));
    EXPECT_FALSE(error.empty());
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G'};
    EXPECT_FALSE(IsJpegData(png.data(), png.size()));
    EXPECT_FALSE(DecodeJpeg(png.data(), png.size(), image));
}

TEST(JpegDecoder, RefusesHugePictures) {
    auto bytes = ReadFileBytes(FixturePath("app/cover.jpg"));
    // The frame header (SOF0..SOF2) holds height and width after its length and precision.
    bool patched = false;
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] >= 0xC0 && bytes[i + 1] <= 0xC2) {
            // 16384 by 16384: within libjpeg's limits, far above ours.
            bytes[i + 5] = bytes[i + 7] = 0x40;
            bytes[i + 6] = bytes[i + 8] = 0x00;
            patched = true;
            break;
        }
    }
    ASSERT_TRUE(patched);
    TDecodedImage image;
    std::string error;
    EXPECT_FALSE(DecodeJpeg(bytes.data(), bytes.size(), image, &error));
    EXPECT_EQ(error, "picture too large");
}
