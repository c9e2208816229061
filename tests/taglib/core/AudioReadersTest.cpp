/*
 * Tests the WavPack, Musepack and Monkey's Audio header readers on their own, without a TTags
 * object around them. Real fixtures give the common case, while headers built in memory reach old
 * versions, odd flag values and damaged input. A load's result says whether the format was
 * recognised, and Valid() is a separate, stricter answer for Musepack. Several tests load the same
 * reader object again, so a load must not depend on what the one before it left behind.
 */
#include "taglib/core/AudioReaders.h"

#include "platform/rtl/ByteCursor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

TMemoryStream Stream(std::vector<std::uint8_t> bytes) { return TMemoryStream(std::move(bytes)); }

// A WavPack 4 block header followed by the given metadata sub-blocks.
std::vector<std::uint8_t> WavPack4(std::uint32_t flags, std::uint32_t totalSamples, std::vector<std::uint8_t> metadata = {}) {
    TByteBuilder b;
    // The size field counts everything after its first 8 bytes: 24 bytes of fixed header and the
    // sub-blocks. A 10-byte metadata list therefore states 34.
    b.Bytes("wvpk").U32LE(static_cast<std::uint32_t>(24 + metadata.size())).U16LE(0x410).U16LE(0);
    b.U32LE(totalSamples).U32LE(0).U32LE(4410).U32LE(flags).U32LE(0).Bytes(metadata);
    // These zeros lie past the stated block size, so a reader that ignores the size finds bytes
    // here that are not metadata.
    b.Fill(0, 1000);
    return b.Release();
}

std::vector<std::uint8_t> MonkeyOld(std::uint16_t version, std::uint16_t level, std::uint16_t flags, std::uint32_t frames,
                                    std::uint32_t finalBlocks) {
    TByteBuilder b;
    // The older layout has no separate descriptor: level, flags, channels and rate follow the
    // version directly. The 1000 written after the block counts is what PeakLevel() returns when
    // the flags announce a peak.
    b.Bytes("MAC ").U16LE(version).U16LE(level).U16LE(flags).U16LE(2).U32LE(44100).U32LE(0).U32LE(0);
    b.U32LE(frames).U32LE(finalBlocks).U32LE(1000);
    b.Fill(0, 100);
    return b.Release();
}

}  // namespace

TEST(WavPackReader, RealFileAgreesWithFfprobe) {
    TWAVPackfile wv;
    ASSERT_TRUE(wv.LoadFromFile(FixturePath("formats/wavpack.wv"), 0));
    EXPECT_TRUE(wv.Valid());
    EXPECT_EQ(wv.Channels(), 1);
    EXPECT_EQ(wv.SampleRate(), 8000);
    EXPECT_EQ(wv.Bits(), 16);
    EXPECT_DOUBLE_EQ(wv.Duration(), 0.25);
    EXPECT_EQ(wv.ChannelMode(), u"Mono");
    EXPECT_NEAR(wv.Bitrate(), 68.8, 0.1);
}

TEST(WavPackReader, HeaderTable) {
    struct Case { const char* name; std::vector<std::uint8_t> bytes; int channels, bits, rate; std::int64_t samples; double duration; };
    // The rate index sits from bit 23 up, and index 9 names 44100 Hz.
    const std::uint32_t rate44 = 9u << 23;
    // The low two flag bits hold bytes per sample less one, so 1 is 16-bit and 2 is 24-bit; bit 4
    // marks mono. Index 15 names no rate, and without metadata the reader falls back to 44100.
    // Sub-block lengths count 16-bit words: 0x27 with length 2 carries 00 77 01 00, which is
    // 0x17700 = 96000. In the last row the length 0x7F claims 254 bytes where one is left, so the
    // 6 must not become a channel count.
    const Case cases[] = {
        {"mono 16-bit", WavPack4(4 | 1 | rate44, 44100), 1, 16, 44100, 44100, 1.0},
        {"stereo 24-bit", WavPack4(2 | rate44, 88200), 2, 24, 44100, 88200, 2.0},
        {"rate index 15 without metadata", WavPack4(1 | (15u << 23), 44100), 2, 16, 44100, 44100, 1.0},
        // Sub-block 0x27 holds a rate the index cannot name; 0x0D six channels.
        {"rate and channels from metadata", WavPack4(1 | (15u << 23), 96000, {0x27, 2, 0x00, 0x77, 0x01, 0, 0x0D, 1, 6, 0x3F}),
         6, 16, 96000, 96000, 1.0},
        {"unknown length", WavPack4(1 | rate44, 0xFFFFFFFF), 2, 16, 44100, 0, 0.0},
        {"sub-block longer than the block", WavPack4(1 | rate44, 44100, {0x0D, 0x7F, 6}), 2, 16, 44100, 44100, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = Stream(c.bytes);
        TWAVPackfile wv;
        ASSERT_TRUE(wv.LoadFromStream(s, 0));
        EXPECT_EQ(wv.Channels(), c.channels);
        EXPECT_EQ(wv.Bits(), c.bits);
        EXPECT_EQ(wv.SampleRate(), c.rate);
        EXPECT_EQ(wv.Samples(), c.samples);
        EXPECT_DOUBLE_EQ(wv.Duration(), c.duration);
        // An unknown length gives duration 0, and the bit rate must then be 0 and not the result
        // of a division by it.
        if (c.duration == 0) {
            EXPECT_EQ(wv.Bitrate(), 0);
        }
    }
}

TEST(WavPackReader, Version3NeedsFmtBeforeItsData) {
    TByteBuilder good;
    // A version 3 file is a RIFF/WAVE file: channels and rate come from the fmt chunk, and the
    // wvpk block inside data gives the sample count, 44100 / 44100 Hz = 1 s.
    good.Bytes("RIFF").U32LE(0).Bytes("WAVE").Bytes("fmt ").U32LE(16).U16LE(1).U16LE(2).U32LE(44100).U32LE(176400).U16LE(4).U16LE(16);
    good.Bytes("data").U32LE(100).Bytes("wvpk").U32LE(50).U16LE(3).U16LE(0).U16LE(0x10).U16LE(0).U32LE(44100).Fill(0, 80);
    auto s = Stream(good.Data());
    TWAVPackfile wv;
    ASSERT_TRUE(wv.LoadFromStream(s, 0));
    EXPECT_EQ(wv.Version(), 3);
    EXPECT_EQ(wv.Channels(), 2);
    EXPECT_EQ(wv.Encoder(), u"lossless");
    EXPECT_DOUBLE_EQ(wv.Duration(), 1.0);

    // Here a LIST chunk stands where fmt is expected, and no wvpk block follows.
    TByteBuilder list;
    list.Bytes("RIFF").U32LE(0).Bytes("WAVE").Bytes("LIST").U32LE(4).Bytes("INFO");
    list.Bytes("fmt ").U32LE(16).U16LE(1).U16LE(2).U32LE(44100).U32LE(176400).U16LE(4).U16LE(16);
    auto s2 = Stream(list.Data());
    // Uses the reader that has just loaded a good file, so Valid() turning false shows that the
    // earlier state is cleared.
    EXPECT_FALSE(wv.LoadFromStream(s2, 0));
    EXPECT_FALSE(wv.Valid());
}

TEST(MusepackReader, RealFilesAndEncoderTexts) {
    TMPEGplus sv8;
    ASSERT_TRUE(sv8.LoadFromFile(FixturePath("formats/musepack_sv8.mpc"), 0, 0));
    EXPECT_TRUE(sv8.SV8());
    EXPECT_EQ(sv8.SampleRate(), 32000);
    EXPECT_EQ(sv8.ChannelCount(), 1);
    EXPECT_GT(sv8.SampleCount(), 0);

    struct Case { std::uint8_t encoder; const char16_t* text; };
    // The number is the version times 100, and its last digit picks the label: 110 ends in 0 and
    // is a release, 116 is even and a beta, 117 is odd and an alpha. 0 means no encoder is stated.
    const Case cases[] = {{116, u"1.16 Beta"}, {110, u"1.1 Release"}, {117, u"1.17 --Alpha--"}, {0, u""}};
    for (const auto& c : cases) {
        TByteBuilder b;
        // The first four bytes are "MP+" and stream version 7. The high half of 0xA0 is profile
        // 10, "Standard", its low bits give the 44100 Hz rate, and 0x40 is the joint stereo bit.
        b.U32LE(0x072B504D).U32LE(1000).Fill(0, 2).U8(0xA0).U8(0x40).Fill(0, 15).U8(c.encoder).Fill(0, 4);
        auto s = Stream(b.Data());
        TMPEGplus mpc;
        ASSERT_TRUE(mpc.LoadFromStream(s, 0, 0));
        EXPECT_EQ(mpc.Encoder(), c.text);
        EXPECT_EQ(mpc.Profile(), u"Standard");
        EXPECT_EQ(mpc.ChannelMode(), u"Joint Stereo");
        EXPECT_EQ(mpc.SampleRate(), 44100);
    }
    // Profile 0 and no encoder: recognised, but not valid.
    TByteBuilder b;
    b.U32LE(0x072B504D).U32LE(1000).Fill(0, 24);
    auto s = Stream(b.Data());
    TMPEGplus mpc;
    EXPECT_TRUE(mpc.LoadFromStream(s, 0, 0));
    EXPECT_FALSE(mpc.Valid());
}

TEST(MusepackReader, OverlongNumbersAndZeroDurations) {
    TByteBuilder b;
    // In these numbers a set top bit means that another byte follows, so twelve 0xFF bytes form
    // one that does not end in any sensible length. The reader has to give up and refuse the file.
    b.Bytes("MPCKSH").Fill(0xFF, 12).Fill(0, 20);
    auto s = Stream(b.Data());
    TMPEGplus mpc;
    EXPECT_FALSE(mpc.LoadFromStream(s, 0, 0));
    EXPECT_FALSE(mpc.Valid());

    // A zero sample count: duration and bit rate 0, no division by zero.
    TByteBuilder z;
    // The single zero byte after the version 8 is the sample count. The last byte, 0x10, holds the
    // channel count less one in its high half: 1 + 1 = 2.
    z.Bytes("MPCKSH").U8(10).U32LE(0).U8(8).U8(0).U8(0).U8(0).U8(0x10);
    auto s2 = Stream(z.Data());
    ASSERT_TRUE(mpc.LoadFromStream(s2, 0, 0));
    EXPECT_EQ(mpc.Duration(), 0.0);
    EXPECT_EQ(mpc.BitRate(), 0);
    EXPECT_EQ(mpc.ChannelCount(), 2);
}

TEST(MonkeyReader, RealFileAndOldHeaders) {
    TMonkey ape;
    ASSERT_TRUE(ape.LoadFromFile(FixturePath("formats/monkeys.ape"), 0, 0));
    EXPECT_EQ(ape.Version(), 3990);
    EXPECT_EQ(ape.VersionStr(), u"3.99");
    EXPECT_EQ(ape.SampleRate(), 8000);
    EXPECT_EQ(ape.Channels(), 1);
    EXPECT_EQ(ape.Bits(), 16);
    EXPECT_DOUBLE_EQ(ape.Duration(), 0.25);
    EXPECT_EQ(ape.CompressionModeStr(), u"Normal");

    // Version 3970 has 73728 * 4 = 294912 blocks per frame, so 9 full frames and the last one make
    // 9 * 294912 + 1000 = 2655208. A level without a name of its own is shown as its number.
    auto s = Stream(MonkeyOld(3970, 2500, 0, 10, 1000));
    ASSERT_TRUE(ape.LoadFromStream(s, 0, 0));
    EXPECT_EQ(ape.TotalSamples(), 2655208);
    EXPECT_EQ(ape.CompressionModeStr(), u"2500");
    // Version 3800 at level 4000 has 73728 blocks per frame, so two frames give one full frame and
    // the last 5.
    auto s8 = Stream(MonkeyOld(3800, 4000, 1 | 32, 2, 5));
    ASSERT_TRUE(ape.LoadFromStream(s8, 0, 0));
    EXPECT_EQ(ape.Bits(), 8);
    EXPECT_EQ(ape.TotalSamples(), 73728 + 5);
    EXPECT_TRUE(ape.HasPeakLevel());
    EXPECT_EQ(ape.PeakLevel(), 1000u);
}

TEST(MonkeyReader, ShortDescriptorIsRefused) {
    // Starts from a file the reader accepts, so the refusal can only come from the one byte
    // changed.
    auto bytes = ReadFileBytes(FixturePath("formats/monkeys.ape"));
    bytes[8] = 40;  // descriptor bytes below the descriptor's own size
    auto s = Stream(bytes);
    TMonkey ape;
    EXPECT_FALSE(ape.LoadFromStream(s, 0, 0));
    EXPECT_FALSE(ape.Valid());
}

// Cuts each file after 0 to 200 bytes, which covers the empty stream and breaks inside the header
// fields. Each reader also gets the other formats' files. Whether a load succeeds is not checked:
// it must return, and the derived values must not be negative or NaN.
TEST(AudioReaders, EveryTruncatedPrefixIsSafe) {
    const std::vector<std::vector<std::uint8_t>> files = {
        ReadFileBytes(FixturePath("formats/wavpack.wv")), ReadFileBytes(FixturePath("formats/musepack_sv7.mpc")),
        ReadFileBytes(FixturePath("formats/musepack_sv8.mpc")), ReadFileBytes(FixturePath("formats/monkeys.ape")),
        ReadFileBytes(FixturePath("formats/wavpack_dsd.wv")), ReadFileBytes(FixturePath("formats/musepack_sv4.mpc"))};
    for (const auto& file : files) {
        for (std::size_t n = 0; n <= std::min<std::size_t>(file.size(), 200); ++n) {
            std::vector<std::uint8_t> prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
            // One stream for each reader, because reading moves the position.
            auto a = Stream(prefix), b = Stream(prefix), c = Stream(prefix);
            TWAVPackfile wv;
            TMPEGplus mpc;
            TMonkey ape;
            wv.LoadFromStream(a, 0);
            mpc.LoadFromStream(b, 0, 0);
            ape.LoadFromStream(c, 0, 0);
            EXPECT_GE(wv.Bitrate(), 0);
            EXPECT_GE(mpc.Duration(), 0);
            EXPECT_GE(ape.Bitrate(), 0);
        }
    }
}
