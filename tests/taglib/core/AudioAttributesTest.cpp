/*
 * Checks the stream properties that a TTags object reports through SourceAudioAttributes: play
 * time, channels, sample rate, sample size, sample count and bit rate. Some tests load fixtures
 * and compare the answers with ffprobe, mutagen or fixed numbers; others build small files byte by
 * byte, or set tag fields directly, to reach one rule of rounding, zero handling or priority. The
 * answers follow the tags' present state, so a reference taken once shows later changes to
 * TagLoadPriority or to a field. Parse settings have to be set before the load, as LoadWithReaders
 * does.
 */
#include "taglib/core/Tags.h"

#include "platform/rtl/ByteCursor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace testsupport;

namespace {

// A field left at 0 means the outside reader gave no value for it; the comparisons then fail
// unless the library answers 0 as well.
struct TProperties {
    double PlayTime = 0;
    int Channels = 0;
    int SampleRate = 0;
    int BitsPerSample = 0;
};

// The first audio stream as ffprobe reads it.
TProperties Ffprobe(const std::filesystem::path& file) {
    // With default=nw=1 ffprobe prints one key=value line per property and no section lines, so
    // the loop below can go by the key and does not depend on the order.
    const std::string out = RunCommand(
        "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels,duration,bits_per_raw_sample,bits_per_sample "
        "-of default=nw=1 " + ShellQuote(file.string()));
    TProperties p;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        // Without this check a line with no '=' would go on with npos + 1, which is 0, and be
        // taken whole as its own value.
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // std::stoi and std::stod throw on "N/A"; skipping the line leaves the field at 0.
        if (value == "N/A") continue;
        if (key == "sample_rate") p.SampleRate = std::stoi(value);
        else if (key == "channels") p.Channels = std::stoi(value);
        else if (key == "duration") p.PlayTime = std::stod(value);
        // PCM states its sample size in the other field.
        else if ((key == "bits_per_raw_sample" || key == "bits_per_sample") && std::stoi(value) != 0)
            p.BitsPerSample = std::stoi(value);
    }
    return p;
}

// The same as mutagen reads it (0 where it has no value).
TProperties Mutagen(const std::filesystem::path& file) {
    // The script prints length, channels, sample rate and sample size in the order in which the
    // fields are extracted below. The "or 0" turns a None into 0, which int() could not convert.
    const std::string out = RunMutagen(
        "import sys, mutagen\n"
        "i = mutagen.File(sys.argv[1]).info\n"
        "print(i.length, int(getattr(i, 'channels', 0) or 0), int(getattr(i, 'sample_rate', 0) or 0),\n"
        "      int(getattr(i, 'bits_per_sample', 0) or 0))\n",
        file);
    TProperties p;
    // If the script printed nothing, the extraction fails and the fields stay 0; the table test
    // catches that by asking for a play time above 0.
    std::istringstream in(out);
    in >> p.PlayTime >> p.Channels >> p.SampleRate >> p.BitsPerSample;
    return p;
}

// Turns on the optional readers first, because the load is what runs them. The ASSERT needs a
// function returning void, and on failure it leaves only this helper: the calling test goes on
// with whatever was loaded.
void LoadWithReaders(TTags& tags, const std::filesystem::path& file) {
    tags.ParseWavPackAudioAttributes = true;
    tags.ParseMusePackAudioAttributes = true;
    tags.ParseMonkeyAudioAttributes = true;
    tags.OggVorbisAndOpusTag.ParsePlayTime = true;
    ASSERT_EQ(tags.LoadFromFile(file), 0);
}

}  // namespace

TEST(AudioAttributes, EmptyContainerAnswersZero) {
    TTags tags;
    const TSourceAudioAttributes& a = *tags.SourceAudioAttributes;
    EXPECT_EQ(a.PlayTime(), 0.0);
    EXPECT_EQ(a.Channels(), 0);
    EXPECT_EQ(a.SamplesPerSec(), 0u);
    EXPECT_EQ(a.BitsPerSample(), 0);
    EXPECT_EQ(a.SampleCount(), 0);
    EXPECT_EQ(a.BitRate(), 0);
}

TEST(AudioAttributes, PropertyTableAgreesWithIndependentReaders) {
    struct Row {
        const char* fixture;
        bool useFfprobe;
        double playTimeTolerance;
        // Lossy codecs have no sample size; the oracles disagree about it.
        bool compareBits;
        // WMA's runtime attributes and the Opus header's input rate answer
        // nothing comparable.
        bool compareFormat;
        // The oracle's bit rate, kbit/s (0: not compared).
        int bitRate;
    };
    // The Musepack SV7 tolerance is one frame, 1152 / 44100 = about 0.026 s. The AIFF row passes
    // with an answer of 0 because EXPECT_NEAR accepts a difference equal to the tolerance: 0.25 -
    // 0 = 0.25.
    const Row rows[] = {
        {"formats/flac.flac", false, 0.001, true, true, 30},
        {"formats/ogg_flac.oga", false, 0.001, true, true, 0},
        {"formats/ogg_vorbis.ogg", true, 0.001, false, true, 14},
        {"formats/opus.opus", true, 0.001, false, false, 0},
        {"formats/mp4_aac.m4a", true, 0.001, false, true, 0},
        {"formats/mp4_alac.m4a", true, 0.001, true, true, 0},
        {"formats/wma.wma", true, 0.001, false, false, 24},
        {"formats/wavpack.wv", false, 0.001, true, true, 0},
        // Counted in whole frames of 1152 samples; the oracle counts the last
        // frame's own length.
        {"formats/musepack_sv7.mpc", false, 1152.0 / 44100, false, true, 0},
        {"formats/musepack_sv8.mpc", false, 0.001, false, true, 56},
        {"formats/monkeys.ape", false, 0.001, true, true, 0},
        {"formats/mp3_plain.mp3", false, 0.03, false, true, 32},
        {"formats/mp3_id3v2.mp3", false, 0.03, false, true, 8},
        {"formats/wav.wav", false, 0.001, true, true, 128},
        {"formats/rf64.wav", true, 0.001, true, true, 128},
        // Whole seconds: 0.25 s gives 0.
        {"formats/aiff.aiff", false, 0.25, true, true, 0},
        {"formats/dsf.dsf", false, 0.0001, true, true, 2822},
        {"formats/dsdiff.dff", false, 0.0001, true, true, 2822},
    };
    for (const Row& row : rows) {
        // Names the fixture in each failure message, since all rows share the same expectations.
        SCOPED_TRACE(row.fixture);
        const auto path = FixturePath(row.fixture);
        const TProperties want = row.useFfprobe ? Ffprobe(path) : Mutagen(path);
        TTags tags;
        LoadWithReaders(tags, path);
        const TSourceAudioAttributes& a = *tags.SourceAudioAttributes;
        // Guards the oracle itself: if the tool gave no duration, a zero from the library would
        // otherwise pass as agreement.
        EXPECT_GT(want.PlayTime, 0);
        EXPECT_NEAR(a.PlayTime(), want.PlayTime, row.playTimeTolerance);
        if (row.compareFormat) {
            EXPECT_EQ(a.Channels(), want.Channels);
            EXPECT_EQ(static_cast<int>(a.SamplesPerSec()), want.SampleRate);
        }
        if (row.compareBits) {
            EXPECT_EQ(a.BitsPerSample(), want.BitsPerSample);
        }
        if (row.bitRate != 0) {
            // One kbit/s either way allows for the two sides rounding differently.
            EXPECT_NEAR(a.BitRate(), row.bitRate, 1);
        }
        // Holds for rows without a bit rate to compare too, including AIFF, whose play time of 0
        // must not drag the bit rate down to 0.
        EXPECT_GT(a.BitRate(), 0);
    }
}

TEST(AudioAttributes, SampleCountsOfTheReadersAndCodecs) {
    struct Row { const char* fixture; std::int64_t samples; };
    // 0.25 s at each file's rate (Musepack SV8: 32 kHz).
    const Row rows[] = {{"formats/flac.flac", 2000}, {"formats/ogg_vorbis.ogg", 2000}, {"formats/wavpack.wv", 2000},
                        {"formats/musepack_sv8.mpc", 8000}, {"formats/monkeys.ape", 2000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        TTags tags;
        LoadWithReaders(tags, FixturePath(row.fixture));
        EXPECT_EQ(tags.SourceAudioAttributes->SampleCount(), row.samples);
    }
}

// A reader runs only when its setting is on and the file name has its extension. The three loads
// use the same bytes: setting on with the wrong extension, setting off with the right one, then
// both right.
TEST(AudioAttributes, ReadersNeedTheirSettingAndExtension) {
    TempCopy renamed("formats/wavpack.wv");
    const auto other = renamed.Path().parent_path() / "wavpack.bin";
    std::filesystem::copy_file(renamed.Path(), other);
    TTags tags;
    LoadWithReaders(tags, other);
    EXPECT_FALSE(tags.SourceAudioAttributes->WAVPackAttributes);
    EXPECT_EQ(tags.SourceAudioAttributes->PlayTime(), 0.0);

    // A fresh TTags has the WavPack setting off, so the file loads with result 0 but without the
    // reader's attributes.
    TTags off;
    ASSERT_EQ(off.LoadFromFile(renamed.Path()), 0);
    EXPECT_FALSE(off.SourceAudioAttributes->WAVPackAttributes);

    TTags on;
    LoadWithReaders(on, renamed.Path());
    // Has to be fatal: if the reader had not been kept here, the checks after Clear() would pass
    // without showing anything.
    ASSERT_TRUE(on.SourceAudioAttributes->WAVPackAttributes);
    // The next load starts without the readers of the last one.
    on.Clear();
    EXPECT_FALSE(on.SourceAudioAttributes->WAVPackAttributes);
    EXPECT_EQ(on.SourceAudioAttributes->PlayTime(), 0.0);
}

TEST(AudioAttributes, ReaderOfAnotherKindIsNotKept) {
    // A FLAC file named .ape: the Monkey's Audio reader finds no header.
    TempCopy flac("formats/flac.flac");
    const auto named = flac.Path().parent_path() / "flac.ape";
    std::filesystem::copy_file(flac.Path(), named);
    TTags tags;
    LoadWithReaders(tags, named);
    // Being asked for by the extension is not enough; a reader that refuses the file leaves no
    // attributes behind. The play time below then comes from the FLAC data, 2000 samples at 8000
    // Hz = 0.25 s.
    EXPECT_FALSE(tags.SourceAudioAttributes->MonkeyAttributes);
    EXPECT_NEAR(tags.SourceAudioAttributes->PlayTime(), 0.25, 0.001);
}

namespace {
// A Monkey's Audio 3.99 file of the given size: one frame of `samples`
// blocks, mono 16-bit at 8000 Hz.
std::vector<std::uint8_t> MonkeyFile(std::uint32_t samples, std::size_t fileSize) {
    TByteBuilder b;
    // The descriptor takes 52 bytes, the length it states: 36 written here and the 16 filled in
    // below. The 24 is the length of the header that follows it.
    b.Bytes("MAC ").U16LE(3990).U16LE(0).U32LE(52).U32LE(24).U32LE(0).U32LE(0).U32LE(0).U32LE(0).U32LE(0);
    b.Fill(0, 16);
    // The total is (frames - 1) * blocks per frame + blocks of the last frame. With one frame that
    // is just `samples`, so 16000 at 8000 Hz plays for 2 s.
    b.U16LE(2000).U16LE(0).U32LE(samples).U32LE(samples).U32LE(1).U16LE(16).U16LE(1).U32LE(8000);
    auto bytes = b.Release();
    // Pads to the exact size the bit rate is worked out from. Descriptor and header take 76 bytes,
    // so a smaller fileSize would cut the header off.
    bytes.resize(fileSize, 0x55);
    return bytes;
}
}  // namespace

// The bit rate is file size * 8 / play time / 1000, rounded to a whole number in a single step,
// with exact halves going to the even neighbour.
TEST(AudioAttributes, BitRatesAreRoundedOnceHalfToEven) {
    struct Case { std::size_t fileSize; int bitRate; };
    // Two seconds: size / 250 kbit/s.
    const Case cases[] = {{2625, 10}, {2875, 12}, {2626, 11}, {2624, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSize);
        TempCopy file("x.ape", MonkeyFile(16000, c.fileSize));
        TTags tags;
        LoadWithReaders(tags, file.Path());
        ASSERT_TRUE(tags.SourceAudioAttributes->MonkeyAttributes);
        EXPECT_EQ(tags.SourceAudioAttributes->BitRate(), c.bitRate);
        EXPECT_DOUBLE_EQ(tags.SourceAudioAttributes->PlayTime(), 2.0);
    }
}

TEST(AudioAttributes, UnknownLengthGivesZeroNotADivision) {
    // A WavPack block whose total sample count is unknown (0xFFFFFFFF).
    TByteBuilder b;
    // The size field counts the block without its first 8 bytes, hence 24 for a bare 32-byte
    // header. In the flags, the 1 means two bytes per sample, the clear bit 4 means stereo, and
    // rate index 9 from bit 23 up means 44100 Hz.
    b.Bytes("wvpk").U32LE(24).U16LE(0x410).U16LE(0).U32LE(0xFFFFFFFF).U32LE(0).U32LE(4410).U32LE(1 | (9u << 23)).U32LE(0);
    b.Fill(0, 200);
    TempCopy file("x.wv", b.Release());
    TTags tags;
    LoadWithReaders(tags, file.Path());
    const TSourceAudioAttributes& a = *tags.SourceAudioAttributes;
    // The block is still accepted. Only what depends on the length answers 0; the rate and the
    // channels come from the flags and stay known.
    ASSERT_TRUE(a.WAVPackAttributes);
    EXPECT_EQ(a.PlayTime(), 0.0);
    EXPECT_EQ(a.BitRate(), 0);
    EXPECT_EQ(a.SampleCount(), 0);
    EXPECT_EQ(a.SamplesPerSec(), 44100u);
    EXPECT_EQ(a.Channels(), 2);
}

// Each property is looked up along TagLoadPriority, and the first format that counts as a source
// settles it, even when its answer is 0. The fields are set by hand, so no file is needed and each
// value shows which format replied.
TEST(AudioAttributes, WalkFollowsTheLoadPriority) {
    TTags tags;
    TFlacTag& flac = tags.FlacTag;
    flac.FBitrate = 500;
    flac.FBitsPerSample = 16;
    flac.FChannels = 2;
    TOpusTag& ogg = tags.OggVorbisAndOpusTag;
    ogg.Format = ofVorbis;
    ogg.Info.BitRate = 0;
    ogg.Info.VorbisParameters.ChannelMode = 1;
    const TSourceAudioAttributes& a = *tags.SourceAudioAttributes;

    // All nine places are given; ttNone fills those not in use.
    tags.TagLoadPriority = {ttOpusVorbis, ttFlac, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone};
    // A Vorbis header without a nominal rate answers 0, and a lossy stream
    // has no sample size: FLAC behind it is not asked.
    EXPECT_EQ(a.BitRate(), 0);
    EXPECT_EQ(a.BitsPerSample(), 0);
    EXPECT_EQ(a.Channels(), 1);

    // Only the order changes; the same fields now give the FLAC values, so nothing was kept from
    // the earlier answers.
    tags.TagLoadPriority = {ttFlac, ttOpusVorbis, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone};
    EXPECT_EQ(a.BitRate(), 500);
    EXPECT_EQ(a.BitsPerSample(), 16);
    EXPECT_EQ(a.Channels(), 2);

    // A format missing from the priority is not asked.
    tags.TagLoadPriority = {ttAPEv2, ttID3v1, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone};
    // The FLAC and Vorbis fields still hold their values here, so the zeros come from the priority
    // alone.
    EXPECT_EQ(a.BitRate(), 0);
    EXPECT_EQ(a.Channels(), 0);
}

// An ID3v2 entry whose source file is MPEG ends the search for a sample size with 0, because MP3
// is lossy. It does so only from its own place in the order: a FLAC entry ahead of it still
// answers 16, and the 24 of WAV behind it is not reached.
TEST(AudioAttributes, MP3HasNoSampleSizeWhateverComesLater) {
    TempCopy mp3("formats/mp3_plain.mp3");
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(mp3.Path()), 0);
    // The rule hangs on the detected file type, which is why a real MP3 is loaded here instead of
    // only setting fields.
    ASSERT_EQ(tags.ID3v2Tag.SourceFileType(), sftMPEG);
    tags.FlacTag.FBitsPerSample = 16;
    tags.WAVTag.Attributes.BitsPerSample = 24;
    tags.TagLoadPriority = {ttID3v2, ttFlac, ttWAV, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone};
    EXPECT_EQ(tags.SourceAudioAttributes->BitsPerSample(), 0);
    tags.TagLoadPriority = {ttFlac, ttID3v2, ttWAV, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone};
    EXPECT_EQ(tags.SourceAudioAttributes->BitsPerSample(), 16);
}

// MP4 takes part in the bit rate search only once FAtommdatSize is above 0. Before that FLAC's 500
// is used; after that MP4's own figure stands, first the 0 and then the 96.
TEST(AudioAttributes, MP4BitRateCountsOnlyWithMediaData) {
    TTags tags;
    tags.FlacTag.FBitrate = 500;
    tags.TagLoadPriority = {ttMP4, ttFlac, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone};
    TMP4Tag& mp4 = tags.MP4Tag;
    mp4.FBitRate = 0;
    EXPECT_EQ(tags.SourceAudioAttributes->BitRate(), 500);
    mp4.FAtommdatSize = 1000;
    EXPECT_EQ(tags.SourceAudioAttributes->BitRate(), 0);
    mp4.FBitRate = 96;
    EXPECT_EQ(tags.SourceAudioAttributes->BitRate(), 96);
}

TEST(AudioAttributes, ReaderThatCannotReadEndsTheLoadEmpty) {
    // An APEv2-tagged WavPack file: the tag loads, then the reader's first
    // step fails.
    TTags probe;
    probe.ParseWavPackAudioAttributes = true;
    TempCopy file("formats/wavpack.wv");
    {
        // The writer has its own scope, so it is gone before the finished file is read back into
        // memory.
        TTags writer;
        ASSERT_EQ(writer.LoadFromFile(file.Path()), 0);
        writer.SetText(u"TITLE", u"Kept?");
        ASSERT_EQ(writer.SaveToFile(file.Path(), ttAPEv2), 0);
    }
    TMemoryStream bytes(ReadFileBytes(file.Path()));
    TTags without;
    // A budget too large to run out: this stream only counts the operations a load takes when the
    // WavPack reader is off.
    FailingStream counting(bytes, 1 << 30);
    ASSERT_EQ(without.LoadFromStream(counting), 0);
    // Proves that the tag can be read within the counted operations, so the failure below belongs
    // to the reader and not to the tag.
    ASSERT_EQ(without.GetText(u"TITLE"), u"Kept?");

    TTags tags;
    tags.ParseWavPackAudioAttributes = true;
    // Allows exactly the operations the tag load needed, so the next one, the reader's first,
    // fails. This relies on both loads doing the same work up to that point.
    FailingStream failing(bytes, counting.OperationsUsed(), true);
    EXPECT_EQ(tags.LoadFromStream(failing), 5);
    EXPECT_TRUE(failing.Failed());
    // A failed load keeps nothing: the APEv2 tag read before the error is dropped along with the
    // reader.
    EXPECT_FALSE(tags.Loaded);
    EXPECT_EQ(tags.Count(), 0);
    EXPECT_FALSE(tags.APEv2Tag.Loaded);
    EXPECT_FALSE(tags.SourceAudioAttributes->WAVPackAttributes);
}

namespace {
// An AIFF file that states `frames` sample frames of mono 16-bit audio at
// 8000 Hz (only a few of them present).
std::vector<std::uint8_t> AiffFile(std::uint32_t frames) {
    TByteBuilder comm;
    comm.U16BE(1).U32BE(frames).U16BE(16);
    // The sample rate as an 80-bit extended float: the exponent 0x400B less the bias 16383 is 12,
    // and the mantissa 0xFA / 0x80 is 1.953125, so 1.953125 * 4096 = 8000.
    comm.Bytes(std::vector<std::uint8_t>{0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0});
    TByteBuilder body;
    body.Bytes("AIFF").Bytes("COMM").U32BE(18).Bytes(comm.Release());
    // The chunk size covers the two 4-byte fields, offset and block size, and then 16 bytes of
    // sound, which is 8 sample frames whatever COMM states.
    body.Bytes("SSND").U32BE(8 + 16).U32BE(0).U32BE(0).Fill(0, 16);
    const auto bytes = body.Release();
    TByteBuilder file;
    // The FORM size leaves out its own 8-byte header, so the body has to be complete before this
    // can be written.
    file.Bytes("FORM").U32BE(static_cast<std::uint32_t>(bytes.size())).Bytes(bytes);
    return file.Release();
}
}  // namespace

TEST(AudioAttributes, AIFFPlayTimeIsWholeSecondsHalfToEven) {
    struct Case { std::uint32_t frames; double seconds; };
    // At 8000 Hz these are 10.6, 10.5, 11.5 and 10 s; the two halves go to 10 and 12, the even
    // neighbours.
    const Case cases[] = {{84800, 11}, {84000, 10}, {92000, 12}, {80000, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        TempCopy file("x.aiff", AiffFile(c.frames));
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
        ASSERT_EQ(tags.ID3v2Tag.SourceFileType(), sftAIFF);
        EXPECT_EQ(tags.SourceAudioAttributes->PlayTime(), c.seconds);
        // The exact frame count survives, though the play time is rounded: 84800 frames stay 84800
        // and are not turned into 11 * 8000.
        EXPECT_EQ(tags.SourceAudioAttributes->SampleCount(), c.frames);
        EXPECT_EQ(tags.SourceAudioAttributes->SamplesPerSec(), 8000u);
        EXPECT_EQ(tags.SourceAudioAttributes->BitsPerSample(), 16);
    }
}

// Files whose headers mislead a plain reading, against the peers within 1%:
// an MP3 Info frame written at a higher rate than its audio (ffmpeg, 22,050
// Hz, 32 kbit/s), DSD in WavPack (the DSD block's rate shift), and Musepack
// SV4 and SV5, whose headers hold no sample rate (ffprobe reads neither: mutagen).
TEST(AudioAttributes, MisleadingHeadersAgreeWithThePeers) {
    // The margin is taken from the peer's value, so a peer value of 0 would accept nothing but 0.
    auto within = [](double ours, double theirs) { return std::fabs(ours - theirs) <= std::fabs(theirs) * 0.01; };
    {
        const auto path = FixturePath("mp3/ffmpeg-tags.mp3");
        // csv=p=0 prints the bare number without a section name, in bit/s; it is divided by 1000
        // below to match BitRate().
        const std::string rate = RunCommand("ffprobe -v error -select_streams a:0 -show_entries stream=bit_rate -of csv=p=0 " +
                                            ShellQuote(path.string()));
        TTags tags;
        LoadWithReaders(tags, path);
        EXPECT_TRUE(within(tags.SourceAudioAttributes->BitRate(), std::stod(rate) / 1000)) << rate;
        // Checked apart from the bit rate, as the Info frame and the audio differ only in their
        // rate.
        EXPECT_EQ(tags.SourceAudioAttributes->SamplesPerSec(), 22050u);
    }
    {
        const auto path = FixturePath("formats/wavpack_dsd.wv");
        const TProperties want = Ffprobe(path);
        TTags tags;
        LoadWithReaders(tags, path);
        const TSourceAudioAttributes& a = *tags.SourceAudioAttributes;
        EXPECT_EQ(static_cast<int>(a.SamplesPerSec()), want.SampleRate);
        EXPECT_TRUE(within(a.PlayTime(), want.PlayTime)) << a.PlayTime() << " " << want.PlayTime;
        EXPECT_EQ(a.Channels(), want.Channels);
    }
    for (const char* name : {"formats/musepack_sv4.mpc", "formats/musepack_sv5.mpc"}) {
        SCOPED_TRACE(name);
        const auto path = FixturePath(name);
        const TProperties want = Mutagen(path);
        TTags tags;
        LoadWithReaders(tags, path);
        const TSourceAudioAttributes& a = *tags.SourceAudioAttributes;
        EXPECT_EQ(static_cast<int>(a.SamplesPerSec()), want.SampleRate);
        // Pins the oracle to a known rate, so that the two readers cannot agree merely by both
        // answering 0.
        EXPECT_EQ(want.SampleRate, 44100);
        EXPECT_TRUE(within(a.PlayTime(), want.PlayTime)) << a.PlayTime() << " " << want.PlayTime;
        EXPECT_EQ(a.BitRate(), 128);
    }
}
