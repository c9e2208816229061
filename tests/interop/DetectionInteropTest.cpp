// Content detection and picture-block decoding checked against independent
// tools: ffprobe (with mediainfo and sox telling the variants apart that it
// names alike) for the kind of each corpus file, mutagen for the
// METADATA_BLOCK_PICTURE value.
#include "taglib/core/Detection.h"
#include "taglib/core/Pictures.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// The corpus files that no oracle reads (OptimFROG) are left out.
const char* const kOracleFiles[] = {
    "aifc.aifc",     "aiff.aiff",        "dsdiff.dff",       "dsf.dsf",        "flac.flac",
    "monkeys.ape",   "mp3_id3v2.mp3",    "mp3_plain.mp3",    "mp4_aac.m4a",    "mp4_alac.m4a",
    "musepack_sv7.mpc", "musepack_sv8.mpc", "ogg_flac.oga",  "ogg_theora.ogv", "ogg_vorbis.ogg",
    "opus.opus",     "rf64.wav",         "wav.wav",          "wav_id3v2.wav",  "wavpack.wv",
    "wma.wma",
};

// What ffprobe says of a file: its format name, which may be a comma-separated list of names, and
// the codec of each stream in the order printed.
struct TProbe {
    std::string Format;
    std::vector<std::string> Codecs;
};

// Returns false when ffprobe fails or names no format. On a failed run it returns before out is
// reset, so the caller's value stays as it was.
bool Probe(const std::filesystem::path& p, TProbe& out) {
    int status = 0;
    const std::string text = RunCommand("ffprobe -v quiet -show_entries format=format_name:stream=codec_name "
                                        "-of default=nw=1 " + ShellQuote(p.string()), &status);
    if (status != 0) return false;
    std::istringstream lines(text);
    std::string line;
    out = {};
    while (std::getline(lines, line)) {
        // The output is bare key=value lines. rfind with position 0 matches only at the start of a
        // line, and 12 and 11 are the lengths of the two prefixes.
        if (line.rfind("format_name=", 0) == 0) out.Format = line.substr(12);
        if (line.rfind("codec_name=", 0) == 0) out.Codecs.push_back(line.substr(11));
    }
    return !out.Format.empty();
}

std::string FirstLine(const std::string& command) {
    const std::string text = RunCommand(command);
    // With no newline, find gives npos and substr returns the whole text. A failed command is not
    // reported here: it shows only as text that matches no expected name.
    return text.substr(0, text.find('\n'));
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
    for (const auto& s : list)
        if (s == item) return true;
    return false;
}

// The kind the oracles see in a file; -1 when they name something that
// detection has no value for.
int OracleKind(const std::filesystem::path& p, const TProbe& probe) {
    // The format name alone decides where it stands for one kind. Where it covers several, the
    // codecs or a second tool decide.
    const std::string& f = probe.Format;
    if (f == "mp3") return dafMPEG;
    if (f == "flac") return dafFlac;
    if (f == "ogg") {
        // A Theora stream comes first in a file that also carries audio.
        if (Has(probe.Codecs, "theora")) return dafOggTheora;
        if (Has(probe.Codecs, "flac")) return dafOggFlac;
        if (Has(probe.Codecs, "opus")) return dafOggOpus;
        if (Has(probe.Codecs, "vorbis")) return dafOggVorbis;
        return -1;
    }
    // ffprobe names this whole family with one list, so only its beginning is compared.
    if (f.rfind("mov,mp4", 0) == 0) return dafMP4;
    if (f == "wav") {
        const std::string profile = FirstLine("mediainfo --Inform='General;%Format_Profile%' " + ShellQuote(p.string()));
        // Any other profile, or none at all, counts as plain RIFF WAVE.
        return profile == "RF64" ? dafRF64 : dafRIFFWAVE;
    }
    if (f == "aiff") return FirstLine("soxi -t " + ShellQuote(p.string())) == "aifc" ? dafAIFC : dafAIFF;
    // "iff" alone is too broad a name, so the DSD codec must be present too. Otherwise the result
    // is -1.
    if (f == "iff" && Has(probe.Codecs, "dsd_msbf")) return dafDSDIFF;
    if (f == "dsf") return dafDSF;
    if (f == "ape") return dafMonkeysAudio;
    if (f == "mpc" || f == "mpc8") return dafMusepack;
    if (f == "wv") return dafWavPack;
    // Unlike -1, this is a real expectation: detection must answer dafUnknown for the file.
    if (f == "asf") return dafUnknown;  // WMA: of no kind that detection knows
    return -1;
}

// Builds an ID3v2.3 tag with one title frame and 40 zero bytes of padding.
std::vector<std::uint8_t> LeadingTag() {
    // The explicit length is needed because the text contains zero bytes. The 16 bytes are a
    // 10-byte frame header and 6 of content, the encoding byte and "Title", which is the size
    // stated in the header.
    std::vector<std::uint8_t> frames = BytesOf(std::string("TIT2\0\0\0\6\0\0\0Title", 16));
    frames.resize(frames.size() + 40, 0);
    std::vector<std::uint8_t> tag = BytesOf(std::string("ID3\3\0\0\0\0\0", 9));
    // The size leaves out the 10-byte header and is stored with 7 bits to a byte. Here it is 16 +
    // 40 = 56, which fits the last byte; from 128 on it would have to be spread over more bytes.
    tag.push_back(static_cast<std::uint8_t>(frames.size()));
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}

}  // namespace

TEST(DetectionInterop, CorpusAgreesWithFfprobe) {
    for (const char* tool : {"ffprobe", "mediainfo", "soxi"}) {
        if (!ToolAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    for (const char* name : kOracleFiles) {
        SCOPED_TRACE(name);
        const auto path = FixturePath(std::string("formats/") + name);
        TProbe probe;
        ASSERT_TRUE(Probe(path, probe));
        const int expected = OracleKind(path, probe);
        // Stops at a file the oracles cannot classify, since -1 is no kind to compare with.
        ASSERT_NE(expected, -1) << probe.Format;
        EXPECT_EQ(DetectAudioFormat(path), expected);

        // The same audio behind a leading ID3v2 tag, where ffprobe reads it so.
        const auto bytes = ReadFileBytes(path);
        // A file that already starts with an ID3v2 tag is not given a second one in front.
        if (bytes.size() >= 3 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3') continue;
        auto tagged = LeadingTag();
        tagged.insert(tagged.end(), bytes.begin(), bytes.end());
        TempCopy copy(std::string("tagged_") + name, tagged);
        TProbe taggedProbe;
        if (!Probe(copy.Path(), taggedProbe)) continue;  // ffprobe reads no DSF behind a tag
        // The expected kind was worked out from the untagged file, so ffprobe must first see the
        // same format through the tag.
        EXPECT_EQ(taggedProbe.Format, probe.Format);
        EXPECT_EQ(DetectAudioFormat(copy.Path()), expected);
    }
}

TEST(DetectionInterop, PictureBlockWrittenByMutagen) {
    const char* script = R"(
import base64, sys
from mutagen.flac import Picture
p = Picture()
p.type = 4
p.mime = 'image/jpeg'
p.desc = 'Back \u00e9\u4e2d'
p.width, p.height, p.depth, p.colors = 640, 480, 24, 0
p.data = bytes((i * 13) & 255 for i in range(3000))
sys.stdout.write(base64.b64encode(p.write()).decode('ascii'))
)";
    int status = 0;
    const std::string text = RunPython(script, {}, &status);
    if (status != 0) GTEST_SKIP() << "mutagen is not available";
    TMemoryStream picture;
    TOpusVorbisCoverArtInfo info;
    ASSERT_TRUE(DecodeMetadataBlockPicture(U16(text), picture, info));
    EXPECT_EQ(info.PictureType, 4u);
    EXPECT_EQ(info.MIMEType, u"image/jpeg");
    EXPECT_EQ(info.Description, u"Back \u00E9\u4E2D");
    EXPECT_EQ(info.Width, 640u);
    EXPECT_EQ(info.Height, 480u);
    EXPECT_EQ(info.ColorDepth, 24u);
    EXPECT_EQ(info.NoOfColors, 0u);
    // Both sizes are asserted before the loop, which reads indexes up to 2999.
    ASSERT_EQ(info.SizeOfPictureData, 3000u);
    ASSERT_EQ(picture.Size(), 3000);
    // Recomputes the script's byte pattern, for example 20 * 13 = 260, which gives 4.
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(picture.Bytes()[i], static_cast<std::uint8_t>((i * 13) & 255)) << i;
}
