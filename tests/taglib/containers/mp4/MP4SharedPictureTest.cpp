// A picture of covr is read once into the buffer its data child keeps, and
// the cover art loaded from it looks at the same bytes. Either side changes
// without touching the other, and a save writes what a copy would have.
#include "MP4TestFiles.h"
#include "support/TestSupport.h"
#include "taglib/containers/FileLikeStream.h"
#include "taglib/core/Tags.h"

#include <gtest/gtest.h>

using namespace mp4test;
using namespace testsupport;

namespace {

Bytes Picture(std::size_t size, std::uint8_t seed) {
    Bytes b = Cat({{0xFF, 0xD8, 0xFF, 0xE0}, Bytes(size - 4)});
    for (std::size_t i = 4; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

Bytes CovrItem(const Bytes& picture) {
    TByteBuilder data;
    data.U32BE(13).U32BE(0).Bytes(picture);
    return Atom("covr", Atom("data", data.Release()));
}

}  // namespace

TEST(MP4SharedPicture, CoverAndAtomShareTheBytesAndChangeApart) {
    const Bytes cover = Picture(70000, 5);
    const Bytes items = TextItem("\xA9nam", "Title");
    // The picture inside the item list, and as the last bytes of udta.
    for (const Bytes& ilst : {Cat({items, CovrItem(cover), TextItem("aART", "Band")}), Cat({items, CovrItem(cover)})}) {
        const Bytes file = Build({"m", {"mdat", "moov"}}, MetaWithItems(ilst)).File;
        TempCopy copy("shared.m4a", file);
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(copy.Path()), 0);
        ASSERT_EQ(tags.CoverArtCount(), 1);
        TMP4Atom* covr = tags.MP4Tag.FindAtom(u"covr");
        ASSERT_NE(covr, nullptr);
        TMemoryStream& picture = tags.CoverArts[0]->Stream;
        const TMemoryStream& payload = covr->Datas[0]->Data.Stream();
        EXPECT_TRUE(picture.SharesBuffer());
        EXPECT_EQ(picture.Memory(), payload.Memory());
        EXPECT_EQ(picture.Position(), 0);
        EXPECT_TRUE(std::ranges::equal(picture.View(), cover));
        EXPECT_EQ(covr->Datas[0]->Data, cover);
        EXPECT_EQ(tags.GetText(u"TITLE"), u"Title");

        // The cover changes: the atom keeps the bytes read.
        const std::uint8_t png[4] = {0x89, 'P', 'N', 'G'};
        picture.WriteBuffer(png, 4);
        EXPECT_EQ(covr->Datas[0]->Data, cover);
        EXPECT_EQ(picture.View()[1], 'P');
        EXPECT_EQ(picture.Size(), static_cast<std::int64_t>(cover.size()));

        // The atom changes: the cover keeps its bytes.
        TTags other;
        ASSERT_EQ(other.LoadFromFile(copy.Path()), 0);
        other.MP4Tag.FindAtom(u"covr")->Datas[0]->SetBytes(14, Bytes(10, 1));
        EXPECT_TRUE(std::ranges::equal(other.CoverArts[0]->Stream.View(), cover));
        other.MP4Tag.FindAtom(u"covr")->Datas[0]->Clear();
        EXPECT_TRUE(std::ranges::equal(other.CoverArts[0]->Stream.View(), cover));
    }
}

TEST(MP4SharedPicture, SaveAfterLoadWritesTheSameBytesAsFromMemory) {
    const Bytes cover = Picture(50000, 9);
    const Bytes file =
        Build({"m", {"mdat", "moov"}},
              MetaWithItems(Cat({TextItem("\xA9nam", "Title"), CovrItem(cover), TextItem("\xA9" "ART", "Artist")})))
            .File;
    // Loaded from a file (the picture read into its own buffer and shared)
    // and from memory (copied): both saves give the same file.
    TempCopy copy("save.m4a", file);
    TTags fromFile;
    ASSERT_EQ(fromFile.LoadFromFile(copy.Path()), 0);
    fromFile.SetText(u"ALBUM", u"Album");
    ASSERT_EQ(fromFile.SaveToFile(copy.Path(), ttMP4), 0);

    TTags fromMemory;
    TMemoryStream memory(file);
    ASSERT_EQ(fromMemory.LoadFromStream(memory, true), 0);
    fromMemory.SetText(u"ALBUM", u"Album");
    TMemoryStream saved(file);
    ASSERT_EQ(fromMemory.SaveToStream(saved, true, ttMP4), 0);
    EXPECT_EQ(ReadFileBytes(copy.Path()), saved.Bytes());

    // The raw tag too: saved without a change, the file keeps its bytes.
    TempCopy raw("raw.m4a", file);
    TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(raw.Path()), mp4Success);
    ASSERT_EQ(tag.SaveToFile(raw.Path(), true), mp4Success);
    TMP4Tag back;
    ASSERT_EQ(back.LoadFromFile(raw.Path()), mp4Success);
    ASSERT_NE(back.FindAtom(u"covr"), nullptr);
    EXPECT_EQ(back.FindAtom(u"covr")->Datas[0]->Data, cover);
    EXPECT_EQ(back.GetText(u"\u00A9ART"), u"Artist");
}

TEST(MP4SharedPicture, TruncatedPictureLoadsAsFromMemory) {
    const Bytes cover = Picture(30000, 1);
    const Bytes file = Build({"m", {"mdat", "moov"}}, MetaWithItems(Cat({TextItem("\xA9nam", "T"), CovrItem(cover)}))).File;
    for (std::size_t cut : {std::size_t{1}, std::size_t{100}, std::size_t{20000}}) {
        SCOPED_TRACE(cut);
        const Bytes shorter(file.begin(), file.end() - static_cast<std::ptrdiff_t>(cut));
        TFileLikeStream stream(shorter);
        TMemoryStream memory(shorter);
        TMP4Tag tag, fromMemory;
        EXPECT_EQ(tag.LoadFromStream(stream, true), mp4ReadError);
        EXPECT_EQ(fromMemory.LoadFromStream(memory, true), mp4ReadError);
        EXPECT_EQ(tag.FindAtom(u"covr"), nullptr);
        EXPECT_EQ(tag.Count(), fromMemory.Count());
    }
}
