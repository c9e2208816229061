// MPEG audio properties read with the ID3v2 tag: frame headers, the search
// for the first frame, Xing/Info/LAME and VBRI headers, and hostile input.
#include "ID3v2TestBytes.h"
#include "support/TestSupport.h"
#include "taglib/id3ape/ID3v2.h"
#include "taglib/id3ape/MPEGAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace id3test;
using testsupport::FixturePath;
using testsupport::TempCopy;
using testsupport::CountingStream;

namespace {

constexpr std::uint32_t kHeader128 = 0xFFFB9064;  // MPEG-1 Layer III, 128 kbit/s, 44100 Hz, joint stereo
constexpr std::size_t kFrame128 = 417;

// One frame: the header, `start` right behind it, filler up to `length`.
Bytes Frame(std::uint32_t header = kHeader128, std::size_t length = kFrame128, const Bytes& start = {}) {
    Bytes out = Cat({BE32(header), start});
    out.resize(std::max(length, out.size()), 0x55);
    return out;
}

Bytes Frames(std::size_t n, std::uint32_t header = kHeader128, std::size_t length = kFrame128) {
    Bytes out;
    for (std::size_t i = 0; i < n; ++i) {
        const Bytes f = Frame(header, length);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

Bytes BE16(std::uint16_t v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }

// The Xing/Info block of a stereo MPEG-1 frame (32 bytes of side
// information first) with frame and byte counts and a LAME extension.
Bytes XingBlock(std::string_view id, std::uint32_t frames, std::uint32_t bytes, Bytes delays = B({0x45, 0x12, 0xC4})) {
    return Cat({Bytes(32, 0), B(id), BE32(0x3), BE32(frames), BE32(bytes), B("LAME3.100"), {0x24, 0xC3},
                B({0, 0, 0, 0}), B({0, 0, 0, 0}), {0x00, 0x80}, delays, {0, 0}, {0, 0}, BE32(0), {0, 0}, {0, 0}});
}

// A VBRI block: 32 bytes after the header, then the fields at their fixed places.
Bytes VBRIBlock(std::uint32_t frames, std::uint32_t bytes) {
    return Cat({Bytes(32, 0), B("VBRI"), BE16(1), BE16(0x0D82), BE16(75), BE32(bytes), BE32(frames), BE16(0),
                BE16(1), BE16(2), BE16(1)});
}

struct Loaded {
    int Result;
    TSourceFileType Type;
    double PlayTime;
    std::int64_t SampleCount;
    std::int32_t BitRate;
    TMPEGHeader Info;
    std::int32_t APEv2Size;
};

Loaded LoadBytes(const Bytes& bytes, bool buffered = false, bool parse = true) {
    TID3v2Tag tag;
    tag.ParseAudioAttributes = parse;
    TMemoryStream s(bytes);
    const int r = tag.LoadFromStream(s, buffered);
    return {r, tag.SourceFileType(), tag.PlayTime(), tag.SampleCount(), tag.BitRate(), tag.MPEGInfo, tag.APEv2TagSize};
}

void ExpectSane(const Loaded& l, const std::string& what) {
    EXPECT_TRUE(std::isfinite(l.PlayTime)) << what;
    EXPECT_GE(l.PlayTime, 0) << what;
    EXPECT_GE(l.SampleCount, 0) << what;
    EXPECT_GE(l.BitRate, 0) << what;
    EXPECT_GE(l.Info.FrameCount, 0) << what;
    EXPECT_GE(l.Info.Bytes, 0) << what;
    EXPECT_GE(l.APEv2Size, 0) << what;
}

}  // namespace

// --- the frame header -------------------------------------------------------

TEST(MPEGHeader, DecodesEveryField) {
    const TMPEGHeader h = DecodeMPEGHeader(0xFFFA926D);  // CRC, padding, joint stereo MS, copyright, 50/15
    EXPECT_EQ(h.Version, tmpegv1);
    EXPECT_EQ(h.Layer, tmpegl3);
    EXPECT_TRUE(h.CRC);
    EXPECT_EQ(h.BitRate, 128u);
    EXPECT_EQ(h.SampleRate, 44100u);
    EXPECT_TRUE(h.Padding);
    EXPECT_FALSE(h._Private);
    EXPECT_EQ(h.ChannelMode, tmpegcmJointStereo);
    EXPECT_EQ(h.ModeExtension, tmpegmeMS);
    EXPECT_TRUE(h.Copyrighted);
    EXPECT_TRUE(h.Original);
    EXPECT_EQ(h.Emphasis, tmpege5015);
    EXPECT_EQ(h.FrameSize, 418);
    EXPECT_EQ(h.Header, 0xFFFA926Du);

    const TMPEGHeader mono = DecodeMPEGHeader(0xFFFB90F3);  // mode extension bits set but not joint stereo
    EXPECT_EQ(mono.ChannelMode, tmpegcmMono);
    EXPECT_EQ(mono.ModeExtension, tmpegmeNone);
    EXPECT_EQ(mono.Emphasis, tmpegeCCITJ17);
    EXPECT_FALSE(mono.CRC);
    EXPECT_EQ(mono.FrameSize, 417);
}

TEST(MPEGHeader, RatesLayersAndFrameLengths) {
    struct Case {
        std::uint32_t header;
        TMPEGVersion version;
        TMPEGLayer layer;
        std::uint32_t bitRate, sampleRate, samples;
        std::int32_t frameSize;
    };
    const Case cases[] = {
        {0xFFFB9000, tmpegv1, tmpegl3, 128, 44100, 1152, 417},
        {0xFFFB9200, tmpegv1, tmpegl3, 128, 44100, 1152, 418},
        {0xFFFBE400, tmpegv1, tmpegl3, 320, 48000, 1152, 960},
        {0xFFFD8800, tmpegv1, tmpegl2, 128, 32000, 1152, 576},
        {0xFFFF9000, tmpegv1, tmpegl1, 288, 44100, 384, 4 * 78},
        {0xFFF38000, tmpegv2, tmpegl3, 64, 22050, 576, 208},
        {0xFFF38400, tmpegv2, tmpegl3, 64, 24000, 576, 192},
        {0xFFF5E800, tmpegv2, tmpegl2, 160, 16000, 1152, 1440},
        // MPEG 2.5: half the MPEG-2 rates.
        {0xFFE34000, tmpegv25, tmpegl3, 32, 11025, 576, 208},
        {0xFFE34400, tmpegv25, tmpegl3, 32, 12000, 576, 192},
        {0xFFE34800, tmpegv25, tmpegl3, 32, 8000, 576, 288},
        // Free format, the bad bit-rate index, the reserved rate, the reserved version.
        {0xFFFB0000, tmpegv1, tmpegl3, 0xFFFF, 44100, 1152, static_cast<std::int32_t>(144000LL * 0xFFFF / 44100)},
        {0xFFFBF000, tmpegv1, tmpegl3, 0, 44100, 1152, 0},
        {0xFFFB9C00, tmpegv1, tmpegl3, 128, 0, 1152, 0},
        {0xFFEB9000, tmpegvUnknown, tmpegl3, 0, 0, 0, 0},
        {0xFFF99000, tmpegv1, tmpeglUnknown, 0, 44100, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.header));
        const TMPEGHeader h = DecodeMPEGHeader(c.header);
        EXPECT_EQ(h.Version, c.version);
        EXPECT_EQ(h.Layer, c.layer);
        EXPECT_EQ(h.BitRate, c.bitRate);
        EXPECT_EQ(h.SampleRate, c.sampleRate);
        EXPECT_EQ(MPEGSamplesPerFrame(h), c.samples);
        EXPECT_EQ(h.FrameSize, c.frameSize);
    }
}

TEST(MPEGHeader, FrameSizeOnlyForAcceptedValidHeaders) {
    const Bytes frame = Frame();
    EXPECT_EQ(GetMPEGFrameSize(frame, 0), 417);
    EXPECT_EQ(GetMPEGFrameSize(frame, 1), 0);
    EXPECT_EQ(GetMPEGFrameSize(frame, frame.size() - 3), 0);  // header cut short
    EXPECT_EQ(GetMPEGFrameSize(frame, frame.size() + 10), 0);
    for (std::uint32_t header : {0xFFFBF000u, 0xFFFB9C00u, 0xFFF99000u, 0xFFFF9000u, 0xFFE29000u, 0xFEFB9000u}) {
        const Bytes h = BE32(header);
        EXPECT_EQ(GetMPEGFrameSize(h, 0), 0) << std::hex << header;
    }
    const Bytes v25 = BE32(0xFFE34800);
    EXPECT_EQ(GetMPEGFrameSize(v25, 0), 288);
    // Free format has no length of its own: the stand-in rate gives one no
    // search window holds, so such a file is never taken for MPEG.
    const Bytes free = BE32(0xFFFB0000);
    EXPECT_EQ(GetMPEGFrameSize(free, 0), 213991);
    EXPECT_EQ(LoadBytes(Frames(20, 0xFFFB0000, 400)).Type, sftUnknown);
}

// --- encoder headers --------------------------------------------------------

TEST(MPEGVBRHeader, XingWithLAMEExtension) {
    const Bytes data = Cat({Frame(kHeader128, kFrame128, XingBlock("Xing", 1000, 300000)), Frames(2)});
    TMPEGHeader info = DecodeMPEGHeader(kHeader128);
    ASSERT_TRUE(ReadVBRHeader(data, 0, info));
    EXPECT_TRUE(info.HasXing);
    EXPECT_FALSE(info.HasInfo);
    EXPECT_TRUE(info.VBR);
    EXPECT_EQ(info.FrameCount, 1000);
    EXPECT_EQ(info.Bytes, 300000);
    EXPECT_EQ(info.EncoderShortVersionString, u"LAME3.100");
    EXPECT_EQ(info.InfoTagRevision, 2);
    EXPECT_EQ(info.VBRMethod, 4);
    EXPECT_EQ(info.LowpassFilterValue, 0xC3 * 100);
    EXPECT_EQ(info.ABROrMinimalBitrate, 0x80);
    EXPECT_EQ(info.EncoderDelay, 1105);
    EXPECT_EQ(info.EncoderPadding, 708);

    TMPEGHeader infoHeader = DecodeMPEGHeader(kHeader128);
    const Bytes cbr = Frame(kHeader128, kFrame128, XingBlock("Info", 40, 16680));
    ASSERT_TRUE(ReadVBRHeader(cbr, 0, infoHeader));
    EXPECT_TRUE(infoHeader.HasInfo);
    EXPECT_FALSE(infoHeader.VBR);

    TMPEGHeader none = DecodeMPEGHeader(kHeader128);
    EXPECT_FALSE(ReadVBRHeader(Frame(), 0, none));
    EXPECT_FALSE(none.HasXing || none.HasInfo || none.HasVBRI || none.VBR);
}

TEST(MPEGVBRHeader, CutShortGivesFalseWithoutReadingPastTheData) {
    const Bytes frame = Frame(kHeader128, kFrame128, XingBlock("Xing", 1000, 300000));
    // The block ends 88 bytes into the frame.
    for (std::size_t n = 0; n < 88; ++n) {
        TMPEGHeader info = DecodeMPEGHeader(kHeader128);
        EXPECT_FALSE(ReadVBRHeader(std::span(frame.data(), n), 0, info)) << n;
    }
}

// --- whole files against independent readers ---------------------------------

TEST(MPEGAudio, PropertiesAgreeWithFfprobeAndMutagen) {
    if (!testsupport::ToolAvailable("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    struct Case {
        const char* file;
        const char* oracleFile;  // the same audio without what we must not count
        TMPEGVersion version;
        bool xing, info;
        std::uint32_t channels;
        // Bytes the estimate counts as audio: the APEv2 header is not part
        // of the size its footer gives.
        int uncounted = 0;
    };
    const Case cases[] = {
        {"cbr128.mp3", "cbr128.mp3", tmpegv1, false, true, 2},
        {"vbr_v2.mp3", "vbr_v2.mp3", tmpegv1, true, false, 2},
        {"cbr_t.mp3", "cbr_t.mp3", tmpegv1, false, false, 2},
        {"ends_t.mp3", "cbr_t.mp3", tmpegv1, false, false, 2, 32},  // APEv2 and ID3v1 behind the audio
        {"mpeg2_22050.mp3", "mpeg2_22050.mp3", tmpegv2, false, false, 2},
        {"mpeg25_11025.mp3", "mpeg25_11025.mp3", tmpegv25, false, false, 2},
        {"mpeg25_12000.mp3", "mpeg25_12000.mp3", tmpegv25, false, false, 2},
        {"mono.mp3", "mono.mp3", tmpegv1, false, true, 1},
        {"id3v2.mp3", "id3v2.mp3", tmpegv1, false, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = FixturePath(std::string("mpeg/") + c.file);
        const auto oracle = FixturePath(std::string("mpeg/") + c.oracleFile);
        TID3v2Tag tag;
        tag.LoadFromFile(path);
        ASSERT_EQ(tag.SourceFileType(), sftMPEG);
        const TMPEGHeader& m = tag.MPEGInfo;
        EXPECT_EQ(m.Version, c.version);
        EXPECT_EQ(m.Layer, tmpegl3);
        EXPECT_EQ(m.HasXing, c.xing);
        EXPECT_EQ(m.HasInfo, c.info);
        EXPECT_EQ(m.VBR, c.xing);
        EXPECT_EQ(m.ChannelMode == tmpegcmMono ? 1u : 2u, c.channels);
        // lame counts the bytes from the first frame to the end.
        if (c.xing || c.info) {
            EXPECT_EQ(m.Bytes, static_cast<std::int64_t>(std::filesystem::file_size(path)) - m.Position);
        }

        std::istringstream mut(testsupport::RunMutagen(
            "import sys, mutagen.mp3\n"
            "i = mutagen.mp3.MP3(sys.argv[1]).info\n"
            "print(repr(i.length), i.bitrate, i.sample_rate, i.channels)\n",
            oracle));
        double length = 0;
        std::uint32_t bitrate = 0, rate = 0, channels = 0;
        mut >> length >> bitrate >> rate >> channels;
        ASSERT_TRUE(mut) << mut.str();
        std::istringstream ff(testsupport::RunCommand(
            "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels,bit_rate,duration "
            "-of default=nw=1:nk=1 " + testsupport::ShellQuote(oracle.string())));
        std::uint32_t ffRate = 0, ffChannels = 0;
        double ffDuration = 0, ffBitRate = 0;
        ff >> ffRate >> ffChannels >> ffDuration >> ffBitRate;
        ASSERT_TRUE(ff) << ff.str();

        EXPECT_EQ(m.SampleRate, rate);
        EXPECT_EQ(m.SampleRate, ffRate);
        EXPECT_EQ(c.channels, channels);
        EXPECT_EQ(c.channels, ffChannels);
        // mutagen drops the encoder delay and padding as we do; ffprobe keeps them.
        EXPECT_NEAR(tag.PlayTime() - c.uncounted * 8.0 / (m.BitRate * 1000), length, 0.001);
        EXPECT_NEAR(tag.PlayTime(), ffDuration, 2 * 1152.0 / m.SampleRate);
        if (m.FrameCount > 0)
            EXPECT_EQ(tag.SampleCount(), std::llround(length * m.SampleRate));
        else
            EXPECT_EQ(tag.SampleCount(), 0);
        if (m.VBR) {
            // The bytes behind the first frame over the trimmed duration.
            EXPECT_EQ(tag.BitRate(), static_cast<int>(std::filesystem::file_size(path) / (tag.PlayTime() * 125) + 0.5));
            EXPECT_NEAR(tag.BitRate(), ffBitRate / 1000, 0.1 * ffBitRate / 1000);
            EXPECT_NEAR(tag.BitRate(), bitrate / 1000.0, 0.1 * bitrate / 1000);
        } else {
            EXPECT_EQ(static_cast<std::uint32_t>(tag.BitRate()), m.BitRate);
            EXPECT_NEAR(tag.BitRate(), bitrate / 1000.0, 1);
            EXPECT_NEAR(tag.BitRate(), ffBitRate / 1000, 1);
        }
    }
}

TEST(MPEGAudio, LAMEHeaderOfRealFiles) {
    TID3v2Tag cbr;
    cbr.LoadFromFile(FixturePath("mpeg/cbr128.mp3"));
    EXPECT_EQ(cbr.MPEGInfo.EncoderShortVersionString, u"LAME3.100");
    EXPECT_GT(cbr.MPEGInfo.FrameCount, 0);
    EXPECT_EQ(cbr.SampleCount(), cbr.MPEGInfo.FrameCount * 1152 - cbr.MPEGInfo.EncoderDelay - cbr.MPEGInfo.EncoderPadding);
    EXPECT_EQ(cbr.MPEGInfo.Position, 0);
    EXPECT_DOUBLE_EQ(cbr.GetFramePlayTime(), 1152.0 / 44100);

    TID3v2Tag tagged;
    ASSERT_EQ(tagged.LoadFromFile(FixturePath("mpeg/id3v2.mp3")), id3v2Success);
    EXPECT_EQ(tagged.GetText(u"TIT2"), u"Sine");
    EXPECT_EQ(tagged.MPEGInfo.Position, tagged.Size);
    EXPECT_EQ(tagged.APEv2TagSize, 0);

    TID3v2Tag ends;
    ends.LoadFromFile(FixturePath("mpeg/ends_t.mp3"));
    EXPECT_GT(ends.APEv2TagSize, 32);

    TID3v2Tag notMPEG;
    TMemoryStream text(Cat({Tag(3, 0, Frame23("TIT2", Text("x"))), B("no audio here")}));
    ASSERT_EQ(notMPEG.LoadFromStream(text), id3v2Success);
    EXPECT_EQ(notMPEG.SourceFileType(), sftUnknown);
    EXPECT_EQ(notMPEG.GetFramePlayTime(), 0.0);
}

TEST(MPEGAudio, VBRIHeaderAgreesWithMutagen) {
    const std::uint32_t frames = 20;
    const Bytes file = Cat({Frame(kHeader128, kFrame128, VBRIBlock(frames, (frames + 1) * kFrame128)), Frames(frames)});
    const Loaded l = LoadBytes(file);
    ASSERT_EQ(l.Type, sftMPEG);
    EXPECT_TRUE(l.Info.HasVBRI);
    EXPECT_TRUE(l.Info.VBR);
    EXPECT_FALSE(l.Info.HasXing || l.Info.HasInfo);
    EXPECT_EQ(l.Info.FrameCount, frames);
    EXPECT_EQ(l.Info.Bytes, (frames + 1) * kFrame128);
    EXPECT_EQ(l.Info.Quality, 75u);
    EXPECT_EQ(l.SampleCount, frames * 1152);
    EXPECT_DOUBLE_EQ(l.PlayTime, frames * 1152.0 / 44100);
    EXPECT_EQ(l.BitRate, static_cast<int>(file.size() / (l.PlayTime * 125) + 0.5));

    TempCopy copy("vbri.mp3", file);
    std::istringstream mut(testsupport::RunMutagen(
        "import sys, mutagen.mp3\n"
        "i = mutagen.mp3.MP3(sys.argv[1]).info\n"
        "print(repr(i.length), i.sample_rate, i.bitrate_mode)\n",
        copy.Path()));
    double length = 0;
    std::uint32_t rate = 0;
    std::string mode;
    mut >> length >> rate >> mode;
    EXPECT_NEAR(l.PlayTime, length, 1e-9) << mut.str();
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(mode, "BitrateMode.VBR");
}

TEST(MPEGAudio, TLENAndParseAudioAttributes) {
    const Bytes audio = Cat({Frame(kHeader128, kFrame128, XingBlock("Info", 10, 4170)), Frames(9)});
    const Bytes tagged = Cat({Tag(3, 0, Frame23("TLEN", Text("2500"))), audio});

    const Loaded off = LoadBytes(tagged, false, false);
    EXPECT_EQ(off.Type, sftMPEG);
    EXPECT_EQ(off.PlayTime, 0);
    EXPECT_EQ(off.Info.SampleRate, 0u);

    TID3v2Tag tlen;
    tlen.UseTLENForPlaytime = true;
    TMemoryStream s(tagged);
    ASSERT_EQ(tlen.LoadFromStream(s), id3v2Success);
    EXPECT_DOUBLE_EQ(tlen.PlayTime(), 2.5);
    EXPECT_EQ(tlen.MPEGInfo.Position, static_cast<std::int64_t>(tagged.size() - audio.size()));

    // Text that is no length is ignored, and the frames decide.
    TID3v2Tag bad;
    bad.UseTLENForPlaytime = true;
    TMemoryStream s2(Cat({Tag(3, 0, Frame23("TLEN", Text("-5000"))), audio}));
    bad.LoadFromStream(s2);
    EXPECT_DOUBLE_EQ(bad.PlayTime(), (10 * 1152 - 1813) / 44100.0);

    TID3v2Tag copy;
    copy.Assign(bad);
    EXPECT_EQ(copy.MPEGInfo.FrameCount, 10);
    EXPECT_EQ(copy.SourceFileType(), sftMPEG);
    copy.Clear();
    EXPECT_EQ(copy.MPEGInfo.FrameCount, 0);
    EXPECT_EQ(copy.GetFramePlayTime(), 0);
}

// --- the search -------------------------------------------------------------

TEST(MPEGSearch, NeedsTwoFramesInARowWithinTheSearchLength) {
    // A lone header, a false sync right before real frames, 0xFF padding in front.
    EXPECT_EQ(LoadBytes(Frame()).Type, sftUnknown);
    EXPECT_EQ(LoadBytes(Cat({Frame(), Bytes(100, 0x55), Frame()})).Type, sftUnknown);
    const Bytes falseSync = Cat({B({0xFF, 0xFB, 0x90, 0x64}), Bytes(57, 0x55), Frames(3)});
    EXPECT_EQ(LoadBytes(falseSync).Info.Position, 61);
    const Bytes ffPadding = Cat({Bytes(9, 0xFF), Frames(3)});
    EXPECT_EQ(LoadBytes(ffPadding).Info.Position, 9);
    // Garbage between frames later on does not matter; garbage between the
    // first two does.
    const Bytes later = Cat({Frames(2), Bytes(333, 0x00), Frames(2)});
    EXPECT_EQ(LoadBytes(later).Info.Position, 0);
    const Bytes between = Cat({Frame(), Bytes(5, 0x00), Frames(3)});
    EXPECT_EQ(LoadBytes(between).Info.Position, static_cast<std::int64_t>(kFrame128 + 5));

    // The first header must start within MPEGSearchLength bytes.
    const Bytes far = Cat({Bytes(4096, 0), Frames(3)});
    EXPECT_EQ(LoadBytes(far).Type, sftUnknown);
    const Bytes near = Cat({Bytes(4095, 0), Frames(3)});
    EXPECT_EQ(LoadBytes(near).Info.Position, 4095);
    for (bool buffered : {false, true}) EXPECT_EQ(LoadBytes(near, buffered).Type, sftMPEG);
}

TEST(MPEGSearch, OtherContainersAreNotSearched) {
    // Frame-like bytes inside an Ogg, FLAC, MP4 or ASF file are that
    // container's data, not MPEG audio; behind a tag, too.
    const Bytes asf = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
    const Bytes tag = Tag(3, 0, Frame23("TIT2", Text("x")), 0);
    for (const Bytes& start : {B({'O', 'g', 'g', 'S'}), B({'f', 'L', 'a', 'C'}), B({0, 0, 0, 32, 'f', 't', 'y', 'p'}), asf}) {
        const Bytes file = Cat({start, Bytes(20, 0), Frames(3)});
        EXPECT_EQ(LoadBytes(file).Type, sftUnknown);
        TMemoryStream tagged(Cat({tag, file}));
        TID3v2Tag t;
        EXPECT_EQ(t.LoadFromStream(tagged, true), id3v2Success);
        EXPECT_EQ(t.SourceFileType(), sftUnknown);
        // The same frames behind other bytes are found.
        EXPECT_EQ(LoadBytes(Cat({Bytes(start.size(), 0), Bytes(20, 0), Frames(3)})).Type, sftMPEG);
    }
}

TEST(MPEGSearch, StartsThatOnlyPartlyLookLikeAnotherContainerAreSearched) {
    // Bytes that share a prefix with a container's mark, or hold it one
    // byte off, are no container: the frames behind them are found, behind
    // a tag too, in a file shorter than one read step and in a long one.
    const Bytes tag = Tag(3, 0, Frame23("TIT2", Text("x")), 0);
    const std::vector<Bytes> starts = {
        B({'O', 'g', 'g'}), B({'O', 'g', 'g', 's'}), B({'f', 'L', 'a'}), B({'f', 'L', 'a', 'c'}),
        B({0, 0, 0, 'f', 't', 'y', 'p', 0}), B({0, 0, 0, 0, 0, 'f', 't', 'y', 'p'}), B({0, 0, 0, 0, 'f', 't', 'y'}),
        B({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF}), B({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x12})};
    for (const Bytes& start : starts) {
        for (std::size_t frames : {2u, 40u}) {
            const Bytes file = Cat({start, Frames(frames)});
            SCOPED_TRACE(testing::Message() << start.size() << " bytes, " << frames << " frames");
            for (bool buffered : {false, true}) {
                const Loaded l = LoadBytes(file, buffered);
                EXPECT_EQ(l.Type, sftMPEG);
                EXPECT_EQ(l.Info.Position, static_cast<std::int64_t>(start.size()));
                TMemoryStream tagged(Cat({tag, file}));
                TID3v2Tag t;
                EXPECT_EQ(t.LoadFromStream(tagged, buffered), id3v2Success);
                EXPECT_EQ(t.SourceFileType(), sftMPEG);
                EXPECT_EQ(t.MPEGInfo.Position, static_cast<std::int64_t>(tag.size() + start.size()));
            }
        }
    }
}

TEST(MPEGSearch, ReadsABoundedWindowNeverTheWholeAudio) {
    const Bytes tag = Tag(3, 0, Frame23("TIT2", Text("x")), 100);
    auto bytesRead = [](const Bytes& file, bool buffered) {
        TMemoryStream inner(file);
        CountingStream counting(inner);
        TID3v2Tag t;
        EXPECT_EQ(t.LoadFromStream(counting, buffered), id3v2Success);
        EXPECT_EQ(t.SourceFileType(), sftMPEG);
        return counting.BytesRead;
    };
    for (bool buffered : {false, true}) {
        SCOPED_TRACE(buffered);
        // ~834 KB of audio behind 1000 bytes that are none: the search range
        // (MPEGSearchLength) and kMPEGProbeTail behind it at most, plus the
        // 160 bytes at the end; the buffered stream may read one block more.
        const Bytes far = Cat({tag, Bytes(1000, 0), Frames(2000)});
        EXPECT_LE(bytesRead(far, buffered), static_cast<std::int64_t>(tag.size() + 4096 + kMPEGProbeTail + 160 + 1024));
        // A first frame right behind the tag takes one step, two when the
        // second header lies beyond it.
        const Bytes near = Cat({tag, Frame(kHeader128, kFrame128, XingBlock("Xing", 2000, 2000 * 417)), Frames(2000)});
        EXPECT_LE(bytesRead(near, buffered), static_cast<std::int64_t>(tag.size() + kMPEGReadStep + 160 + 1024));
        const Bytes big = Cat({tag, Frames(2000, 0xFFFBE000, 1044)});  // 320 kbit/s, 44100 Hz
        EXPECT_LE(bytesRead(big, buffered), static_cast<std::int64_t>(tag.size() + 2 * kMPEGReadStep + 160 + 1024));
    }
}

TEST(MPEGSearch, ReadingInStepsFindsWhatTheWholeWindowHolds) {
    // A Layer II frame of 1728 bytes at offset 10 whose second header lies
    // beyond the first step, and a Layer III pair at 200: the first wins.
    const std::uint32_t layer2 = 0xFFFDE800;  // MPEG-1 Layer II, 384 kbit/s, 32000 Hz
    ASSERT_EQ(DecodeMPEGHeader(layer2).FrameSize, 1728);
    Bytes file = Cat({Bytes(10, 0), Frame(layer2, 1728), Frames(3)});
    file.resize(20000, 0x55);
    std::copy_n(Frames(2).begin(), 2 * kFrame128, file.begin() + 200);
    for (bool buffered : {false, true}) {
        const Loaded l = LoadBytes(file, buffered);
        EXPECT_EQ(l.Info.Position, 10);
        EXPECT_EQ(l.Info.Layer, tmpegl2);
        EXPECT_EQ(FindMPEGAudio(file, 4096), std::optional<std::size_t>(10));
    }
    // The encoder header of a frame near the end of a step is read whole.
    const Bytes late = Cat({Bytes(1000, 0), Frame(kHeader128, kFrame128, XingBlock("Xing", 20, 20 * 417)), Frames(20)});
    const Loaded l = LoadBytes(late);
    EXPECT_EQ(l.Info.Position, 1000);
    EXPECT_EQ(l.Info.FrameCount, 20);
    EXPECT_EQ(l.Info.EncoderDelay, 1105);
}

// --- hostile input ------------------------------------------------------------

TEST(MPEGHostile, EveryPrefixOfARealFile) {
    const Bytes file = testsupport::ReadFileBytes(FixturePath("mpeg/cbr128.mp3"));
    for (std::size_t n = 0; n <= 2000; ++n) {
        const Loaded l = LoadBytes(Bytes(file.begin(), file.begin() + n));
        ExpectSane(l, std::to_string(n));
        // The Info header's 40 frames cannot fit a prefix: no duration from them.
        if (l.Type == sftMPEG) {
            EXPECT_LE(l.PlayTime, n * 8.0 / 128000 + 1e-9) << n;
        }
    }
    for (const char* name : {"mpeg/id3v2.mp3", "mpeg/vbr_v2.mp3", "mpeg/mpeg25_12000.mp3"}) {
        const Bytes whole = testsupport::ReadFileBytes(FixturePath(name));
        for (std::size_t n = 0; n <= std::min<std::size_t>(whole.size(), 9000); ++n)
            ExpectSane(LoadBytes(Bytes(whole.begin(), whole.begin() + n)), name + std::string(" ") + std::to_string(n));
    }
}

TEST(MPEGHostile, LyingCountsGiveZeroNotNonsense) {
    struct Case {
        const char* name;
        Bytes first;
        std::int64_t frameCount, bytes, sampleCount;
    };
    const Case cases[] = {
        {"huge Xing frame count", XingBlock("Xing", 0xFFFFFFFF, 4170), 0, 4170, 0},
        {"huge Xing byte count", XingBlock("Xing", 10, 0xFFFFFFFF), 10, 0, 10 * 1152 - 1813},
        {"more frames than bytes", XingBlock("Info", 1000, 4170), 0, 4170, 0},
        {"delay and padding beyond the samples", XingBlock("Xing", 1, 4170, B({0xFF, 0xFF, 0xFF})), 1, 4170, 0},
        {"huge VBRI counts", VBRIBlock(0xFFFFFFFF, 0xFFFFFFFF), 0, 0, 0},
        {"zero Xing frame count", XingBlock("Xing", 0, 4170), 0, 4170, 0},
    };
    for (const Case& c : cases) {
        const Bytes file = Cat({Frame(kHeader128, kFrame128, c.first), Frames(9)});
        const Loaded l = LoadBytes(file);
        ASSERT_EQ(l.Type, sftMPEG) << c.name;
        ExpectSane(l, c.name);
        EXPECT_EQ(l.Info.FrameCount, c.frameCount) << c.name;
        EXPECT_EQ(l.Info.Bytes, c.bytes) << c.name;
        EXPECT_EQ(l.SampleCount, c.sampleCount) << c.name;
        // Without a usable count the duration is the bytes at the first
        // frame's rate: 10 frames of 128 kbit/s.
        if (c.sampleCount == 0) {
            EXPECT_NEAR(l.PlayTime, file.size() * 8.0 / 128000, 1e-9) << c.name;
        }
        EXPECT_LT(l.BitRate, 1000) << c.name;
    }
}

TEST(MPEGHostile, LyingAPEv2FooterIsNotCounted) {
    Bytes footer = Cat({B("APETAGEX"), {0xD0, 0x07, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, Bytes(16, 0)});
    const Bytes audio = Frames(10);
    const Loaded lying = LoadBytes(Cat({audio, footer}));
    EXPECT_EQ(lying.APEv2Size, 0);
    ExpectSane(lying, "lying footer");
    EXPECT_NEAR(lying.PlayTime, (audio.size() + 32) * 8.0 / 128000, 1e-9);

    footer[12] = 64;
    footer[13] = footer[14] = footer[15] = 0;
    const Bytes id3v1 = Cat({B("TAG"), Bytes(125, 0)});
    const Loaded fair = LoadBytes(Cat({audio, Bytes(32, 'a'), footer, id3v1}));
    EXPECT_EQ(fair.APEv2Size, 64);
    EXPECT_NEAR(fair.PlayTime, audio.size() * 8.0 / 128000, 1e-9);
}
