// A tag whose pictures are parsed is read in one read and its frames taken
// from memory; with pictures left unread its frames are read one by one from
// the stream. Both must give the same frames, errors and saves.
#include "ID3v2TestBytes.h"
#include "platform/rtl/Text.h"
#include "support/TestSupport.h"
#include "taglib/core/Tags.h"
#include "taglib/id3ape/ID3v2.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace id3test;
using testsupport::Zlib;
using testsupport::TempCopy;

namespace {

// MPEG audio, whose first frame is looked for behind the tag.
const Bytes kAudio = testsupport::ReadFileBytes(testsupport::FixturePath("mp3/base.mp3"));

// Picture data with 0xFF bytes, so that unsynchronisation changes it.
Bytes Picture(std::size_t size) {
    // Layout of an APIC payload: encoding 0, the MIME type and its zero, picture type 3, an empty
    // description, then the picture data from FF D8 on. These parts already take 18 bytes, so a
    // smaller `size` still returns 18; otherwise the whole payload, not just the picture data, is
    // `size` bytes long.
    Bytes p = Cat({{0}, B("image/jpeg"), {0, 3, 0, 0xFF, 0xD8, 0xFF, 0xE0}});
    while (p.size() < size) p.push_back(static_cast<std::uint8_t>(p.size() % 3 == 0 ? 0xFF : p.size() * 11));
    return p;
}

// A 2.4 frame whose size is written as a plain 32-bit number.
Bytes Frame24Plain(std::string_view id, const Bytes& data) {
    // Some writers store 2.4 sizes this way instead of syncsafe. Up to 127 bytes both forms have
    // the same four bytes, so a caller that wants the two readings to differ must pass at least
    // 128 bytes of data.
    return Cat({B(id), BE32(static_cast<std::uint32_t>(data.size())), {0, 0}, data});
}

// A CHAP payload: the element id with its zero, start 0, end 5000, two offsets of all ones, which
// ID3v2 defines as not used, and then the sub-frames with their own headers. The sub-frames must
// already be built for the version of the tag they go into.
Bytes ChapData(std::string_view id, const Bytes& subFrames) {
    return Cat({B(id), {0}, BE32(0), BE32(5000), BE32(0xFFFFFFFF), BE32(0xFFFFFFFF), subFrames});
}

// The frames as read; the data of top-level pictures only when `pictures`.
void DescribeFrames(std::ostringstream& d, const TID3v2Frames& list, bool topLevel, bool pictures) {
    for (const auto& fp : list.Frames) {
        const TID3v2Frame& f = *fp;
        // The header fields are written for a skipped picture too, so a load without pictures
        // still has to report the same size, flags, group and encryption values as one that read
        // the data.
        d << U8(FrameIDToString(f.ID)) << ' ' << f.Size << ' ' << f.Flags << ' ' << f.TagAlterPreservation
          << f.FileAlterPreservation << f.ReadOnly << f.Compressed << f.Encrypted << f.GroupingIdentity
          << f.Unsynchronised << f.DataLengthIndicator << f.WasUnsynchronised() << ' ' << int(f.GroupIdentifier) << ' '
          << int(f.EncryptionMethod) << ' ' << f.DataLengthIndicatorValue;
        // Pictures inside a chapter don't count here: they are read even when cover arts are not
        // wanted, so their data can be compared in both modes. That is also why the recursion
        // below passes topLevel as false and pictures as true.
        const bool picture = topLevel && std::memcmp(f.ID.data(), "APIC", 4) == 0;
        if (pictures || !picture) {
            // The data goes in as length and checksum, which keeps a failure message readable for
            // payloads of thousands of bytes while a changed byte still shows up.
            const auto data = f.Payload();
            d << " data " << data.size() << '/' << ID3v2CRC32(data) << " skipped " << f.DataSkipped();
        }
        // Chapter and table-of-contents frames carry a list of their own. Its frames are described
        // in the same way between braces, so a difference in nesting or in the parsed state
        // changes the text as well.
        if (const auto* sub = dynamic_cast<const TID3v2FrameWithSubFrames*>(&f)) {
            d << " parsed " << sub->Parsed() << " {\n";
            DescribeFrames(d, *sub->SubFrames, false, true);
            d << '}';
        }
        d << '\n';
    }
}

// Puts the load result and the tag's state into one text, so that a single string comparison
// covers them and a failure prints both sides. With `pictures` false, whatever depends on the
// picture data having been read is left out.
std::string Describe(int result, const TID3v2Tag& t, bool pictures) {
    std::ostringstream d;
    d << result << ' ' << t.Loaded << ' ' << int(t.MajorVersion) << ' ' << int(t.MinorVersion) << ' ' << int(t.Flags)
      << ' ' << t.Unsynchronised << t.WasUnsynchronised() << t.ExtendedHeader << ' ' << t.Size << ' ' << t.Error()
      << ' ' << t.SourceFileType() << ' ' << t.PlayTime() << ' ' << t.BitRate() << ' ' << t.MPEGInfo.Position << '|'
      << t.ExtendedHeader3->Size << ' ' << t.ExtendedHeader3->Flags << ' ' << t.ExtendedHeader3->Data.size() << '|'
      << t.ExtendedHeader4->Size << ' ' << int(t.ExtendedHeader4->Flags) << ' '
      << t.ExtendedHeader4->ExtendedFlagsData.size() << '\n';
    // A load that left pictures unread may report being partly read where the full load does not,
    // so this value is compared only between loads that both read the pictures.
    if (pictures) d << "partly read " << t.PartlyRead() << '\n';
    DescribeFrames(d, t, true, pictures);
    return d.str();
}

enum class TVia { Memory, Buffered, LoadFile };

// ParseCoverArts has to be set before loading, because it decides during the read whether picture
// data is taken or skipped. The result code is returned as it is; for the damaged cases the
// callers compare it instead of expecting success.
int Load(TID3v2Tag& tag, const Bytes& bytes, TVia via, bool covers) {
    tag.ParseCoverArts = covers;
    if (via == TVia::LoadFile) {
        // The temporary file is declared before the stream, so the stream is destroyed first and
        // is no longer open on the file when the copy goes away.
        TempCopy file("tag.mp3", bytes);
        TLoadFileStream stream(file.Path());
        return tag.LoadFromOpenFile(stream, file.Path(), true);
    }
    TMemoryStream stream(bytes);
    return tag.LoadFromStream(stream, via == TVia::Buffered);
}

struct TCase {
    const char* Name;
    Bytes File;
};

std::vector<TCase> Cases() {
    const Bytes texts3 = Cat({Frame23("TIT2", Text("Title")), Frame23("TPE1", Text("Artist"))});
    const Bytes texts4 = Cat({Frame24("TIT2", Cat({{3}, B("Title")})), Frame24("TPE1", Cat({{3}, B("Artist")}))});
    const Bytes apic3 = Frame23("APIC", Picture(3000));
    const Bytes apic4 = Frame24("APIC", Picture(3000));

    // Bytes 4 to 7 of a 2.3 frame header are its big-endian size. Setting byte 6 to 0x40 brings
    // the size to at least 0x4000, which is 16384 bytes, while the few bytes of text behind the
    // header stay as they were.
    Bytes overLong = Frame23("TALB", Text("Album"));
    overLong[6] = 0x40;  // far more than the tag holds
    // The header of this tag counts the frames and 4000 bytes of padding. The case below keeps the
    // file only up to 12 bytes into the TALB frame, that is its 10-byte header and two bytes of
    // data, so both the tag and its last frame run past the end of the file.
    const Bytes cutShort = Tag(3, 0, Cat({texts3, apic3, Frame23("TALB", Text("Album"))}), 4000);

    // 200 = 00 00 00 C8: the syncsafe reading (72) lies inside the data.
    const Bytes plainAfter = Cat({Frame24Plain("TIT2", Cat({{0}, Bytes(199, 'x')})), Frame24("TPE1", Text("B"))});
    // 128 = 00 00 00 80: the syncsafe reading is 0.
    const Bytes plainBefore = Cat({Frame24Plain("TIT2", Cat({{3}, Bytes(127, 'y')})), Frame24("TPE1", Text("B"))});
    // 5000 = 00 00 13 88, a picture read whole before the plain size is taken.
    const Bytes plainPicture = Cat({texts4, Frame24Plain("APIC", Picture(5000)), Frame24("TALB", Text("C"))});

    // Unsynchronisation puts a zero after an FF that is followed by 00 or by a byte from E0 up.
    // Both FF bytes here qualify: FF 00 becomes FF 00 00 and FF E0 becomes FF 00 E0, so the 7
    // bytes grow to 9.
    const Bytes unsyncData = Cat({{0}, B("A"), {0xFF, 0x00, 0xFF, 0xE0}, B("B")});
    const Bytes text300 = Cat({{0}, Bytes(300, 'z')});

    // Tag flag 0x80 marks unsynchronisation and 0x40 an extended header. A 2.3 extended header
    // leaves its size field out of the count: 2 flag bytes, 4 of padding size and 4 of CRC make
    // 10. In 2.4 the size field is counted: 4 + 2 + 6 make 12. Frame flags 0x0045 announce
    // grouping, encryption and a data length, so 9, 1 and a syncsafe 2 stand in front of the text.
    return {
        {"2.3 texts and picture ending at the tag's end", Cat({Tag(3, 0, Cat({texts3, apic3})), kAudio})},
        {"2.3 last frame ending at the file's end", Tag(3, 0, Cat({apic3, texts3}))},
        {"2.4 with padding", Cat({Tag(4, 0, Cat({texts4, apic4}), 700), kAudio})},
        {"2.2 with a picture", Cat({Tag(2, 0, Cat({Frame22("TT2", Text("T")), Frame22("PIC", Cat({{0}, B("JPG"), {3, 0}, Picture(900)})),
                                                  Frame22("TP1", Text("A"))})),
                                    kAudio})},
        {"size claims more than the file holds", Bytes(cutShort.begin(), cutShort.begin() + 10 + static_cast<std::ptrdiff_t>(texts3.size() + apic3.size()) + 12)},
        {"frame header cut by the tag's end", Tag(3, 0, Cat({texts3, B("TALB"), {0, 0}}))},
        {"over-long frame", Cat({Tag(3, 0, Cat({texts3, overLong, apic3})), kAudio})},
        {"extra header bytes beyond the frame", Tag(3, 0, Cat({texts3, Frame23("TPE2", {}, 0x0080, B({1, 2})), texts3}))},
        {"garbage after the frames", Cat({Tag(3, 0, Cat({texts3, Frame23("TXXX", {}), B("garbage!")})), kAudio})},
        {"unsynchronised 2.3 tag", Cat({Tag(3, 0x80, ApplyUnsynchronisationToBytes(Cat({texts3, Frame23("TALB", unsyncData), apic3}))), kAudio})},
        {"2.3 frames unsynchronised one by one", Tag(3, 0x80, Cat({Frame23("TIT2", ApplyUnsynchronisationToBytes(unsyncData)),
                                                                  Frame23("APIC", ApplyUnsynchronisationToBytes(Picture(400)))}))},
        {"2.4 unsynchronised frame with a data length", Tag(4, 0, Cat({texts4, Frame24("TALB", ApplyUnsynchronisationToBytes(unsyncData), 0x0003, SyncSafe(static_cast<std::uint32_t>(unsyncData.size())))}))},
        {"2.4 tag-wide unsynchronisation", Tag(4, 0x80, Cat({Frame24("TIT2", ApplyUnsynchronisationToBytes(unsyncData), 0x0002), Frame24("APIC", ApplyUnsynchronisationToBytes(Picture(500)), 0x0002)}))},
        {"2.4 plain size checked after the data", Tag(4, 0, plainAfter, 30)},
        {"2.4 plain size checked before the data", Cat({Tag(4, 0, plainBefore), kAudio})},
        {"2.4 plain size of a picture", Cat({Tag(4, 0, plainPicture, 100), kAudio})},
        {"compressed frames", Tag(3, 0, Cat({Frame23("TIT2", Zlib(text300), 0x00A0, Cat({BE32(300), {7}})), apic3,
                                             Frame23("TPE1", Zlib(text300), 0x0080, BE32(300))}))},
        {"2.4 grouping, encryption and data length", Tag(4, 0, Cat({Frame24("TIT2", Text("T"), 0x0045, Cat({{9}, {1}, SyncSafe(2)})), texts4}))},
        {"2.3 chapter with sub-frames and a picture", Cat({Tag(3, 0, Cat({texts3, Frame23("CHAP", ChapData("ch1", Cat({Frame23("TIT2", Text("Intro")), apic3}))),
                                                                          Frame23("CTOC", Cat({B("toc"), {0, 0x03, 1}, B("ch1"), {0}, Frame23("TIT2", Text("T"))}))}),
                                                           50),
                                                       kAudio})},
        {"2.4 chapter with sub-frames", Tag(4, 0, Cat({Frame24("CHAP", ChapData("c", Cat({Frame24("TIT2", Text("I")), Frame24("TPE1", Text("P"))}))), apic4}))},
        {"chapter with a damaged sub-frame", Tag(3, 0, Frame23("CHAP", ChapData("c", Cat({Frame23("TIT2", Text("I")), overLong}))))},
        {"2.3 extended header", Tag(3, 0x40, Cat({BE32(10), {0x80, 0}, BE32(0), BE32(0x12345678), texts3, apic3}))},
        {"2.4 extended header", Tag(4, 0x40, Cat({SyncSafe(12), {1, 0x20}, {1, 2, 3, 4, 5, 6}, texts4}))},
        {"2.3 extended header beyond the tag", Tag(3, 0x40, Cat({BE32(0x7FFFFFF0), {0, 0}, BE32(0), texts3}))},
        {"2.3 extended header flag without one", Tag(3, 0x40, Cat({texts3, apic3}))},
    };
}

}  // namespace

// Loads each case with and without its pictures over three routes to the bytes. Equal results are
// what counts, not success: several files are damaged, and there both ways must stop at the same
// frame with the same error.
TEST(ID3v2BodyRead, FramesReadInOneGoAreTheFramesReadOneByOne) {
    for (const TCase& c : Cases()) {
        for (TVia via : {TVia::Memory, TVia::Buffered, TVia::LoadFile}) {
            SCOPED_TRACE(testing::Message() << c.Name << " via " << static_cast<int>(via));
            TID3v2Tag whole, oneByOne;
            const int wholeResult = Load(whole, c.File, via, true);
            const int oneByOneResult = Load(oneByOne, c.File, via, false);
            EXPECT_TRUE(whole.Loaded);
            EXPECT_EQ(Describe(wholeResult, whole, false), Describe(oneByOneResult, oneByOne, false));
            // With the pictures read, every way to the bytes gives the same.
            TID3v2Tag fromMemory;
            // Load runs while the arguments are evaluated and fromMemory is passed by reference,
            // so Describe sees the tag already filled. The memory route serves as the reference
            // for the other two.
            EXPECT_EQ(Describe(wholeResult, whole, true), Describe(Load(fromMemory, c.File, TVia::Memory, true), fromMemory, true));
            // A tag with unread pictures can't write them back, so its save is not comparable with
            // that of the full load. Cases without a skipped picture go on to the save check.
            if (oneByOne.PartlyRead()) continue;
            // Nothing was skipped: a save writes the same bytes.
            TMemoryStream a(c.File), b(c.File);
            // Both streams start as copies of the case's file, so each save has to replace the old
            // tag in front of whatever follows it. The result codes are compared first, so a
            // refused save counts as equal only if both tags refuse.
            EXPECT_EQ(whole.SaveToStream(a), oneByOne.SaveToStream(b));
            EXPECT_EQ(a.Bytes(), b.Bytes());
        }
    }
}

TEST(ID3v2BodyRead, PicturesReadInOneGoHoldTheirBytes) {
    // The picture data comes out as written, whichever frame comes last and
    // whether or not padding or audio follow.
    const Bytes picture = Picture(20000);
    const Bytes title = Frame23("TIT2", Text("T"));
    const Bytes apic = Frame23("APIC", picture);
    // The first file ends with the picture's last byte, the second has a frame, 300 bytes of
    // padding and audio behind the picture, and the third stores the 20000 bytes under a syncsafe
    // 2.4 size.
    const Bytes files[] = {Tag(3, 0, Cat({title, apic})), Cat({Tag(3, 0, Cat({apic, title}), 300), kAudio}),
                           Tag(4, 0, Cat({Frame24("TIT2", Text("T")), Frame24("APIC", picture)}))};
    for (const Bytes& file : files) {
        for (TVia via : {TVia::Memory, TVia::Buffered, TVia::LoadFile}) {
            TID3v2Tag tag;
            ASSERT_EQ(Load(tag, file, via, true), id3v2Success);
            const int index = tag.FrameExists(u"APIC");
            ASSERT_GE(index, 0);
            const auto data = tag.Frames[static_cast<std::size_t>(index)]->Payload();
            // The comparison takes in the whole payload, so the encoding, MIME type, picture type
            // and description in front of the picture data have to survive along with it.
            EXPECT_EQ(Bytes(data.begin(), data.end()), picture);
            EXPECT_FALSE(tag.PartlyRead());
        }
    }
}

// Repeats the comparison one level up, through TTags: leaving the pictures out must change neither
// the load result nor the other items. The result itself may be an error for the damaged files,
// which is why it is compared and not expected to be 0.
TEST(ID3v2BodyRead, CoversOnAndOffLoadTheSameItems) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        TempCopy file("items.mp3", c.File);
        TTags on, off;
        off.ParseCoverArts = false;
        EXPECT_EQ(on.LoadFromFile(file.Path()), off.LoadFromFile(file.Path()));
        testsupport::ExpectSameItems(on, off);
        EXPECT_EQ(off.CoverArtCount(), 0);
    }
}

TEST(ID3v2BodyRead, AHeaderClaimingFarMoreThanItsFramesDoesNotReadTheAudio) {
    // A damaged size in front of megabytes of audio: the frames are read one
    // by one and the audio is left alone.
    const Bytes frames = Cat({Frame23("TIT2", Text("Title")), Frame23("APIC", Picture(2000))});
    // The header claims 3 MiB (3145728 bytes), which still fits a syncsafe number, although the
    // two frames take little more than 2000 bytes. The file is then filled with zeros up to 6 MiB,
    // so the claim lies within the file and can't be dismissed by the file size alone.
    Bytes file = Cat({B("ID3"), {3, 0, 0}, SyncSafe(3u << 20), frames});
    file.resize(6u << 20, 0);
    TempCopy copy("claims.mp3", file);
    TTags tags;
    // The counter keeps running, so the cost of this load is the difference between two readings.
    // Other file access placed between them would be counted as well.
    const std::uint64_t before = testsupport::BytesReadSoFar();
    ASSERT_EQ(tags.LoadFromFile(copy.Path()), 0);
    const std::uint64_t read = testsupport::BytesReadSoFar() - before;
    EXPECT_EQ(tags.GetText(u"TITLE"), u"Title");
    EXPECT_EQ(tags.CoverArtCount(), 1);
    // 64 KiB leaves ample room for buffered reading of the frames, but is far below the 3145728
    // bytes that a single read of the claimed size would take.
    EXPECT_LT(read, 64u * 1024);
}
