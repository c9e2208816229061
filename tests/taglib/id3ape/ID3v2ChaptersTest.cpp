// Chapter (CHAP) and table-of-contents (CTOC) frames.
#include "ID3v2TestBytes.h"
#include "platform/rtl/Text.h"
#include "taglib/id3ape/ID3v2.h"

#include <gtest/gtest.h>

using namespace id3test;

namespace {

Bytes PayloadOf(const TID3v2Frame& f) { return Bytes(f.Payload().begin(), f.Payload().end()); }

// The stream is gone when this returns, so whatever the tests check or save afterwards has to come
// from the tag's own data.
int LoadBytes(TID3v2Tag& tag, const Bytes& bytes) {
    TMemoryStream s(bytes);
    return tag.LoadFromStream(s, true);
}

Bytes ChapData(std::string_view id, std::uint32_t start, std::uint32_t end, const Bytes& subFrames) {
    return Cat({B(id), {0}, BE32(start), BE32(end), BE32(0xFFFFFFFF), BE32(0xFFFFFFFF), subFrames});
}

}  // namespace

// Runs the same chapter through 2.3 and 2.4: the fields are read, the payload is built again from
// them, and the tag is saved. Both the payload and the file must come out as they went in.
TEST(ID3v2Chapters, ChapRoundTripsByteForByte) {
    for (int version : {3, 4}) {
        const Bytes sub = version == 3 ? Frame23("TIT2", Text("Intro")) : Frame24("TIT2", Text("Intro"));
        const Bytes data = ChapData("ch1", 0, 5000, sub);
        const Bytes bytes = version == 3 ? Tag(3, 0, Frame23("CHAP", data)) : Tag(4, 0, Frame24("CHAP", data));
        TID3v2Tag tag;
        ASSERT_EQ(LoadBytes(tag, bytes), id3v2Success);
        auto* chap = dynamic_cast<TID3v2FrameCHAP*>(tag.Frames[0].get());
        ASSERT_NE(chap, nullptr);
        EXPECT_TRUE(chap->Parsed());
        EXPECT_EQ(chap->ElementID, u"ch1");
        EXPECT_EQ(chap->StartTime, 0u);
        EXPECT_EQ(chap->EndTime, 5000u);
        EXPECT_EQ(chap->StartOffset, 0xFFFFFFFFu);
        EXPECT_EQ(chap->EndOffset, 0xFFFFFFFFu);
        ASSERT_EQ(chap->SubFrames->FrameCount(), 1);
        EXPECT_EQ(PayloadOf(*chap->SubFrames->Frames[0]), Text("Intro"));
        // Parsing reads the frame's own stream, and must rewind it, since later readers expect to
        // start at the first byte.
        EXPECT_EQ(chap->Stream.Position(), 0);

        // SetData encodes the fields and the sub-frames into the payload again. Comparing with the
        // input shows that parsing lost nothing, including the offsets of all ones.
        ASSERT_TRUE(chap->SetData());
        EXPECT_EQ(PayloadOf(*chap), data);
        // The input was built without padding, so the save must not add some, or the byte
        // comparison below would fail on length.
        tag.PaddingToWrite = 0;
        TMemoryStream out;
        ASSERT_EQ(tag.SaveToStream(out), id3v2Success);
        EXPECT_EQ(out.Bytes(), bytes) << version;
    }
}

TEST(ID3v2Chapters, CtocFieldsFlagsAndChildren) {
    // After the element id and its zero come the flags (0x03) and the number of children (3), then
    // that many zero-terminated ids. What is left belongs to the sub-frames, so a wrong count
    // would shift where they begin.
    const Bytes data = Cat({B("toc"), {0, 0x03, 3}, B("ch1"), {0}, B("ch2"), {0}, B("ch3"), {0}, Frame23("TIT2", Text("T"))});
    TID3v2Tag tag;
    ASSERT_EQ(LoadBytes(tag, Tag(3, 0, Frame23("CTOC", data))), id3v2Success);
    auto* ctoc = dynamic_cast<TID3v2FrameCTOC*>(tag.Frames[0].get());
    ASSERT_NE(ctoc, nullptr);
    EXPECT_EQ(ctoc->ElementID, u"toc");
    EXPECT_TRUE(ctoc->TopLevelBit());
    EXPECT_TRUE(ctoc->OrderedBit());
    EXPECT_EQ(ctoc->ChildElementIDs, (std::vector<std::u16string>{u"ch1", u"ch2", u"ch3"}));
    EXPECT_EQ(ctoc->SubFrames->FrameCount(), 1);
    ASSERT_TRUE(ctoc->SetData());
    EXPECT_EQ(PayloadOf(*ctoc), data);

    // The first argument sets bit 0x02 (top level) and the second bit 0x01 (ordered). Both bits
    // were set by the loaded data, so these calls also show that a false argument clears its bit.
    ctoc->SetFlagBits(false, true);
    EXPECT_EQ(ctoc->CTOCFlags, 0x01);
    ctoc->SetFlagBits(true, false);
    EXPECT_EQ(ctoc->CTOCFlags, 0x02);

    // Adding an id that is already in the list is allowed and gives a duplicate. Deleting takes
    // out both copies, so the next delete finds nothing, and ids compare with case, so CH1 does
    // not match ch1.
    ASSERT_TRUE(ctoc->AddChapter(u"ch2"));
    EXPECT_TRUE(ctoc->DeleteChapter(u"ch2"));
    EXPECT_EQ(ctoc->ChildElementIDs, (std::vector<std::u16string>{u"ch1", u"ch3"}));
    EXPECT_FALSE(ctoc->DeleteChapter(u"ch2"));
    EXPECT_FALSE(ctoc->DeleteChapter(u"CH1"));
}

// The child count is stored in one byte, so 255 is the largest list that can be written. Here c0
// to c254 fill it exactly.
TEST(ID3v2Chapters, CtocTakesAtMost255Children) {
    TID3v2Tag tag;
    auto* ctoc = static_cast<TID3v2FrameCTOC*>(tag.AddFrameEx(u"CTOC"));
    ctoc->ElementID = u"toc";
    for (int i = 0; i < 255; ++i) ASSERT_TRUE(ctoc->AddChapter(u"c" + IntToStr(i)));
    EXPECT_FALSE(ctoc->AddChapter(u"one too many"));
    EXPECT_EQ(ctoc->ChildElementIDs.size(), 255u);
    ASSERT_TRUE(ctoc->SetData());
    // The count stands at index 5: three letters of the id, its zero and the flags byte come
    // before it.
    EXPECT_EQ(ctoc->Payload()[5], 255);

    // A list grown past the limit by hand is refused, not cut short.
    const Bytes before = PayloadOf(*ctoc);
    ctoc->ChildElementIDs.push_back(u"extra");
    EXPECT_FALSE(ctoc->SetData());
    EXPECT_EQ(PayloadOf(*ctoc), before);
    TMemoryStream out;
    // The save has to notice the frame that can't be encoded before it writes anything, so the
    // caller's stream stays empty.
    EXPECT_EQ(tag.SaveToStream(out), id3v2TooLarge);
    EXPECT_EQ(out.Size(), 0);
}

TEST(ID3v2Chapters, EmptySubFramesAndShortData) {
    TID3v2Tag tag;
    auto* chap = static_cast<TID3v2FrameCHAP*>(tag.AddFrameEx(u"CHAP"));
    chap->ElementID = u"c";
    chap->SubFrames->AddFrame(u"TIT2");  // no data: left out
    chap->SubFrames->AddFrameEx(u"TPE1")->SetPayload(Text("x"));
    ASSERT_TRUE(chap->SetData());
    EXPECT_EQ(PayloadOf(*chap), Cat({B("c"), {0}, BE32(0), BE32(0), BE32(0), BE32(0), Frame23("TPE1", Text("x"))}));

    // No sub-frames: the data ends after the four values.
    chap->SetPayload(ChapData("c2", 1, 2, {}));
    // The sub-frame list still held frames from the first part, so a count of 0 also shows that
    // new data does not add to an old list.
    ASSERT_TRUE(chap->Parse());
    EXPECT_EQ(chap->SubFrames->FrameCount(), 0);
    EXPECT_EQ(chap->EndTime, 2u);

    // Data too short for the values: kept as it is when written.
    const Bytes shortData = Cat({B("c3"), {0, 0, 0}});
    chap->SetPayload(shortData);
    EXPECT_FALSE(chap->Parse());
    EXPECT_FALSE(chap->Parsed());
    // With the payload unparsed, SetData succeeds by leaving it alone. Encoding the fields instead
    // would replace data that could not be read: after the id only two bytes are left here, and
    // the four values need 16.
    ASSERT_TRUE(chap->SetData());
    EXPECT_EQ(PayloadOf(*chap), shortData);
}

TEST(ID3v2Chapters, DamagedSubFramesKeepTheChapterAsRead) {
    Bytes badSub = Frame23("TIT2", Text("Intro"));
    badSub[7] = 0x70;  // sub-frame size beyond the chapter
    const Bytes data = ChapData("ch1", 0, 10, Cat({Frame23("TPE1", Text("a")), badSub}));
    // A sound frame follows the chapter, so the test also shows that damage inside the chapter
    // neither ends the tag's frame list nor fails the load.
    const Bytes bytes = Tag(3, 0, Cat({Frame23("CHAP", data), Frame23("TALB", Text("after"))}));
    TID3v2Tag tag;
    ASSERT_EQ(LoadBytes(tag, bytes), id3v2Success);
    ASSERT_EQ(tag.FrameCount(), 2);
    auto* chap = dynamic_cast<TID3v2FrameCHAP*>(tag.Frames[0].get());
    ASSERT_NE(chap, nullptr);
    EXPECT_FALSE(chap->Parsed());
    // The first sub-frame is sound but is dropped with the damaged one. A half-filled list could
    // otherwise be taken for the chapter's full content and written back without the rest.
    EXPECT_EQ(chap->SubFrames->FrameCount(), 0);
    tag.SetAllFrameDataStreams();
    EXPECT_EQ(PayloadOf(*chap), data);
    tag.PaddingToWrite = 0;
    TMemoryStream out;
    ASSERT_EQ(tag.SaveToStream(out), id3v2Success);
    EXPECT_EQ(out.Bytes(), bytes);
}

TEST(ID3v2Chapters, NestingDeeperThanTheLimitIsKeptRaw) {
    // CHAP frames nested inside each other, deeper than the codec parses.
    const int depth = TID3v2Frames::kMaxChapterDepth + 3;
    Bytes inner = Frame24("TIT2", Text("deep"));
    // Each pass wraps what was built so far, so the TIT2 ends up innermost and the chapter made
    // last is the one the tag holds.
    for (int i = 0; i < depth; ++i) inner = Frame24("CHAP", ChapData("c" + std::to_string(i), 0, 1, inner));
    const Bytes bytes = Tag(4, 0, inner);
    TID3v2Tag tag;
    ASSERT_EQ(LoadBytes(tag, bytes), id3v2Success);
    TID3v2Frames* list = &tag;
    int parsedLevels = 0;
    // Goes down through the single frame of each list and stops at the first chapter that was left
    // unparsed. Its payload must still hold the deeper levels, or the save below could not give
    // back the same bytes.
    while (list->FrameCount() == 1) {
        auto* chap = dynamic_cast<TID3v2FrameCHAP*>(list->Frames[0].get());
        if (!chap || !chap->Parsed()) break;
        ++parsedLevels;
        list = chap->SubFrames.get();
    }
    EXPECT_EQ(parsedLevels, TID3v2Frames::kMaxChapterDepth);
    tag.PaddingToWrite = 0;
    TMemoryStream out;
    ASSERT_EQ(tag.SaveToStream(out), id3v2Success);
    EXPECT_EQ(out.Bytes(), bytes);
}

TEST(ID3v2Chapters, SubFramesFollowTheVersionWritten) {
    // A 2.3 tag saved as 2.4: the chapter's sub-frame gets a syncsafe size.
    const Bytes title = Cat({{0}, Bytes(200, 'x')});
    // The title's payload is 201 bytes, which makes the two size forms differ: 00 00 00 C9 in 2.3
    // and 00 00 01 49 as a syncsafe number. A sub-frame header copied unchanged would therefore
    // show in the result.
    const Bytes v3 = Tag(3, 0, Frame23("CHAP", ChapData("ch1", 0, 9, Frame23("TIT2", title))));
    TID3v2Tag tag;
    ASSERT_EQ(LoadBytes(tag, v3), id3v2Success);
    tag.SetAllFrameDataStreams();  // as the container does before saving
    tag.WriteVersion = sfid3v24;
    tag.PaddingToWrite = 0;
    TMemoryStream out;
    ASSERT_EQ(tag.SaveToStream(out), id3v2Success);
    const Bytes v4 = Tag(4, 0, Frame24("CHAP", ChapData("ch1", 0, 9, Frame24("TIT2", title))));
    EXPECT_EQ(out.Bytes(), v4);

    // And back to 2.3, with UTF-8 titles turned into UTF-16.
    TID3v2Tag again;
    const Bytes utf8 = Tag(4, 0, Frame24("CHAP", ChapData("ch1", 0, 9, Frame24("TIT2", Cat({{3}, B("\xC3\xA9")})))));
    ASSERT_EQ(LoadBytes(again, utf8), id3v2Success);
    // SetAllFrameDataStreams is not called this time, so the save itself has to encode the
    // sub-frames for the other version. The UTF-8 bytes C3 A9 become encoding 1, the mark FF FE
    // and E9 00.
    again.WriteVersion = sfid3v23;
    again.PaddingToWrite = 0;
    TMemoryStream out3;
    ASSERT_EQ(again.SaveToStream(out3), id3v2Success);
    EXPECT_EQ(out3.Bytes(), Tag(3, 0, Frame23("CHAP", ChapData("ch1", 0, 9, Frame23("TIT2", B({1, 0xFF, 0xFE, 0xE9, 0}))))));
}

TEST(ID3v2Chapters, CompressedChapterIsParsedOnceInflated) {
    // Built by hand: a 2.4 CHAP whose data is compressed.
    TID3v2Tag source;
    auto* chap = static_cast<TID3v2FrameCHAP*>(source.AddFrameEx(u"CHAP"));
    chap->ElementID = u"z";
    chap->SubFrames->AddFrameEx(u"TIT2")->SetPayload(Text("zipped"));
    // The version is set before SetData because the sub-frames are encoded at that point, in the
    // form of the tag's version. The plain payload is then copied before Compress replaces it,
    // since its length is needed for the data length field.
    source.MajorVersion = 4;
    ASSERT_TRUE(chap->SetData());
    const Bytes plain = PayloadOf(*chap);
    ASSERT_TRUE(chap->Compress());
    Bytes compressed = PayloadOf(*chap);
    // Flags 0x0009 mark a 2.4 frame as compressed and as having a data length indicator, which
    // holds the size before compression.
    const Bytes bytes = Tag(4, 0, Frame24("CHAP", compressed, 0x0009, SyncSafe(static_cast<std::uint32_t>(plain.size()))));

    TID3v2Tag tag;
    ASSERT_EQ(LoadBytes(tag, bytes), id3v2Success);
    auto* loaded = dynamic_cast<TID3v2FrameCHAP*>(tag.Frames[0].get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_FALSE(loaded->Parsed());
    // While the data is still compressed there are no parsed fields, so this call must leave the
    // payload as it is instead of writing an empty chapter over it.
    tag.SetAllFrameDataStreams();
    EXPECT_EQ(PayloadOf(*loaded), compressed);
    ASSERT_TRUE(tag.DeCompressAllFrames());
    EXPECT_TRUE(loaded->Parsed());
    EXPECT_EQ(loaded->ElementID, u"z");
    ASSERT_EQ(loaded->SubFrames->FrameCount(), 1);
    EXPECT_EQ(PayloadOf(*loaded->SubFrames->Frames[0]), Text("zipped"));
}

TEST(ID3v2Chapters, PicturesInsideChaptersAreKeptWhenCoverArtsAreSkipped) {
    const Bytes data = ChapData("ch1", 0, 10, Frame23("APIC", Cat({{0}, B("image/png"), {0, 3, 0}, Bytes(40, 9)})));
    const Bytes bytes = Tag(3, 0, Frame23("CHAP", data));
    TID3v2Tag tag;
    tag.ParseCoverArts = false;
    ASSERT_EQ(LoadBytes(tag, bytes), id3v2Success);
    auto* chap = dynamic_cast<TID3v2FrameCHAP*>(tag.Frames[0].get());
    ASSERT_NE(chap, nullptr);
    ASSERT_EQ(chap->SubFrames->FrameCount(), 1);
    // A chapter is encoded again from its sub-frames, so a picture skipped in there would be lost
    // on the next save. ParseCoverArts therefore applies to the tag's own pictures and not to
    // these.
    EXPECT_FALSE(chap->SubFrames->Frames[0]->DataSkipped());
    tag.SetAllFrameDataStreams();
    EXPECT_EQ(PayloadOf(*chap), data);
}
