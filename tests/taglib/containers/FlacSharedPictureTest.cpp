// PICTURE blocks read from a file hold their bytes in a buffer that the
// pictures taken out of them share: the block and the picture still change
// independently, and a save after a load writes what was read.
#include "taglib/containers/Flac.h"
#include "taglib/core/Tags.h"

#include "platform/rtl/ByteCursor.h"
#include "support/TestSupport.h"
#include "taglib/containers/FileLikeStream.h"

#include <gtest/gtest.h>

using namespace testsupport;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A PICTURE block body with `size` picture bytes and `trailing` bytes behind them.
Bytes Picture(std::size_t size, std::uint8_t seed, std::size_t trailing = 0) {
    TByteBuilder b;
    b.U32BE(3).U32BE(9).Bytes(std::string_view("image/png")).U32BE(5).Bytes(std::string_view("Cover"));
    b.U32BE(10).U32BE(20).U32BE(24).U32BE(0).U32BE(static_cast<std::uint32_t>(size));
    for (std::size_t i = 0; i < size; ++i) b.U8(static_cast<std::uint8_t>(seed + i * 7));
    b.Fill(0xEE, trailing);
    return b.Release();
}

Bytes PictureBytes(const Bytes& block, std::size_t size, std::size_t trailing = 0) {
    return Bytes(block.end() - static_cast<std::ptrdiff_t>(size + trailing), block.end() - static_cast<std::ptrdiff_t>(trailing));
}

Bytes FlacFile(const std::vector<std::pair<int, Bytes>>& blocks) {
    TByteBuilder b;
    b.Bytes(std::string_view("fLaC"));
    b.U8(0).U24BE(34).U16BE(4096).U16BE(4096).U24BE(0).U24BE(0);
    b.U64BE((std::uint64_t(8000) << 44) | (std::uint64_t(15) << 36) | 4000);
    b.Fill(0xAB, 16);
    for (std::size_t i = 0; i < blocks.size(); ++i)
        b.U8(static_cast<std::uint8_t>((i + 1 == blocks.size() ? 0x80 : 0) | blocks[i].first))
            .U24BE(static_cast<std::uint32_t>(blocks[i].second.size()))
            .Bytes(blocks[i].second);
    b.Bytes(std::string_view("\xFF\xF8 audio frames"));
    return b.Release();
}

Bytes Comment() {
    TByteBuilder b;
    b.U32LE(6).Bytes(std::string_view("vendor")).U32LE(1).U32LE(11).Bytes(std::string_view("TITLE=Share"));
    return b.Release();
}

}  // namespace

TEST(FlacSharedPicture, PictureAndBlockChangeIndependently) {
    const Bytes large = Picture(40000, 1), small = Picture(100, 2), trailing = Picture(3000, 3, 7);
    const Bytes file = FlacFile({{4, Comment()}, {6, large}, {6, small}, {6, trailing}, {1, Bytes(64)}});
    const std::vector<Bytes> expected = {PictureBytes(large, 40000), PictureBytes(small, 100),
                                         PictureBytes(trailing, 3000, 7)};
    TFileLikeStream memoryLess(file), pieces(file, 1000);
    TMemoryStream memory(file);
    for (TStream* stream : std::initializer_list<TStream*>{&memoryLess, &pieces, &memory}) {
        TFlacTag tag;
        ASSERT_EQ(tag.LoadFromStream(*stream), flacSuccess);
        ASSERT_EQ(tag.CoverArtCount(), 3);
        EXPECT_EQ(tag.MetaBlocksCoverArts[0].Data, TBlockBytes(large));
        EXPECT_EQ(tag.MetaBlocksCoverArts[1].Data, TBlockBytes(small));
        EXPECT_EQ(tag.MetaBlocksCoverArts[2].Data, TBlockBytes(trailing));
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            TMemoryStream picture;
            TFlacTagCoverArtInfo info;
            ASSERT_TRUE(tag.GetCoverArt(i, picture, info));
            EXPECT_EQ(picture.Position(), 0);
            EXPECT_EQ(Bytes(picture.View().begin(), picture.View().end()), expected[static_cast<std::size_t>(i)]);
            EXPECT_EQ(info.SizeOfPictureData, expected[static_cast<std::size_t>(i)].size());
            EXPECT_EQ(info.MIMEType, u"image/png");
            // Bytes that end their block are shared, not copied.
            EXPECT_EQ(picture.SharesBuffer(), i != 2);
            // Written to, the picture leaves the block alone.
            picture.SetPosition(0);
            picture.WriteBuffer("XYZ", 3);
            TMemoryStream again;
            ASSERT_TRUE(tag.GetCoverArt(i, again, info));
            EXPECT_EQ(again.Bytes(), expected[static_cast<std::size_t>(i)]);
            // A changed block leaves the picture taken before alone.
            TMemoryStream replacement(Bytes{1, 2, 3});
            ASSERT_TRUE(tag.SetCoverArt(i, replacement, info));
            EXPECT_EQ(again.Bytes(), expected[static_cast<std::size_t>(i)]);
            TMemoryStream changed;
            ASSERT_TRUE(tag.GetCoverArt(i, changed, info));
            EXPECT_EQ(changed.Bytes(), (Bytes{1, 2, 3}));
        }
    }
    // The picture outlives the tag it came from.
    TMemoryStream kept;
    {
        TFlacTag tag;
        TFileLikeStream stream(file);
        ASSERT_EQ(tag.LoadFromStream(stream), flacSuccess);
        TFlacTagCoverArtInfo info;
        ASSERT_TRUE(tag.GetCoverArt(0, kept, info));
    }
    EXPECT_EQ(kept.Bytes(), expected[0]);
}

TEST(FlacSharedPicture, IntoAStreamHoldingBytesThePictureGoesAtItsPosition) {
    const Bytes block = Picture(2000, 4);
    TFileLikeStream stream(FlacFile({{4, Comment()}, {6, block}}));
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromStream(stream), flacSuccess);
    TMemoryStream picture(Bytes{9, 9, 9, 9});
    picture.SetPosition(2);
    TFlacTagCoverArtInfo info;
    ASSERT_TRUE(tag.GetCoverArt(0, picture, info));
    Bytes want = {9, 9};
    const Bytes data = PictureBytes(block, 2000);
    want.insert(want.end(), data.begin(), data.end());
    EXPECT_EQ(picture.Bytes(), want);
    EXPECT_EQ(picture.Position(), 0);
}

TEST(FlacSharedPicture, SaveAfterLoadWritesTheSameBytes) {
    const Bytes large = Picture(30000, 5), trailing = Picture(600, 6, 3);
    // In the writer's order, so that a save has nothing to move.
    const Bytes original = FlacFile({{6, large}, {6, trailing}, {2, Bytes(20, 1)}, {4, Comment()}, {1, Bytes(100)}});
    TempCopy copy("shared.flac", original);
    {
        TFlacTag tag;
        ASSERT_EQ(tag.LoadFromFile(copy.Path()), flacSuccess);
        ASSERT_EQ(tag.SaveToFile(copy.Path()), flacSuccess);
        EXPECT_EQ(ReadFileBytes(copy.Path()), original);
    }
    // Through the generic items: the pictures are those of the blocks, and
    // they can be taken out of the codec object again after the load.
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(copy.Path()), 0);
    ASSERT_EQ(tags.CoverArtCount(), 2);
    EXPECT_EQ(tags.CoverArts[0]->Stream.Bytes(), PictureBytes(large, 30000));
    EXPECT_EQ(tags.CoverArts[1]->Stream.Bytes(), PictureBytes(trailing, 600, 3));
    ASSERT_TRUE(tags.LoadFlacCoverArts(tags.FlacTag));
    ASSERT_EQ(tags.CoverArtCount(), 4);
    EXPECT_EQ(tags.CoverArts[2]->Stream.Bytes(), PictureBytes(large, 30000));
    tags.CoverArts[0]->Stream.SetPosition(0);
    tags.CoverArts[0]->Stream.WriteBuffer("changed", 7);
    EXPECT_EQ(tags.CoverArts[2]->Stream.Bytes(), PictureBytes(large, 30000));
    TMemoryStream fromBlock;
    TFlacTagCoverArtInfo info;
    ASSERT_TRUE(tags.FlacTag.GetCoverArt(0, fromBlock, info));
    EXPECT_EQ(fromBlock.Bytes(), PictureBytes(large, 30000));
}
