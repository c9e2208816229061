// With pictures wanted the item list is read in one piece and its items are
// parsed in memory; without them the items are read one by one through the
// reader's window. Both give the same items, the same faults and the same
// partial results.
#include "MP4TestFiles.h"
#include "taglib/containers/FileLikeStream.h"
#include "taglib/containers/MP4.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace mp4test;

namespace {

// A size field of 1 sends the reader to the 64-bit size after the name. That size counts its own
// header of 4 + 4 + 8 = 16 bytes, so a 4-byte body gives 20.
Bytes Header64(const std::string& name, const Bytes& body) {
    TByteBuilder b;
    b.U32BE(1).Bytes(name).U64BE(body.size() + 16).Bytes(body);
    return b.Release();
}

// The size is taken as given, which lets a row claim more or less than the body holds.
Bytes RawAtom(std::uint32_t size, const std::string& name, const Bytes& body) {
    TByteBuilder b;
    b.U32BE(size).Bytes(name).Bytes(body);
    return b.Release();
}

// This is the body of a data atom without its header: the type, a second 4-byte field and then the
// payload, which so starts 8 bytes in.
Bytes Data(std::uint32_t type, const Bytes& payload) {
    TByteBuilder b;
    b.U32BE(type).U32BE(0x01020304).Bytes(payload);
    return b.Release();
}

Bytes File(const Bytes& ilstBody, std::size_t udtaPadding = 0) {
    // A padding of n bytes moves the list by n + 8, since the free atom has a header too. With 0
    // there is no free atom at all.
    const Bytes padding = udtaPadding ? Atom("free", Bytes(udtaPadding, 0)) : Bytes();
    const Bytes udta = MetaWithItems(ilstBody);
    // The padding goes in front of meta, inside udta.
    Bytes body(udta.begin() + 8, udta.end());
    // The old udta header was cut off above because its size no longer holds; Atom computes a new
    // one over padding and meta together.
    return Build({"m", {"mdat", "moov"}}, Atom("udta", Cat({padding, body}))).File;
}

// A stream that claims its full size but delivers nothing from `end` on.
class TEndsEarly : public TFileLikeStream {
public:
    TEndsEarly(Bytes bytes, std::int64_t end) : TFileLikeStream(std::move(bytes)), FEnd(end) {}
    std::int64_t Read(void* buffer, std::int64_t count) override {
        // The position has to be taken before the read, which moves it.
        const std::int64_t pos = Position();
        if (pos >= FEnd) return 0;
        // The count is clipped so that a read across the end delivers the bytes before it: with
        // the end at 100, 50 bytes asked for at 90 become 10. The check above keeps the difference
        // positive.
        return TFileLikeStream::Read(buffer, std::min(count, FEnd - pos));
    }

private:
    // Counted from the start of the stream, not from the current position.
    std::int64_t FEnd;
};

}  // namespace

TEST(MP4ItemList, InOneReadAsItemByItem) {
    // The literal is split after \xA9 because a hex escape takes every hex digit that follows, and
    // the A of ART is one. The n of nam is not, so that name can stay whole.
    const Bytes title = TextItem("\xA9nam", "Title"), artist = TextItem("\xA9" "ART", "Artist");
    struct Row {
        std::string Name;
        Bytes Ilst;
        // Sets both the expected result and whether the tag calls itself partly read.
        bool Damaged;
        // Items in front of the damage. An intact item behind it does not count, which is why rows
        // with title, a damaged item and artist expect 1.
        std::size_t ItemsKept;
    };
    // The damaged rows break one length each. A data atom of 12 bytes has 4 left for fields that
    // need 8, five stray bytes are too few for a header, and the 64-bit size 0x4000 reaches far
    // past its 16-byte atom.
    const std::vector<Row> rows = {
        {"TextAndFreeform", Cat({title, Freeform("com.apple.iTunes", "MOOD", "Calm"), artist}), false, 3},
        {"EmptyPayloadAndTwoDataChildren",
         Cat({Atom("gnre", Atom("data", Data(0, {}))),
              Atom("keyw", Cat({Atom("data", Data(1, Str("a"))), Atom("itif", Bytes(4, 9)), Atom("data", Data(1, Str("b")))})),
              artist}),
         false, 3},
        {"SixtyFourBitSizes", Cat({title, Header64("aART", Header64("data", Data(1, Str("Band"))))}), false, 2},
        {"DataBodyShorterThanItsFields", Cat({title, Atom("aART", RawAtom(12, "data", Bytes(4, 0))), artist}), true, 1},
        {"DataLargerThanItsItem", Cat({title, Atom("aART", RawAtom(0x100, "data", Data(1, Str("x")))), artist}), true, 1},
        {"ItemLargerThanTheList", Cat({title, RawAtom(0x7000, "aART", Atom("data", Data(1, Str("x"))))}), true, 1},
        {"SizeZeroChild", Cat({title, Atom("aART", RawAtom(0, "data", Data(1, Str("x"))))}), true, 1},
        {"HeaderCutAtTheListEnd", Cat({title, artist, Bytes{0, 0, 0, 9, 'a'}}), true, 2},
        {"SixtyFourBitSizePastTheItem", Cat({title, Atom("aART", RawAtom(1, "data", Bytes{0, 0, 0, 0, 0, 0, 0x40, 0}))}),
         true, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const Bytes file = File(row.Ilst);
        TMemoryStream memory(file);
        TFileLikeStream whole(file), pieces(file, 100), itemByItem(file);
        // None of the rows holds a picture, so leaving pictures out changes only the way the list
        // is read and whole loads can be compared.
        const TMP4Load reference = LoadMP4From(itemByItem, false);
        EXPECT_EQ(LoadMP4From(whole, true), reference);
        EXPECT_EQ(LoadMP4From(pieces, true), reference);
        EXPECT_EQ(LoadMP4From(memory, true), reference);
        // The reference is held against the row as well; otherwise loads that are all wrong in the
        // same way would pass.
        EXPECT_EQ(reference.Result, row.Damaged ? mp4ReadError : mp4Success);
        EXPECT_EQ(reference.PartlyRead, row.Damaged);
        EXPECT_EQ(reference.Items.size(), row.ItemsKept);
    }
}

TEST(MP4ItemList, ListAndPictureAcrossTheFirstWindowsEdge) {
    // At 9000 bytes the picture is longer than two blocks of 4 KB, so it cannot fit in one
    // wherever it starts.
    Bytes picture(9000);
    // The pattern runs 7, 38, 69 and so on, and repeats only after 256 bytes, so a piece that is
    // lost, doubled or shifted by less than that shows up in the comparison.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 31 + 7);
    const Bytes ilst = Cat({TextItem("\xA9nam", "Title"), Atom("covr", Atom("data", Data(13, picture))),
                            TextItem("aART", "Band")});
    // Padding in udta moves the list's start across the first 4 KB read of
    // moov, and its picture across the stream's own blocks.
    for (std::size_t padding = 3600; padding <= 4300; padding += 53) {
        // Steps of 53 give 14 paddings from 3600 to 4289, and as the step is odd the list starts
        // at even and odd offsets in turn.
        SCOPED_TRACE(padding);
        const Bytes file = File(ilst, padding);
        TMemoryStream memory(file);
        TFileLikeStream whole(file), pieces(file, 1000);
        const TMP4Load fromMemory = LoadMP4From(memory, true);
        EXPECT_EQ(LoadMP4From(whole, true), fromMemory);
        EXPECT_EQ(LoadMP4From(pieces, true), fromMemory);
        ASSERT_EQ(fromMemory.Result, mp4Success);
        ASSERT_EQ(fromMemory.Payloads.size(), 3u);
        // Comparing with the source values catches an error that all three loads share.
        EXPECT_EQ(fromMemory.Payloads[0], Str("Title"));
        EXPECT_EQ(fromMemory.Payloads[1], picture);
        EXPECT_EQ(fromMemory.Payloads[2], Str("Band"));
        // Without pictures the same items, the picture not read.
        TFileLikeStream noCovers(file);
        const TMP4Load skipped = LoadMP4From(noCovers, false);
        // The picture's item stays in the list in its place, so the payload indexes below match
        // those of the full load.
        EXPECT_EQ(skipped.Items, fromMemory.Items);
        EXPECT_EQ(skipped.Payloads[2], Str("Band"));
        EXPECT_TRUE(skipped.Payloads[1].empty());
    }
}

TEST(MP4ItemList, StreamEndingInsideTheListKeepsTheItemsBeforeIt) {
    const Bytes first = TextItem("\xA9nam", "Title"), second = TextItem("\xA9" "ART", "Artist");
    const Bytes file = File(Cat({first, second, TextItem("aART", "Band"), TextItem("\xA9" "alb", "Album")}));
    // Where the third item's payload lies.
    const std::string band = "Band";
    // The first match has to be the payload, so the items in front must not contain this word.
    const auto at = std::search(file.begin(), file.end(), band.begin(), band.end()) - file.begin();
    for (bool covers : {true, false}) {
        SCOPED_TRACE(covers);
        // The stream stops after "Ba", in the middle of the third payload.
        TEndsEarly stream(file, at + 2);
        TMP4Tag tag;
        // Chooses between reading the list in one piece and reading it item by item; both must
        // keep the same two items.
        tag.ParseCoverArts = covers;
        EXPECT_EQ(tag.LoadFromStream(stream, true), mp4ReadError);
        EXPECT_TRUE(tag.PartlyRead());
        // The third item is dropped whole although its first bytes arrived, and the fourth is not
        // reached.
        ASSERT_EQ(tag.Count(), 2);
        EXPECT_EQ(tag.GetText(u"\u00A9nam"), u"Title");
        EXPECT_EQ(tag.GetText(u"\u00A9" u"ART"), u"Artist");
    }
    // Truncated inside moov: the header of the list already says too much.
    const Bytes cut(file.begin(), file.begin() + at + 2);
    // These streams are really shorter, while TEndsEarly goes on claiming the full size. The
    // lengths can therefore be refused before an item is read, and the count is 0 instead of 2.
    TMemoryStream memory(cut);
    TFileLikeStream whole(cut);
    TMP4Tag a, b;
    EXPECT_EQ(a.LoadFromStream(memory, true), mp4ReadError);
    EXPECT_EQ(b.LoadFromStream(whole, true), mp4ReadError);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(b.Count(), 0);
}

TEST(MP4ItemList, ItemsMadeInOneThreadAndFreedInAnother) {
    Bytes ilst;
    for (int i = 0; i < 40; ++i) {
        const Bytes item = TextItem("\xA9" "cmt", "Comment " + std::to_string(i));
        ilst.insert(ilst.end(), item.begin(), item.end());
    }
    const Bytes file = File(ilst);
    // Tags loaded by threads that end before the tags are freed, and freed
    // by threads other than the one that loaded them.
    std::vector<std::unique_ptr<TMP4Tag>> tags(8);
    std::vector<std::thread> loaders;
    for (auto& tag : tags) {
        // Each thread fills its own slot and only reads the file. The references stay valid
        // because the vector is not resized while the threads run.
        loaders.emplace_back([&tag, &file] {
            tag = std::make_unique<TMP4Tag>();
            TMemoryStream stream(file);
            tag->LoadFromStream(stream, true);
            // This tag is made and freed inside the loading thread, so the thread has released
            // items of its own before it ends.
            TMP4Tag scratch;
            TMemoryStream again(file);
            scratch.LoadFromStream(again, true);
        });
    }
    // Joining first makes the filled slots visible to the threads that use them next.
    for (auto& t : loaders) t.join();
    std::thread freer([&] {
        // Empties slots 0, 2, 4 and 6; the other four are left to the main thread.
        for (std::size_t i = 0; i < tags.size(); i += 2) tags[i].reset();
    });
    freer.join();
    for (const auto& tag : tags) {
        if (!tag) continue;
        // Stops the test before index 39 is used on a shorter list.
        ASSERT_EQ(tag->Count(), 40);
        EXPECT_EQ(tag->Atoms[39]->GetText(), u"Comment 39");
    }
    tags.clear();
    // A load after all the freeing shows that the released memory can be used again.
    TMP4Tag after;
    TMemoryStream stream(file);
    ASSERT_EQ(after.LoadFromStream(stream, true), mp4Success);
    EXPECT_EQ(after.Atoms[0]->GetText(), u"Comment 0");
}
