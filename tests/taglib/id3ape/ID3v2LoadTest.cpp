// Reading ID3v2.2, 2.3 and 2.4 tags from hand-made bytes.
#include "ID3v2TestBytes.h"
#include "support/TestSupport.h"
#include "taglib/id3ape/ID3v2.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace id3test;
using testsupport::Zlib;
using testsupport::TempCopy;

namespace {

Bytes PayloadOf(const TID3v2Frame& f) { return Bytes(f.Payload().begin(), f.Payload().end()); }

std::vector<std::u16string> Ids(const TID3v2Frames& list) {
    std::vector<std::u16string> out;
    for (const auto& f : list.Frames) out.push_back(FrameIDToString(f->ID));
    return out;
}

int LoadBytes(TID3v2Tag& tag, const Bytes& bytes, bool buffered = false) {
    TMemoryStream s(bytes);
    return tag.LoadFromStream(s, buffered);
}

const Bytes kAudio = B({0xFF, 0xFB, 0x90, 0x64, 1, 2, 3, 4});

}  // namespace

TEST(ID3v2Load, Version22FramesAreConverted) {
    const Bytes png = B({0x89, 'P', 'N', 'G', 0xFF, 0x00, 1});
    const Bytes body = Cat({Frame22("TT2", Text("Title")), Frame22("XYZ", B("raw")),
                            Frame22("PIC", Cat({{0}, B("png"), {3}, B("desc"), {0}, png})),
                            Frame22("COM", Cat({{0}, B("eng"), {0}, B("hi")}))});
    for (bool buffered : {false, true}) {
        TID3v2Tag tag;
        ASSERT_EQ(LoadBytes(tag, Cat({Tag(2, 0, body, 20), kAudio}), buffered), id3v2Success);
        EXPECT_TRUE(tag.Loaded);
        EXPECT_EQ(tag.MajorVersion, 2);
        EXPECT_EQ(Ids(tag), (std::vector<std::u16string>{u"TIT2", u"XYZ", u"APIC", u"COMM"}));
        EXPECT_EQ(tag.Frames[1]->ID[3], 0);
        EXPECT_EQ(PayloadOf(*tag.Frames[0]), Text("Title"));
        // PIC becomes the APIC layout: encoding, MIME type, type, description.
        const Bytes apic = Cat({{1}, B("image/png"), {0, 3, 0xFF, 0xFE, 'd', 0, 'e', 0, 's', 0, 'c', 0, 0, 0}, png});
        EXPECT_EQ(PayloadOf(*tag.Frames[2]), apic);
        EXPECT_EQ(tag.Size, 10 + body.size() + 20);
    }
}

TEST(ID3v2Load, ExtendedHeaders) {
    // 2.3, 6-byte extended header (no CRC) and 10-byte one (CRC).
    const Bytes frames = Cat({Frame23("TIT2", Text("A")), Frame23("TPE1", Text("B"))});
    {
        TID3v2Tag tag;
        ASSERT_EQ(LoadBytes(tag, Tag(3, 0x40, Cat({BE32(6), {0, 0}, BE32(0), frames}))), id3v2Success);
        EXPECT_TRUE(tag.ExtendedHeader);
        EXPECT_EQ(tag.ExtendedHeader3->Size, 6u);
        EXPECT_FALSE(tag.ExtendedHeader3->CRCPresent);
        EXPECT_EQ(Ids(tag), (std::vector<std::u16string>{u"TIT2", u"TPE1"}));
    }
    {
        TID3v2Tag tag;
        ASSERT_EQ(LoadBytes(tag, Tag(3, 0x40, Cat({BE32(10), {0x80, 0}, BE32(0), BE32(0x12345678), frames}))),
                  id3v2Success);
        EXPECT_TRUE(tag.ExtendedHeader3->CRCPresent);
        EXPECT_EQ(tag.ExtendedHeader3->Data.size(), 8u);
        EXPECT_EQ(tag.FrameCount(), 2);
    }
    {
        // The flag is set, but a frame follows directly.
        TID3v2Tag tag;
        ASSERT_EQ(LoadBytes(tag, Tag(3, 0x40, frames)), id3v2Success);
        EXPECT_FALSE(tag.ExtendedHeader);
        EXPECT_EQ(tag.FrameCount(), 2);
    }
    {
        // 2.4: update and CRC flags, size 12 (including its size field).
        const Bytes ext = Cat({SyncSafe(12), {1, 0x60}, {5, 1, 2, 3, 4, 5}});
        const Bytes frames4 = Cat({Frame24("TIT2", Text("A")), Frame24("TPE1", Text("B"))});
        TID3v2Tag tag;
        ASSERT_EQ(LoadBytes(tag, Tag(4, 0x40, Cat({ext, frames4}))), id3v2Success);
        EXPECT_TRUE(tag.ExtendedHeader4->TagIsAnUpdate);
        EXPECT_TRUE(tag.ExtendedHeader4->CRCPresent);
        EXPECT_EQ(tag.ExtendedHeader4->Size, 12u);
        EXPECT_EQ(Ids(tag), (std::vector<std::u16string>{u"TIT2", u"TPE1"}));
    }
    {
        // A 2.3 extended header size beyond the tag: nothing tells where the
        // frames begin, so the tag is reported as read only partly.
        TID3v2Tag tag;
        EXPECT_EQ(LoadBytes(tag, Tag(3, 0x40, Cat({BE32(0x7FFFFFF0), {0, 0}, BE32(0), frames}))), id3v2PartlyRead);
        EXPECT_TRUE(tag.Loaded);
        EXPECT_TRUE(tag.Error());
        EXPECT_EQ(tag.FrameCount(), 0);
    }
}

TEST(ID3v2Load, AFreshTagIsWhatClearLeaves) {
    // A 2.4 tag with an extended header sets most fields; cleared, it must
    // look like a new object.
    auto describe = [](const TID3v2Tag& t) {
        std::ostringstream d;
        d << t.Loaded << ' ' << int(t.MajorVersion) << ' ' << int(t.MinorVersion) << ' ' << int(t.Flags) << ' '
          << t.Unsynchronised << t.WasUnsynchronised() << t.Compressed << t.ExtendedHeader << t.Experimental
          << t.FooterPresent << ' ' << t.Size << ' ' << t.PaddingSize << ' ' << t.PaddingToWrite << ' '
          << t.Position() << ' ' << t.SourceFileType() << ' ' << t.PlayTime() << ' ' << t.SampleCount() << ' '
          << t.BitRate() << ' ' << t.FileSize() << ' ' << t.Error() << ' ' << t.APEv2TagSize << ' '
          << t.MPEGInfo.Position << ' ' << t.Frames.size() << ' ' << t.SourceFileName << ' '
          << int(t.CodedSize[3]) << ' ' << t.WAVInfo.SamplesPerSec << ' ' << t.DSFInfo.SampleCount << ' '
          << t.DFFInfo.SampleCount << '|';
        if (t.ExtendedHeader3)
            d << t.ExtendedHeader3->Size << ' ' << t.ExtendedHeader3->Flags << ' ' << t.ExtendedHeader3->CRCPresent
              << ' ' << t.ExtendedHeader3->Data.size();
        d << '|';
        if (t.ExtendedHeader4)
            d << t.ExtendedHeader4->Size << ' ' << int(t.ExtendedHeader4->Flags) << ' '
              << t.ExtendedHeader4->TagIsAnUpdate << t.ExtendedHeader4->CRCPresent << t.ExtendedHeader4->TagRestrictions
              << ' ' << t.ExtendedHeader4->ExtendedFlagsData.size();
        return d.str();
    };
    TID3v2Tag fresh;
    ASSERT_TRUE(fresh.ExtendedHeader3 && fresh.ExtendedHeader4);
    TID3v2Tag loaded;
    const Bytes frames = Cat({Frame23("TIT2", Text("A")), Frame23("TPE1", Text("B"))});
    ASSERT_EQ(LoadBytes(loaded, Tag(3, 0x40, Cat({BE32(10), {0x80, 0}, BE32(0), BE32(0x12345678), frames}))),
              id3v2Success);
    EXPECT_NE(describe(loaded), describe(fresh));
    loaded.Clear();
    EXPECT_EQ(describe(loaded), describe(fresh));
}

TEST(ID3v2Load, TagWideUnsynchronisationOfVersion23CoversFrameHeaders) {
    // The frame sizes count the data before unsynchronisation; the tag body,
    // headers included, is unsynchronised afterwards.
    const Bytes data = B({0, 'A', 0xFF, 0xE0, 0xFF, 0x00, 'B'});
    const Bytes plain = Cat({Frame23("TIT2", data), Frame23("TPE1", Text("x"))});
    const Bytes body = ApplyUnsynchronisationToBytes(plain);
    ASSERT_GT(body.size(), plain.size());
    TID3v2Tag tag;
    ASSERT_EQ(LoadBytes(tag, Tag(3, 0x80, body)), id3v2Success);
    ASSERT_EQ(Ids(tag), (std::vector<std::u16string>{u"TIT2", u"TPE1"}));
    EXPECT_EQ(PayloadOf(*tag.Frames[0]), data);
    EXPECT_FALSE(tag.Unsynchronised);
    EXPECT_TRUE(tag.WasUnsynchronised());
    EXPECT_FALSE(tag.Frames[0]->Unsynchronised);
}

TEST(ID3v2Load, Version23FramesUnsynchronisedOneByOneAreReadToo) {
    // Frame data unsynchronised frame by frame, frame sizes counting the
    // stored bytes, headers left as they are.
    const Bytes data = B({0, 'A', 0xFF, 0xE0, 0xFF, 0x00, 'B'});
    const Bytes stored = ApplyUnsynchronisationToBytes(data);
    const Bytes body = Cat({Frame23("TIT2", stored), Frame23("APIC", ApplyUnsynchronisationToBytes(B({0xFF, 0xFB, 0xFF, 0x00, 7}))),
                            Frame23("TPE1", Text("x"))});
    TID3v2Tag tag;
    ASSERT_EQ(LoadBytes(tag, Tag(3, 0x80, body, 16)), id3v2Success);
    ASSERT_EQ(Ids(tag), (std::vector<std::u16string>{u"TIT2", u"APIC", u"TPE1"}));
    EXPECT_EQ(PayloadOf(*tag.Frames[0]), data);
    EXPECT_EQ(PayloadOf(*tag.Frames[1]), B({0xFF, 0xFB, 0xFF, 0x00, 7}));
    EXPECT_TRUE(tag.WasUnsynchronised());
    EXPECT_FALSE(tag.Unsynchronised);
}

TEST(ID3v2Load, PerFrameUnsynchronisationOfVersion24) {
    const Bytes data = B({0, 'A', 0xFF, 0xE0, 0xFF, 0x00, 'B'});
    const Bytes stored = ApplyUnsynchronisationToBytes(data);
    const Bytes body = Cat({Frame24("TIT2", stored, 0x0002), Frame24("TPE1", Text("x"))});
    {
        TID3v2Tag tag;
        ASSERT_EQ(LoadBytes(tag, Tag(4, 0, body)), id3v2Success);
        EXPECT_EQ(PayloadOf(*tag.Frames[0]), data);
        EXPECT_FALSE(tag.Frames[0]->Unsynchronised);
        EXPECT_TRUE(tag.Frames[0]->WasUnsynchronised());
        EXPECT_EQ(PayloadOf(*tag.Frames[1]), Text("x"));
    }
    {
        // Kept as stored when the caller asks for that.
        TID3v2Tag tag;
        tag.AutoRemoveUnsynchronisation = false;
        ASSERT_EQ(LoadBytes(tag, Tag(4, 0, body)), id3v2Success);
        EXPECT_TRUE(tag.Frames[0]->Unsynchronised);
        EXPECT_EQ(PayloadOf(*tag.Frames[0]), stored);
        EXPECT_TRUE(tag.RemoveUnsynchronisationOnAllFrames());
        EXPECT_EQ(PayloadOf(*tag.Frames[0]), data);
    }
    {
        // The tag-wide flag of 2.4 marks every frame, with or without its bit;
        // a data length indicator before the data is read as well.
        const Bytes b2 = Cat({Frame24("TIT2", stored, 0x0001, SyncSafe(static_cast<std::uint32_t>(data.size())))});
        TID3v2Tag tag;
        ASSERT_EQ(LoadBytes(tag, Tag(4, 0x80, b2)), id3v2Success);
        EXPECT_EQ(PayloadOf(*tag.Frames[0]), data);
        EXPECT_EQ(tag.Frames[0]->DataLengthIndicatorValue, data.size());
    }
}

TEST(ID3v2Load, CompressedFrames) {
    const Bytes text = Cat({{0}, Bytes(300, 'z')});
    const Bytes z = Zlib(text);
    // 2.3: compression flag, 4-byte decompressed size before the data.
    const Bytes v3 = Tag(3, 0, Cat({Frame23("TIT2", z, 0x0080, BE32(static_cast<std::uint32_t>(text.size()))),
                                    Frame23("TPE1", Text("x"))}));
    // 2.4: compression + data length indicator (syncsafe).
    const Bytes v4 = Tag(4, 0, Cat({Frame24("TIT2", z, 0x0009, SyncSafe(static_cast<std::uint32_t>(text.size()))),
                                    Frame24("TPE1", Text("x"))}));
    for (const Bytes& bytes : {v3, v4}) {
        TID3v2Tag tag;
        ASSERT_EQ(LoadBytes(tag, bytes), id3v2Success);
        ASSERT_EQ(tag.FrameCount(), 2);
        EXPECT_TRUE(tag.Frames[0]->Compressed);
        EXPECT_EQ(tag.Frames[0]->DataLengthIndicatorValue, text.size());
        EXPECT_EQ(PayloadOf(*tag.Frames[0]), z);
        EXPECT_TRUE(tag.DeCompressAllFrames());
        EXPECT_FALSE(tag.Frames[0]->Compressed);
        EXPECT_EQ(PayloadOf(*tag.Frames[0]), text);
    }
    // A stated length that does not match keeps the frame compressed.
    const Bytes wrong = Tag(4, 0, Frame24("TIT2", z, 0x0009, SyncSafe(10)));
    TID3v2Tag tag;
    ASSERT_EQ(LoadBytes(tag, wrong), id3v2Success);
    tag.DeCompressAllFrames();
    EXPECT_TRUE(tag.Frames[0]->Compressed);
    EXPECT_EQ(PayloadOf(*tag.Frames[0]), z);
}

TEST(ID3v2Load, PaddingZeroSizedFramesAndCoverArtSkipping) {
    const Bytes body = Cat({Frame23("TIT2", Text("A")), Frame23("TXXX", {}), Frame23("APIC", Bytes(500, 7)),
                            Frame23("TPE1", Text("B"))});
    {
        TID3v2Tag tag;
        ASSERT_EQ(LoadBytes(tag, Cat({Tag(3, 0, body, 100), kAudio})), id3v2Success);
        EXPECT_FALSE(tag.Error());
        EXPECT_EQ(Ids(tag), (std::vector<std::u16string>{u"TIT2", u"TXXX", u"APIC", u"TPE1"}));
        EXPECT_EQ(tag.Frames[1]->Stream.Size(), 0);
        EXPECT_EQ(tag.Frames[2]->Stream.Size(), 500);
    }
    {
        TID3v2Tag tag;
        tag.ParseCoverArts = false;
        ASSERT_EQ(LoadBytes(tag, Cat({Tag(3, 0, body, 100), kAudio}), true), id3v2Success);
        EXPECT_EQ(tag.Frames[2]->Stream.Size(), 0);
        EXPECT_EQ(PayloadOf(*tag.Frames[3]), Text("B"));
    }
}

TEST(ID3v2Load, DamagedFramesEndReadingAndAreReported) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t framesKept;
    };
    const Bytes good = Frame24("TIT2", Text("A"));
    Bytes overLong = Frame24("TPE1", Text("B"));
    overLong[4] = 0x7F;  // size far beyond the tag
    // A 2.3 frame with the compression flag whose size cannot hold the
    // 4-byte decompressed size.
    const Bytes tooSmall3 = Frame23("TPE1", {}, 0x0080, B({1, 2}));
    const Bytes tooSmall4 = Frame24("TPE1", {}, 0x0001, B({1}));
    const Case cases[] = {
        {"over-long 2.4", Tag(4, 0, Cat({good, overLong, good})), 2},
        {"size below the header's extra bytes (2.3)", Tag(3, 0, Cat({Frame23("TIT2", Text("A")), tooSmall3, Frame23("TALB", Text("C"))})), 1},
        {"size below the header's extra bytes (2.4)", Tag(4, 0, Cat({good, tooSmall4, good})), 1},
    };
    for (const auto& c : cases) {
        TID3v2Tag tag;
        EXPECT_EQ(LoadBytes(tag, c.bytes), id3v2PartlyRead) << c.name;
        EXPECT_TRUE(tag.Loaded) << c.name;
        EXPECT_TRUE(tag.Error()) << c.name;
        EXPECT_EQ(tag.FrameCount(), static_cast<std::int64_t>(c.framesKept)) << c.name;
        EXPECT_EQ(PayloadOf(*tag.Frames[0]), Text("A")) << c.name;
    }
    {
        // The stream ends inside the tag: the frame that crosses the end is
        // not read, the one before it is.
        Bytes bytes = Tag(3, 0, Cat({Frame23("TIT2", Text("A")), Frame23("TPE1", Bytes(100, 'b'))}));
        bytes.resize(bytes.size() - 50);
        TID3v2Tag tag;
        EXPECT_EQ(LoadBytes(tag, bytes), id3v2PartlyRead);
        EXPECT_EQ(tag.FrameCount(), 2);
        EXPECT_EQ(tag.Frames[1]->Stream.Size(), 0);
    }
    {
        // Garbage after the last frame is taken for padding.
        TID3v2Tag tag;
        EXPECT_EQ(LoadBytes(tag, Tag(3, 0, Cat({Frame23("TIT2", Text("A")), B("garbage!")}))), id3v2Success);
        EXPECT_FALSE(tag.Error());
        EXPECT_EQ(tag.FrameCount(), 1);
    }
}

TEST(ID3v2Load, NonSyncsafeFrameSizesOfVersion24AreRecognised) {
    // Frame sizes of 2.4 written as plain 32-bit numbers (200 = 00 00 00 C8).
    const Bytes data = Cat({{0}, Bytes(199, 'x')});
    const Bytes frame = Cat({B("TIT2"), BE32(200), {0, 0}, data});
    TID3v2Tag tag;
    ASSERT_EQ(LoadBytes(tag, Tag(4, 0, Cat({frame, Frame24("TPE1", Text("B"))}))), id3v2Success);
    ASSERT_EQ(Ids(tag), (std::vector<std::u16string>{u"TIT2", u"TPE1"}));
    EXPECT_EQ(PayloadOf(*tag.Frames[0]), data);
    // A proper syncsafe size that happens to differ from the plain reading
    // still wins when it lands on the next frame.
    TID3v2Tag proper;
    ASSERT_EQ(LoadBytes(proper, Tag(4, 0, Cat({Frame24("TIT2", data), Frame24("TPE1", Text("B"))}))), id3v2Success);
    EXPECT_EQ(PayloadOf(*proper.Frames[0]), data);
    EXPECT_EQ(proper.FrameCount(), 2);
}

TEST(ID3v2Load, NonSyncsafeSizesAreSettledAfterTheFrameData) {
    // The syncsafe reading of a plain size is tried first, its data read,
    // and the frame read again with the plain size when only that one ends
    // on a frame boundary: flags, extra header bytes and data come out as
    // if the plain size had been taken at once.
    Bytes big(5000, 0);
    for (std::size_t i = 1; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // 5000 = 00 00 13 88 plain; the syncsafe reading gives 2440.
    const Bytes flagged = Cat({B("APIC"), BE32(5000 + 4), {0, 0x01}, {0, 0, 0x27, 0x08}, big});
    const Bytes bodies[] = {
        Cat({B("APIC"), BE32(5000), {0, 0}, big, Frame24("TPE1", Text("B"))}),
        Cat({flagged, Frame24("TPE1", Text("B"))}),
        Cat({flagged, Frame24("TPE1", Text("B")), Bytes(3000, 0)}),
    };
    for (const Bytes& body : bodies) {
        SCOPED_TRACE(body.size());
        const Bytes bytes = Tag(4, 0, body);
        TempCopy file("plain.mp3", Cat({bytes, kAudio}));
        TID3v2Tag fromMemory, fromFile;
        ASSERT_EQ(LoadBytes(fromMemory, bytes), id3v2Success);
        ASSERT_EQ(fromFile.LoadFromFile(file.Path()), id3v2Success);
        for (const TID3v2Tag* tag : {&fromMemory, &fromFile}) {
            SCOPED_TRACE(tag == &fromFile ? "file" : "memory");
            ASSERT_EQ(Ids(*tag), (std::vector<std::u16string>{u"APIC", u"TPE1"}));
            const TID3v2Frame& f = *tag->Frames[0];
            EXPECT_EQ(f.Payload().size(), 5000u);
            EXPECT_EQ(PayloadOf(f), big);
            EXPECT_EQ(f.DataLengthIndicator, body[9] == 1);
            if (f.DataLengthIndicator) {
                EXPECT_EQ(f.DataLengthIndicatorValue, 5000u);
            }
            EXPECT_EQ(PayloadOf(*tag->Frames[1]), Text("B"));
            EXPECT_FALSE(tag->Error());
        }
    }
    // Neither reading ends on a boundary: the syncsafe one stands, as before.
    const Bytes data = Cat({{0}, Bytes(199, 'x')});
    TID3v2Tag tag;
    ASSERT_EQ(LoadBytes(tag, Tag(4, 0, Cat({B("TIT2"), BE32(200), {0, 0}, data, B("zz")}))), id3v2Success);
    ASSERT_EQ(tag.FrameCount(), 1);
    EXPECT_EQ(PayloadOf(*tag.Frames[0]), Bytes(data.begin(), data.begin() + 72));
}

TEST(ID3v2Load, VersionsAndMissingTags) {
    TID3v2Tag tag;
    EXPECT_EQ(LoadBytes(tag, Cat({B("ID3"), {5, 0, 0, 0, 0, 0, 10}, Bytes(10, 0)})), id3v2UnsupportedVersion);
    EXPECT_EQ(tag.FrameCount(), 0);
    EXPECT_FALSE(tag.Loaded);
    EXPECT_EQ(LoadBytes(tag, Cat({B("ID3"), {1, 0}})), id3v2UnsupportedVersion);
    EXPECT_EQ(LoadBytes(tag, kAudio), id3v2NoTag);
    EXPECT_EQ(LoadBytes(tag, Bytes{}), id3v2NoTag);
    EXPECT_FALSE(tag.Loaded);
    // A header cut short.
    EXPECT_EQ(LoadBytes(tag, B({'I', 'D', '3', 3, 0, 0})), id3v2UnexpectedError);

    EXPECT_EQ(tag.LoadFromFile("/nonexistent/folder/file.mp3"), id3v2CannotOpen);
    EXPECT_TRUE(tag.SourceFileName.empty());
}

TEST(ID3v2Load, FromMemoryReadsOnlyTheGivenBytes) {
    const Bytes bytes = Tag(3, 0, Cat({Frame23("TIT2", Text("A")), Frame23("TPE1", Text("B"))}), 10);
    TID3v2Tag tag;
    EXPECT_EQ(tag.LoadFromMemory(kAudio.data(), static_cast<std::int64_t>(kAudio.size())), id3v2NoTag);
    EXPECT_EQ(tag.LoadFromMemory(nullptr, 100), id3v2NoTag);
    ASSERT_EQ(tag.LoadFromMemory(bytes.data(), static_cast<std::int64_t>(bytes.size())), id3v2Success);
    EXPECT_EQ(tag.FrameCount(), 2);
    // The header claims more than the caller holds: reading stops at the
    // caller's length (a copy on the heap lets the sanitizer check that).
    const std::size_t cut = 10 + 12 + 5;
    std::vector<std::uint8_t> heap(bytes.begin(), bytes.begin() + cut);
    EXPECT_EQ(tag.LoadFromMemory(heap.data(), static_cast<std::int64_t>(heap.size())), id3v2PartlyRead);
    EXPECT_EQ(tag.FrameCount(), 1);
    EXPECT_EQ(PayloadOf(*tag.Frames[0]), Text("A"));
}

TEST(ID3v2Load, FromFileNamesTheSource) {
    TempCopy file("song.mp3", Cat({Tag(4, 0, Frame24("TIT2", Text("A")), 50), kAudio}));
    TID3v2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(file.Path()), id3v2Success);
    EXPECT_EQ(tag.SourceFileName, file.Path());
    EXPECT_EQ(tag.FileSize(), static_cast<std::int64_t>(10 + 12 + 50 + kAudio.size()));
    EXPECT_EQ(tag.Size, 72u);
}

TEST(ID3v2Tag, ClearKeepsSettingsAndResetsPadding) {
    TID3v2Tag tag;
    tag.PaddingToWrite = 10;
    tag.ParseCoverArts = false;
    tag.WriteVersion = sfid3v24;
    tag.AddFrame(u"TIT2");
    tag.MajorVersion = 4;
    tag.Clear();
    EXPECT_EQ(tag.PaddingToWrite, 4096u);
    EXPECT_EQ(tag.MajorVersion, 3);
    EXPECT_EQ(tag.FrameCount(), 0);
    EXPECT_FALSE(tag.ParseCoverArts);
    EXPECT_EQ(tag.WriteVersion, sfid3v24);
}
