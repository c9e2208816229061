#include "taglib/common/Chunks.h"
#include "taglib/common/WaveFormat.h"

#include "platform/rtl/ByteCursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TSeen {
    std::string Id;
    std::int64_t DataOffset;
    std::uint64_t Size;
    bool Complete;
};

struct TWalkEnd {
    std::int64_t Position = 0;
    bool Broken = false;
};

std::vector<TSeen> WalkAll(TStream& stream, const TChunkForm& form, TWalkEnd* end = nullptr) {
    std::vector<TSeen> seen;
    TChunkWalker walker = form.Walk(stream);
    TChunk c;
    while (walker.Next(c)) seen.push_back({c.Id, c.DataOffset, c.Size, c.Complete});
    if (end) *end = {walker.Position(), walker.Broken()};
    return seen;
}

TByteBuilder Riff(std::uint32_t riffSize) {
    TByteBuilder b;
    b.Bytes("RIFF").U32LE(riffSize).Bytes("WAVE");
    return b;
}

}  // namespace

// Odd chunks are followed by a pad byte; the walk steps over it and knows
// where a new chunk would go.
TEST(ChunkWalker, RiffOddChunkIsSkippedWithItsPadByte) {
    TByteBuilder b = Riff(0);
    b.Bytes("abcd").U32LE(3).Bytes("xyz").U8(0);
    b.Bytes("data").U32LE(4).U32LE(0x11223344);
    b.PatchU32LE(4, static_cast<std::uint32_t>(b.Size() - 8));
    TMemoryStream s(b.Release());
    const auto form = ReadChunkForm(s);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->Kind, TChunkFormKind::RIFF);
    TWalkEnd walker;
    const auto seen = WalkAll(s, *form, &walker);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Id, "abcd");
    EXPECT_EQ(seen[0].Size, 3u);
    EXPECT_EQ(seen[1].Id, "data");
    EXPECT_EQ(seen[1].DataOffset, 12 + 12 + 8);
    EXPECT_EQ(walker.Position, s.Size());
    EXPECT_FALSE(walker.Broken);
}

// Hostile sizes: a chunk running past its parent or past the stream is
// reported once as incomplete and ends the walk; the walk never wraps or
// moves backwards, and a declared form larger than the stream is clipped.
TEST(ChunkWalker, LyingSizesEndTheWalk) {
    struct TCase {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        std::vector<std::string> Ids;
        bool LastComplete;
    };
    std::vector<TCase> cases;
    {
        TByteBuilder b = Riff(0);
        b.Bytes("abcd").U32LE(0x7FFFFFF0).Fill(0, 8);
        b.PatchU32LE(4, static_cast<std::uint32_t>(b.Size() - 8));
        cases.push_back({"size beyond parent", b.Release(), {"abcd"}, false});
    }
    {
        // The form claims 4 GB; the chunk claims more than the file holds.
        TByteBuilder b = Riff(0xFFFFFFF0);
        b.Bytes("fmt ").U32LE(2).U16LE(1);
        b.Bytes("data").U32LE(1000).Fill(0, 10);
        cases.push_back({"form larger than stream", b.Release(), {"fmt ", "data"}, false});
    }
    {
        // Chunks behind the form's stated end are not the form's.
        TByteBuilder b = Riff(4 + 10);
        b.Bytes("fmt ").U32LE(2).U16LE(1);
        b.Bytes("junk").U32LE(2).U16LE(1);
        cases.push_back({"chunk behind form end", b.Release(), {"fmt "}, true});
    }
    {
        // A header cut short is no chunk.
        TByteBuilder b = Riff(0);
        b.Bytes("fmt ").U32LE(2).U16LE(1).Bytes("dat");
        b.PatchU32LE(4, static_cast<std::uint32_t>(b.Size() - 8));
        cases.push_back({"cut header", b.Release(), {"fmt "}, true});
    }
    {
        // 64-bit sizes near the top of the range do not wrap the position.
        TByteBuilder b;
        b.Bytes("FRM8").U64BE(0).Bytes("DSD ");
        b.Bytes("PROP").U64BE(0xFFFFFFFFFFFFFFF0ull).Fill(0, 16);
        b.PatchU64BE(4, b.Size() - 12);
        cases.push_back({"huge 64-bit size", b.Release(), {"PROP"}, false});
    }
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.Name);
        TMemoryStream s(tc.Bytes);
        const auto form = ReadChunkForm(s);
        ASSERT_TRUE(form);
        TWalkEnd walker;
        const auto seen = WalkAll(s, *form, &walker);
        ASSERT_EQ(seen.size(), tc.Ids.size());
        for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].Id, tc.Ids[i]);
        EXPECT_EQ(seen.back().Complete, tc.LastComplete);
        EXPECT_EQ(walker.Broken, !tc.LastComplete);
        EXPECT_LE(walker.Position, s.Size() + 1);
    }
}

// RF64: sizes of 0xFFFFFFFF come from "ds64" (the data size, or the table
// for other chunks), the form size too; the walk starts behind "ds64".
TEST(ChunkWalker, Rf64TakesSizesFromDs64) {
    TByteBuilder b;
    b.Bytes("RF64").U32LE(0xFFFFFFFF).Bytes("WAVE");
    b.Bytes("ds64").U32LE(28 + 12).U64LE(0).U64LE(6).U64LE(3).U32LE(1).Bytes("big ").U64LE(2);
    b.Bytes("data").U32LE(0xFFFFFFFF).Fill(0x55, 6);
    b.Bytes("big ").U32LE(0xFFFFFFFF).Fill(0x66, 2);
    b.Bytes("id3 ").U32LE(0xFFFFFFFF).Fill(0x77, 2);
    b.PatchU64LE(20, b.Size() - 8);
    TMemoryStream s(b.Release());
    const auto form = ReadChunkForm(s);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->Kind, TChunkFormKind::RF64);
    EXPECT_EQ(form->FormSize, static_cast<std::uint64_t>(s.Size() - 8));
    EXPECT_EQ(form->SizeFieldOffset, 20);
    EXPECT_EQ(form->Ds64.SampleCount, 3u);
    const auto seen = WalkAll(s, *form);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].Id, "data");
    EXPECT_EQ(seen[0].Size, 6u);
    EXPECT_EQ(seen[1].Id, "big ");
    EXPECT_EQ(seen[1].Size, 2u);
    // Not in the table: the field is taken as it stands and does not fit.
    EXPECT_EQ(seen[2].Id, "id3 ");
    EXPECT_FALSE(seen[2].Complete);
}

TEST(ChunkForm, HeadsAreRecognisedOrRefused) {
    auto form = [](std::vector<std::uint8_t> bytes) {
        TMemoryStream s(std::move(bytes));
        return ReadChunkForm(s);
    };
    TByteBuilder aifc;
    aifc.Bytes("FORM").U32BE(4).Bytes("AIFC");
    const auto a = form(aifc.Release());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Kind, TChunkFormKind::AIFF);
    EXPECT_EQ(a->FormType, "AIFC");
    EXPECT_EQ(a->DeclaredEnd, 12);

    TByteBuilder dff;
    dff.Bytes("FRM8").U64BE(4).Bytes("DSD ");
    const auto d = form(dff.Release());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->ChunksBegin, 16);
    EXPECT_EQ(d->DeclaredEnd, 16);

    TByteBuilder riffAvi;
    riffAvi.Bytes("RIFF").U32LE(4).Bytes("AVI ");
    EXPECT_FALSE(form(riffAvi.Release()));
    TByteBuilder rf64NoDs64;
    rf64NoDs64.Bytes("RF64").U32LE(0xFFFFFFFF).Bytes("WAVE").Bytes("fmt ").U32LE(16).Fill(0, 32);
    EXPECT_FALSE(form(rf64NoDs64.Release()));
    EXPECT_FALSE(form({'F', 'O', 'R', 'M', 0, 0}));
    EXPECT_FALSE(form({}));
}

TEST(ChunkHeader, BuildsEachSizeField) {
    EXPECT_EQ(BuildChunkHeader(TChunkSizeField::LE32, "id3 ", 0x0102),
              (std::vector<std::uint8_t>{'i', 'd', '3', ' ', 2, 1, 0, 0}));
    EXPECT_EQ(BuildChunkHeader(TChunkSizeField::BE32, "ID3 ", 0x0102),
              (std::vector<std::uint8_t>{'I', 'D', '3', ' ', 0, 0, 1, 2}));
    EXPECT_EQ(BuildChunkHeader(TChunkSizeField::BE64, "ID3 ", 0x0102),
              (std::vector<std::uint8_t>{'I', 'D', '3', ' ', 0, 0, 0, 0, 0, 0, 1, 2}));
}

// A 16-byte PCM format chunk never lends the following chunk's bytes to the
// extension fields; an extensible one fills them.
TEST(WaveFmt, ShortChunkKeepsExtensionZeroAndExtensibleFillsIt) {
    TByteBuilder b = Riff(0);
    b.Bytes("fmt ").U32LE(16).U16LE(1).U16LE(2).U32LE(44100).U32LE(176400).U16LE(4).U16LE(16);
    b.Bytes("data").U32LE(4).Fill(0xEE, 4);
    b.PatchU32LE(4, static_cast<std::uint32_t>(b.Size() - 8));
    TMemoryStream s(b.Release());
    const auto form = ReadChunkForm(s);
    ASSERT_TRUE(form);
    TChunkWalker walker = form->Walk(s);
    TChunk fmt;
    ASSERT_TRUE(walker.Find("fmt ", fmt));
    const TWaveFmt f = TWaveFmt::Read(s, fmt);
    EXPECT_EQ(f.fmtSize, 16u);
    EXPECT_EQ(f.FormatTag, 1);
    EXPECT_EQ(f.Channels, 2);
    EXPECT_EQ(f.SamplesPerSec, 44100u);
    EXPECT_EQ(f.AvgBytesPerSec, 176400u);
    EXPECT_EQ(f.BlockAlign, 4);
    EXPECT_EQ(f.BitsPerSample, 16);
    EXPECT_EQ(f.cbSize, 0);
    EXPECT_EQ(f.ChannelMask, 0u);

    TByteBuilder ext;
    ext.U16LE(0xFFFE).U16LE(6).U32LE(48000).U32LE(864000).U16LE(18).U16LE(24).U16LE(22).U16LE(20).U32LE(0x3F);
    for (int i = 0; i < 16; ++i) ext.U8(static_cast<std::uint8_t>(i));
    const TWaveFmt e = TWaveFmt::Parse(40, ext.Data());
    EXPECT_EQ(e.cbSize, 22);
    EXPECT_EQ(e.ValidBitsPerSample, 20);
    EXPECT_EQ(e.ChannelMask, 0x3Fu);
    EXPECT_EQ(e.SubFormat[15], 15);
    // Cut short: what is missing reads as zero.
    const TWaveFmt cut = TWaveFmt::Parse(40, std::span(ext.Data()).first(16));
    EXPECT_EQ(cut.ValidBitsPerSample, 0);
    EXPECT_EQ(cut.cbSize, 0);
    EXPECT_EQ(cut.BitsPerSample, 24);
}
