// Audio properties the ID3v2 codec reads from its host files, against
// mutagen and ffprobe, and the figures of hand-made headers.
#include "platform/rtl/ByteCursor.h"
#include "support/TestSupport.h"
#include "taglib/id3ape/ID3v2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Compares the audio properties that TID3v2Tag reads from its host files with those of independent
// tools, then with figures worked out for headers built in memory. TOracle is the common form:
// MutagenInfo fills it from a script's output and OursOf from the record that matches the detected
// file type, so both sides can be compared field by field. The other tests build bytes with Aiff,
// Wave or a local builder, pass them through Load and check the resulting numbers, including files
// with zero rates or truncated chunks.
struct TOracle {
    double Length = 0;
    std::uint32_t SampleRate = 0;
    std::uint32_t Channels = 0;
    std::uint32_t Bits = 0;
    std::int32_t KbitRate = 0;
};

// The script prints its values in the order in which they are extracted below, so the two must
// change together. Printing the length with repr keeps the full precision of the double, which the
// tight tolerance of the comparison needs.
TOracle MutagenInfo(const fs::path& p) {
    std::istringstream in(RunMutagen(
        "import sys, mutagen\n"
        "i = mutagen.File(sys.argv[1]).info\n"
        "print(repr(i.length), i.sample_rate, i.channels, i.bits_per_sample, i.bitrate)\n",
        p));
    TOracle o;
    int bitrate = 0;
    in >> o.Length >> o.SampleRate >> o.Channels >> o.Bits >> bitrate;
    // The script's bit rate is in bits per second, while the tag reports whole kbit/s, so it is
    // rounded before comparing.
    o.KbitRate = static_cast<std::int32_t>(std::lround(bitrate / 1000.0));
    return o;
}

// Sample rate, channels and bits per sample of the kind's own record.
TOracle OursOf(const TID3v2Tag& t) {
    TOracle o;
    o.Length = t.PlayTime();
    o.KbitRate = t.BitRate();
    switch (t.SourceFileType()) {
        case sftWAVE:
        case sftRF64:
            o.SampleRate = t.WAVInfo.SamplesPerSec;
            o.Channels = t.WAVInfo.Channels;
            o.Bits = t.WAVInfo.BitsPerSample;
            break;
        case sftAIFF:
            // The AIFF rate is stored as a floating-point number and is rounded to fit the integer
            // field.
            o.SampleRate = static_cast<std::uint32_t>(std::lround(t.AIFFInfo.SampleRate));
            o.Channels = t.AIFFInfo.Channels;
            o.Bits = t.AIFFInfo.SampleSize;
            break;
        case sftDSF:
            o.SampleRate = t.DSFInfo.SamplingFrequency;
            o.Channels = t.DSFInfo.ChannelNumber;
            o.Bits = t.DSFInfo.BitsPerSample;
            break;
        case sftDFF:
            // Its figures are DFFInfo's, not the tag's.
            o.Length = t.DFFInfo.PlayTime;
            o.KbitRate = static_cast<std::int32_t>(t.DFFInfo.BitRate);
            o.SampleRate = t.DFFInfo.SampleRate;
            o.Channels = t.DFFInfo.ChannelNumber;
            // The DFF record is not asked for a sample width, since DSD samples are one bit each.
            o.Bits = 1;
            break;
        default:
            break;
    }
    return o;
}

// The stream ends with this call, so the checks that follow see what loading stored in the tag.
// Success is not checked here, because some callers load hosts that carry no tag.
TID3v2Tag& Load(TID3v2Tag& tag, std::vector<std::uint8_t> bytes) {
    TMemoryStream s(std::move(bytes));
    tag.LoadFromStream(s);
    return tag;
}

// Builds a stereo 16-bit AIFF. The frame count and the number of sound bytes are independent, so a
// test can make them disagree. The 18 bytes of COMM are 2 + 4 + 2 + 10, the last being the
// extended rate.
std::vector<std::uint8_t> Aiff(std::uint32_t frames, const std::array<std::uint8_t, 10>& rate, std::size_t sound) {
    TByteBuilder b;
    b.Bytes("FORM").U32BE(0).Bytes("AIFF");
    b.Bytes("COMM").U32BE(18).U16BE(2).U32BE(frames).U16BE(16).Bytes(rate.data(), rate.size());
    // An odd sound size gets one padding byte that the chunk size does not count: 1001 is written
    // as the size but 1002 bytes follow.
    b.Bytes("SSND").U32BE(static_cast<std::uint32_t>(sound)).Fill(0, sound + (sound & 1));
    // The FORM size is known only at the end and leaves out its own 8-byte chunk header.
    b.PatchU32BE(4, static_cast<std::uint32_t>(b.Size() - 8));
    return b.Release();
}

// Builds a mono 8000 Hz WAVE with 4 bits per sample and a fixed byte rate of 4055. The fact chunk
// is written only when a value is given. fmtSize must be at least 16, as the fill below subtracts
// 16 from an unsigned number. The data gets no padding byte, so its size should be even.
std::vector<std::uint8_t> Wave(std::uint16_t format, std::uint16_t blockAlign, std::size_t data,
                               std::optional<std::uint32_t> fact, std::uint32_t fmtSize = 16) {
    TByteBuilder b;
    b.Bytes("RIFF").U32LE(0).Bytes("WAVE");
    b.Bytes("fmt ").U32LE(fmtSize).U16LE(format).U16LE(1).U32LE(8000).U32LE(4055).U16LE(blockAlign).U16LE(4);
    b.Fill(0, fmtSize - 16);
    if (fact) b.Bytes("fact").U32LE(4).U32LE(*fact);
    b.Bytes("data").U32LE(static_cast<std::uint32_t>(data)).Fill(0, data);
    b.PatchU32LE(4, static_cast<std::uint32_t>(b.Size() - 8));
    return b.Release();
}

}  // namespace

// Each host fixture's properties as mutagen (ffprobe for RF64, which mutagen
// does not open) reads them.
TEST(ID3v2HostProperties, FixturesAgreeWithMutagenAndFfprobe) {
    for (const char* fixture :
         {"hosts/wav_odd_id3.wav", "hosts/aiff.aiff", "hosts/aifc.aifc", "hosts/dsf.dsf", "hosts/dsdiff.dff"}) {
        SCOPED_TRACE(fixture);
        const fs::path p = FixturePath(fixture);
        TID3v2Tag tag;
        tag.LoadFromFile(p);
        const TOracle want = MutagenInfo(p);
        const TOracle got = OursOf(tag);
        // The lengths come from separate divisions and may differ in the last digits, while the
        // integer fields must match exactly.
        EXPECT_NEAR(got.Length, want.Length, 1e-9);
        EXPECT_EQ(got.SampleRate, want.SampleRate);
        EXPECT_EQ(got.Channels, want.Channels);
        EXPECT_EQ(got.Bits, want.Bits);
        EXPECT_EQ(got.KbitRate, want.KbitRate);
        // For DSDIFF the sample count is in DFFInfo; the tag's own count stays 0.
        if (tag.SourceFileType() == sftDFF) {
            EXPECT_GT(tag.DFFInfo.SampleCount, 0u);
        } else {
            EXPECT_GT(tag.SampleCount(), 0);
        }
    }
    TID3v2Tag rf64;
    rf64.LoadFromFile(FixturePath("hosts/rf64.wav"));
    const std::string probe = RunCommand("ffprobe -v error -select_streams a:0 -show_entries "
                                         "stream=sample_rate,channels,bits_per_sample,duration_ts -of csv=p=0 " +
                                         ShellQuote(FixturePath("hosts/rf64.wav").string()));
    std::ostringstream ours;
    // Written in the field order and CSV form of the ffprobe output, with its newline, so that one
    // string comparison covers all four values.
    ours << rf64.WAVInfo.SamplesPerSec << "," << rf64.WAVInfo.Channels << "," << rf64.WAVInfo.BitsPerSample << ","
         << rf64.SampleCount() << "\n";
    EXPECT_EQ(ours.str(), probe);
    EXPECT_EQ(rf64.SourceFileType(), sftRF64);
    EXPECT_DOUBLE_EQ(rf64.PlayTime(), 0.25);
    // The DSD figures of the records themselves.
    TID3v2Tag dsf;
    dsf.LoadFromFile(FixturePath("hosts/dsf.dsf"));
    // At one bit per sample, 32768 samples take 4096 bytes, exactly one block per channel.
    EXPECT_EQ(dsf.DSFInfo.SampleCount, 32768u);
    EXPECT_EQ(dsf.DSFInfo.ChannelType, dsfctStereo);
    EXPECT_EQ(dsf.DSFInfo.BlockSizePerChannel, 4096u);
    TID3v2Tag dff;
    dff.LoadFromFile(FixturePath("hosts/dsdiff.dff"));
    EXPECT_EQ(dff.DFFInfo.FormatVersion, u"1.5");
    EXPECT_EQ(dff.DFFInfo.CompressionName, u"Not Compressed");
    EXPECT_EQ(dff.DFFInfo.SampleCount, 32768u);
    EXPECT_DOUBLE_EQ(dff.DFFInfo.Ratio, 1.0);
}

// The 80-bit rate: 44100 Hz gives 10 s for 441000 frames; zero, infinite,
// NaN and negative rates give 0 (no division by them, no undefined bit rate).
TEST(ID3v2HostProperties, AiffRateFromTheExtendedValue) {
    struct TCase {
        const char* Name;
        std::array<std::uint8_t, 10> Rate;
        double Expected;
    };
    // The first two bytes are the sign and an exponent biased by 16383. For 44100, 0x400E means 2
    // to the power 15, and the mantissa starts with 0xAC44, which is 44100. The negative case is
    // the same number with the sign bit set. The last two have exponents far outside the range of
    // a double, above and below.
    const TCase cases[] = {
        {"44100", {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100},
        {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"infinite", {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"NaN", {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 1}, 0},
        {"negative", {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 0},
        {"beyond a double", {0x7F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"tiny", {0x00, 0x01, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.Name);
        TID3v2Tag tag;
        // The 1000 sound bytes are far fewer than 441000 frames would need, so the expected play
        // time can only come from the frame count in COMM.
        Load(tag, Aiff(441000, tc.Rate, 1000));
        EXPECT_EQ(tag.SourceFileType(), sftAIFF);
        EXPECT_EQ(tag.AIFFInfo.SampleRate, tc.Expected);
        EXPECT_EQ(tag.PlayTime(), tc.Expected ? 441000 / tc.Expected : 0);
        EXPECT_GE(tag.BitRate(), 0);
        if (!tc.Expected) {
            EXPECT_EQ(tag.BitRate(), 0);
        }
        // A rejected rate does not discard the rest of the chunk: the frame count is still read.
        EXPECT_EQ(tag.AIFFInfo.SampleFrames, 441000u);
    }
}

// Compressed WAVE data: the sample count is the fact chunk's, not the data
// size over the block size; PCM keeps the latter, also with an 18-byte fmt.
TEST(ID3v2HostProperties, WaveSampleCountOfCompressedDataComesFromFact) {
    struct TCase {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        std::int64_t Samples;
    };
    // Without fact, ADPCM falls back to 512 / 256 = 2. PCM gives 512 / 2 = 256 and ignores the 7
    // in its fact chunk. A block size of 0 gives 0 samples instead of a division by zero.
    const TCase cases[] = {
        {"ADPCM with fact", Wave(2, 256, 512, 1000), 1000},
        {"ADPCM without fact", Wave(2, 256, 512, std::nullopt), 2},
        {"PCM with fact", Wave(1, 2, 512, 7), 256},
        {"PCM, 18-byte fmt", Wave(1, 2, 512, std::nullopt, 18), 256},
        {"no block size", Wave(1, 0, 512, std::nullopt), 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.Name);
        TID3v2Tag tag;
        Load(tag, tc.Bytes);
        EXPECT_EQ(tag.SourceFileType(), sftWAVE);
        EXPECT_EQ(tag.SampleCount(), tc.Samples);
        EXPECT_DOUBLE_EQ(tag.PlayTime(), tc.Samples / 8000.0);
        // The rate comes from the header's bytes per second, so it holds even where the sample
        // count is 0: 4055 * 8 / 1000 is 32.44, reported as 32.
        EXPECT_EQ(tag.BitRate(), 4055 / 125);
        // A 16-byte fmt has no such field and the 18-byte one stores zero, so both must read as 0.
        EXPECT_EQ(tag.WAVInfo.cbSize, 0);
    }
}

// A stereo DSDIFF file at 2822400 Hz with 705600 sound bytes: 2822400
// samples, 1 s, 5645 kbit/s, ratio 1; a DST file takes its time from FRTE.
TEST(ID3v2HostProperties, DsdiffFiguresOfSoundAndDstChunks) {
    // Builds a stereo DSDIFF whose sound identifier serves both as the compression type in PROP
    // and as the name of the sound chunk, so the two agree. The property chunks go into their own
    // builder first because PROP needs their total size.
    auto dff = [](const std::string& sound, const std::vector<std::uint8_t>& body) {
        TByteBuilder prop;
        prop.Bytes("SND ").Bytes("FS  ").U64BE(4).U32BE(2822400).Bytes("CHNL").U64BE(10).U16BE(2).Bytes("SLFTSRGT");
        // The 20 bytes are a 4-byte type, a length byte, 14 characters and a zero that makes the
        // string field even.
        prop.Bytes("CMPR").U64BE(20).Bytes(sound).U8(14).Bytes("not compressed").U8(0);
        TByteBuilder b;
        b.Bytes("FRM8").U64BE(0).Bytes("DSD ").Bytes("FVER").U64BE(4).U32BE(0x01040000);
        b.Bytes("PROP").U64BE(prop.Size()).Bytes(prop.Data());
        b.Bytes(sound).U64BE(body.size()).Bytes(body);
        // Chunk sizes are 64-bit here, so the header left out of the total is 4 + 8 = 12 bytes,
        // not 8.
        b.PatchU64BE(4, b.Size() - 12);
        return b.Release();
    };
    TID3v2Tag dsd;
    Load(dsd, dff("DSD ", std::vector<std::uint8_t>(705600, 0x69)));
    EXPECT_EQ(dsd.SourceFileType(), sftDFF);
    EXPECT_EQ(dsd.DFFInfo.FormatVersion, u"1.4");
    // 705600 bytes are 5644800 bits, which two channels share as 2822400 samples each.
    EXPECT_EQ(dsd.DFFInfo.SampleCount, 2822400u);
    EXPECT_DOUBLE_EQ(dsd.DFFInfo.PlayTime, 1.0);
    // Two channels at 2822400 bits per second make 5644.8 kbit/s, rounded up to 5645.
    EXPECT_EQ(dsd.DFFInfo.BitRate, 5645u);
    EXPECT_DOUBLE_EQ(dsd.DFFInfo.Ratio, 1.0);
    // The figures are DFFInfo's; the tag's own play time, sample count and
    // bit rate are filled for the other hosts only.
    EXPECT_DOUBLE_EQ(dsd.PlayTime(), 0.0);
    EXPECT_EQ(dsd.SampleCount(), 0);
    EXPECT_EQ(dsd.BitRate(), 0);

    TByteBuilder dst;
    // FRTE holds the frame count and the frames per second. The DSTF chunk is a two-byte filler,
    // as the figures do not depend on its content.
    dst.Bytes("FRTE").U64BE(6).U32BE(150).U16BE(75).Bytes("DSTF").U64BE(2).U16BE(0);
    TID3v2Tag compressed;
    Load(compressed, dff("DST ", dst.Release()));
    // The builder stores the text "not compressed" for this file too, so the expected name must
    // come from the compression type and not from the stored string.
    EXPECT_EQ(compressed.DFFInfo.CompressionName, u"DST Encoded");
    EXPECT_EQ(compressed.DFFInfo.DSTFramesCount, 150u);
    EXPECT_EQ(compressed.DFFInfo.DSTFramesRate, 75);
    // 150 frames at 75 per second last 2 s, and 2 * 2822400 gives the 5644800 samples.
    EXPECT_DOUBLE_EQ(compressed.DFFInfo.PlayTime, 2.0);
    EXPECT_EQ(compressed.DFFInfo.SampleCount, 5644800u);
}

// Headers cut short or lying leave the figures at 0 and never stop the tag
// from loading.
TEST(ID3v2HostProperties, DamagedHeadersGiveZeroes) {
    auto wave = Wave(1, 2, 512, std::nullopt);
    wave.resize(30);  // inside the fmt chunk
    TID3v2Tag cut;
    Load(cut, wave);
    EXPECT_EQ(cut.SourceFileType(), sftWAVE);
    // The cut at byte 30 leaves the rate field itself intact, at bytes 24 to 27. It still reads as
    // 0, so an incomplete fmt chunk is not used in part.
    EXPECT_EQ(cut.WAVInfo.SamplesPerSec, 0u);
    EXPECT_EQ(cut.PlayTime(), 0);

    TByteBuilder dsf;
    // The header gives its own size of 28, a total of 28 + 52 bytes and a metadata offset of 0,
    // meaning no tag.
    dsf.Bytes("DSD ").U64LE(28).U64LE(28 + 52).U64LE(0);
    dsf.Bytes("fmt ").U64LE(52).U32LE(1).U32LE(0).U32LE(2).U32LE(2).U32LE(0).U32LE(1).U64LE(1000).U32LE(4096).U32LE(0);
    TID3v2Tag noRate;
    Load(noRate, dsf.Release());
    EXPECT_EQ(noRate.SourceFileType(), sftDSF);
    // The sampling frequency is 0 but the sample count of 1000 is kept; only the values that would
    // divide by the rate become 0.
    EXPECT_EQ(noRate.DSFInfo.SampleCount, 1000u);
    EXPECT_EQ(noRate.PlayTime(), 0);
    EXPECT_EQ(noRate.BitRate(), 0);

    // A tag still loads from a host whose format chunk is unreadable.
    TByteBuilder t;
    // A fmt chunk of 2 bytes holds the format code and nothing else, yet its size is correct, so
    // the reader can step over it to the id3 chunk.
    t.Bytes("RIFF").U32LE(0).Bytes("WAVE").Bytes("fmt ").U32LE(2).U16LE(1);
    // The chunk's 22 bytes are the 10-byte tag header plus 12 for one frame: a 10-byte frame
    // header, the encoding byte and the letter T.
    t.Bytes("id3 ").U32LE(22).Bytes("ID3").U8(3).U8(0).U8(0).SyncSafe32(12);
    t.Bytes("TIT2").U32BE(2).U16BE(0).U8(0).Bytes("T");
    t.PatchU32LE(4, static_cast<std::uint32_t>(t.Size() - 8));
    TID3v2Tag tagged;
    Load(tagged, t.Release());
    EXPECT_TRUE(tagged.Loaded);
    EXPECT_EQ(tagged.GetText(u"TIT2"), u"T");
    EXPECT_EQ(tagged.PlayTime(), 0);
}
