// A picture taken from an ID3v2 frame keeps looking at the bytes the frame
// was read into: the cover and the frame must still behave as two copies
// (frames stored compressed, unsynchronised, encrypted or in version 2.2
// layout; changes, deletion, assignment and saving on either side).
#include "taglib/core/Tags.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

using namespace testsupport;

namespace {

using Bytes = std::vector<std::uint8_t>;

// JPEG-like bytes with the pairs that unsynchronisation changes (FF 00, FF E0).
Bytes Picture(std::size_t n) {
    Bytes p = {0xFF, 0xD8, 0xFF, 0xE0};
    while (p.size() < n) {
        const std::size_t i = p.size();
        p.push_back(i % 97 == 0 ? 0xFF : static_cast<std::uint8_t>(i * 7 % 251));
        if (i % 389 == 0) p.insert(p.end(), {0xFF, 0x00, 0xFF, 0xE3});
    }
    p.resize(n);
    return p;
}

Bytes U32BE(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }
Bytes SyncSafe(std::uint32_t v) {
    return {std::uint8_t(v >> 21 & 0x7F), std::uint8_t(v >> 14 & 0x7F), std::uint8_t(v >> 7 & 0x7F), std::uint8_t(v & 0x7F)};
}

Bytes Unsync(const Bytes& in) {
    Bytes out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        out.push_back(in[i]);
        if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] == 0x00 || in[i + 1] >= 0xE0)) out.push_back(0x00);
    }
    return out;
}

Bytes Compressed(const Bytes& in) {
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    Bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), 9), Z_OK);
    out.resize(n);
    return out;
}

Bytes APICPayload(const Bytes& picture) { return Concat({{0}, BytesOf("image/jpeg"), {0, 3}, BytesOf("Front"), {0}, picture}); }

// A version 2.3 or 2.4 frame (`extra`: the bytes between header and data).
Bytes Frame(const char* id, int version, std::uint16_t flags, const Bytes& extra, const Bytes& data) {
    const auto size = static_cast<std::uint32_t>(extra.size() + data.size());
    return Concat({BytesOf(id), version == 4 ? SyncSafe(size) : U32BE(size), {std::uint8_t(flags >> 8), std::uint8_t(flags)}, extra, data});
}

// A tag of the version with these frames and padding, in front of an MP3.
Bytes File(int version, std::uint8_t tagFlags, const Bytes& frames) {
    const Bytes body = Concat({frames, Bytes(64, 0)});
    return Concat({BytesOf("ID3"), {std::uint8_t(version), 0, tagFlags}, SyncSafe(static_cast<std::uint32_t>(body.size())),
                   body, ReadFileBytes(FixturePath("mp3/base.mp3"))});
}

Bytes TitleFrame(int version) { return Frame("TIT2", version, 0, {}, Concat({{0}, BytesOf("Title")})); }

Bytes CoverBytes(const TCoverArt& c) { return {c.Stream.View().begin(), c.Stream.View().end()}; }

// The picture bytes the ID3v2 frame at the index holds.
Bytes FramePicture(TTags& tags) {
    const int index = tags.ID3v2Tag.FrameExists(u"APIC");
    std::u16string mime, description;
    int type = 0;
    Bytes bytes;
    EXPECT_TRUE(tags.ID3v2Tag.GetCoverPictureInfo(index, mime, description, type, &bytes));
    return bytes;
}

struct TCase {
    const char* Name;
    Bytes File;
    bool Cover;  // a cover is expected
};

std::vector<TCase> Cases(const Bytes& picture) {
    const Bytes apic = APICPayload(picture);
    const Bytes v22Payload = Concat({{0}, BytesOf("JPG"), {3}, BytesOf("Front"), {0}, picture});
    const auto v22Size = static_cast<std::uint32_t>(v22Payload.size());
    const Bytes v22Frame = Concat({BytesOf("PIC"), {std::uint8_t(v22Size >> 16), std::uint8_t(v22Size >> 8), std::uint8_t(v22Size)}, v22Payload});
    return {
        {"plain 2.3", File(3, 0, Concat({TitleFrame(3), Frame("APIC", 3, 0, {}, apic)})), true},
        {"plain 2.4", File(4, 0, Concat({TitleFrame(4), Frame("APIC", 4, 0, {}, apic)})), true},
        {"compressed 2.3", File(3, 0, Frame("APIC", 3, 0x0080, U32BE(static_cast<std::uint32_t>(apic.size())), Compressed(apic))), true},
        {"compressed 2.4", File(4, 0, Frame("APIC", 4, 0x0009, SyncSafe(static_cast<std::uint32_t>(apic.size())), Compressed(apic))), true},
        {"frame unsynchronised 2.4", File(4, 0, Concat({TitleFrame(4), Frame("APIC", 4, 0x0002, {}, Unsync(apic))})), true},
        {"tag unsynchronised 2.3", File(3, 0x80, Unsync(Concat({TitleFrame(3), Frame("APIC", 3, 0, {}, apic)}))), true},
        {"version 2.2", File(2, 0, v22Frame), true},
        {"encrypted 2.3", File(3, 0, Frame("APIC", 3, 0x0040, {0x80}, apic)), false},
    };
}

}  // namespace

TEST(SharedPictures, EveryStoredFormGivesTheSameCoverFromFileAndMemory) {
    const Bytes picture = Picture(5000);
    for (const TCase& c : Cases(picture)) {
        SCOPED_TRACE(c.Name);
        TempCopy file("cover.mp3", c.File);
        TTags fromFile;
        ASSERT_EQ(fromFile.LoadFromFile(file.Path()), 0);
        TTags fromMemory;
        ASSERT_EQ(fromMemory.LoadFromMemory(c.File.data(), static_cast<std::int64_t>(c.File.size())), 0);
        for (TTags* tags : {&fromFile, &fromMemory}) {
            if (!c.Cover) {
                EXPECT_EQ(tags->CoverArtCount(), 0);
                // The frame keeps its stored bytes for a save.
                const int index = tags->ID3v2Tag.FrameExists(u"APIC");
                ASSERT_GE(index, 0);
                EXPECT_EQ(tags->ID3v2Tag.Frame(index)->Payload().size(), APICPayload(picture).size());
                continue;
            }
            ASSERT_EQ(tags->CoverArtCount(), 1);
            TCoverArt& cover = *tags->CoverArts[0];
            EXPECT_EQ(CoverBytes(cover), picture);
            EXPECT_EQ(cover.Stream.Position(), 0);
            EXPECT_EQ(cover.MIMEType, u"image/jpeg");
            EXPECT_EQ(cover.Description, u"Front");
            EXPECT_EQ(cover.CoverType, 3u);
            EXPECT_EQ(cover.PictureFormat, tpfJPEG);
            EXPECT_EQ(cover.Stream.Bytes(), picture);
            EXPECT_EQ(FramePicture(*tags), picture);
        }
    }
}

TEST(SharedPictures, CoverAndFrameChangeApart) {
    const Bytes picture = Picture(3000);
    const Bytes original = File(3, 0, Concat({TitleFrame(3), Frame("APIC", 3, 0, {}, APICPayload(picture))}));
    TempCopy file("cover.mp3", original);

    // Writing into the cover leaves the frame's bytes.
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
    TCoverArt& cover = *tags.CoverArts[0];
    cover.Stream.SetPosition(10);
    cover.Stream.WriteU32BE(0x01020304);
    EXPECT_EQ(FramePicture(tags), picture);
    EXPECT_EQ(cover.Stream.View()[10], 1);

    // Replacing the frame's data leaves the cover's bytes.
    TTags other;
    ASSERT_EQ(other.LoadFromFile(file.Path()), 0);
    TID3v2Frame& frame = *other.ID3v2Tag.Frame(other.ID3v2Tag.FrameExists(u"APIC"));
    frame.SetPayload(Bytes{1, 2, 3});
    EXPECT_EQ(CoverBytes(*other.CoverArts[0]), picture);
    other.ID3v2Tag.DeleteAllFrames();
    EXPECT_EQ(CoverBytes(*other.CoverArts[0]), picture);

    // A copy of the frame list shares the data and keeps it when the source changes.
    TTags third;
    ASSERT_EQ(third.LoadFromFile(file.Path()), 0);
    TID3v2Tag copy;
    copy.AssignFrames(third.ID3v2Tag);
    third.ID3v2Tag.Frame(third.ID3v2Tag.FrameExists(u"APIC"))->ClearPayload();
    std::u16string mime, description;
    int type = 0;
    Bytes fromCopy;
    ASSERT_TRUE(copy.GetCoverPictureInfo(copy.FrameExists(u"APIC"), mime, description, type, &fromCopy));
    EXPECT_EQ(fromCopy, picture);
    EXPECT_EQ(CoverBytes(*third.CoverArts[0]), picture);
}

TEST(SharedPictures, AssignAndDeleteKeepEachSidesBytes) {
    const Bytes picture = Picture(4000);
    TempCopy file("cover.mp3", File(3, 0, Frame("APIC", 3, 0, {}, APICPayload(picture))));
    auto source = std::make_unique<TTags>();
    ASSERT_EQ(source->LoadFromFile(file.Path()), 0);
    TTags copy;
    ASSERT_TRUE(copy.Assign(*source));
    ASSERT_EQ(copy.CoverArtCount(), 1);
    EXPECT_EQ(CoverBytes(*copy.CoverArts[0]), picture);

    // Changing the copy's picture: the source's picture and frame stay.
    copy.CoverArts[0]->Stream.SetSize(10);
    EXPECT_EQ(CoverBytes(*source->CoverArts[0]), picture);
    EXPECT_EQ(FramePicture(*source), picture);
    EXPECT_EQ(FramePicture(copy), picture);

    // Deleting and freeing the source's pictures and frames: the copy's stay.
    TCoverArt single(nullptr);
    single.Assign(source->CoverArts[0].get());
    ASSERT_TRUE(source->DeleteCoverArt(0));
    source.reset();
    EXPECT_EQ(CoverBytes(single), picture);
    EXPECT_EQ(FramePicture(copy), picture);
    EXPECT_EQ(copy.CoverArts[0]->Stream.Size(), 10);
}

TEST(SharedPictures, SavesWriteWhatCopiedPicturesWrite) {
    const Bytes picture = Picture(6000);
    const Bytes original = File(3, 0, Concat({TitleFrame(3), Frame("APIC", 3, 0, {}, APICPayload(picture))}));

    // The same file from a cover that shares the frame's bytes and from one
    // with bytes of its own (Bytes() gives it a copy).
    TempCopy shared("shared.mp3", original);
    TempCopy copied("copied.mp3", original);
    for (const TempCopy* f : {&shared, &copied}) {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(f->Path()), 0);
        if (f == &copied) {
            ASSERT_EQ(tags.CoverArts[0]->Stream.Bytes().size(), picture.size());
            ASSERT_FALSE(tags.CoverArts[0]->Stream.SharesBuffer());
        } else {
            ASSERT_TRUE(tags.CoverArts[0]->Stream.SharesBuffer());
        }
        tags.SetText(u"TITLE", u"Another title");
        ASSERT_EQ(tags.SaveToFile(f->Path(), ttID3v2), 0);
    }
    EXPECT_EQ(ReadFileBytes(shared.Path()), ReadFileBytes(copied.Path()));
    TTags back;
    ASSERT_EQ(back.LoadFromFile(shared.Path()), 0);
    EXPECT_EQ(back.GetText(u"TITLE"), u"Another title");
    ASSERT_EQ(back.CoverArtCount(), 1);
    EXPECT_EQ(CoverBytes(*back.CoverArts[0]), picture);

    // Pictures no longer parsed and none held: the frames are written back
    // from their own bytes, unchanged.
    TempCopy kept("kept.mp3", original);
    {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(kept.Path()), 0);
        tags.DeleteAllCoverArts();
        tags.ParseCoverArts = false;
        tags.SetText(u"TITLE", u"Kept picture");
        ASSERT_EQ(tags.SaveToFile(kept.Path(), ttID3v2), 0);
    }
    TTags keptBack;
    ASSERT_EQ(keptBack.LoadFromFile(kept.Path()), 0);
    EXPECT_EQ(keptBack.GetText(u"TITLE"), u"Kept picture");
    ASSERT_EQ(keptBack.CoverArtCount(), 1);
    EXPECT_EQ(CoverBytes(*keptBack.CoverArts[0]), picture);
}
