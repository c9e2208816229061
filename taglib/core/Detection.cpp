#include "taglib/core/Detection.h"

#include "taglib/core/FormatProbes.h"
#include "taglib/core/TagTypes.h"
#include "taglib/id3ape/StreamHelpers.h"

#include "platform/asf/AsfHeader.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace {

// The frame-sync scan looks at this many start bytes behind the leading tag.
constexpr std::int64_t kMPEGSyncScanRounds = 1025;

bool IsMPEGSyncSecondByte(std::uint8_t b) {
    switch (b) {
    case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0xFD:
    case 0xF2: case 0xF3: case 0xE3:
        return true;
    default:
        return false;
    }
}

// Four bytes at offset equal to the magic (all of them inside the stream).
bool MagicAt(TStream& stream, std::int64_t offset, const char (&magic)[5]) {
    std::uint8_t b[4];
    return ReadExactAt(stream, offset, b, 4) && std::memcmp(b, magic, 4) == 0;
}

// Offset of the first MPEG frame sync (0xFF and one of the second bytes
// above) among the first kMPEGSyncScanRounds bytes at start, or -1.
std::int64_t FindMPEGSync(TStream& stream, std::int64_t start) {
    std::uint8_t window[kMPEGSyncScanRounds + 1];
    const std::int64_t left = stream.Size() - start;
    if (left < 2) return -1;
    const std::int64_t have = left < std::int64_t(sizeof window) ? left : std::int64_t(sizeof window);
    if (!ReadExactAt(stream, start, window, have)) return -1;
    // Every byte is a candidate, including one right behind a 0xFF that was
    // not followed by a sync byte (padding of 0xFF before a frame).
    for (std::int64_t i = 0; i + 1 < have && i < kMPEGSyncScanRounds; ++i) {
        if (window[i] == 0xFF && IsMPEGSyncSecondByte(window[i + 1])) return start + i;
    }
    return -1;
}

int Detect(TStream& stream) {
    // A leading ID3v2 tag is skipped before every test.
    stream.SetPosition(0);
    const std::int64_t s = GetLeadingID3v2TagSize(stream);

    std::uint8_t b[4] = {};
    std::int64_t have = 0;
    {
        const std::int64_t left = stream.Size() - s;
        have = left < 4 ? (left > 0 ? left : 0) : 4;
        if (!ReadExactAt(stream, s, b, have)) have = 0;
    }
    // A test matches only on bytes that are really there.
    auto is = [&](const char* magic, std::int64_t n) { return have >= n && std::memcmp(b, magic, n) == 0; };

    if (is("RIFF", 4)) return dafRIFFWAVE;
    if (is("RF64", 4)) return dafRF64;

    if (is("MAC", 3)) return dafMonkeysAudio;
    if (is("OFR ", 4)) return dafOptimFROG;
    if (is("MP+", 3) || is("MPC", 3)) return dafMusepack;
    if (is("fLaC", 4)) return dafFlac;
    if (is("DSD ", 4)) return dafDSF;

    if (is("FRM8", 4) && MagicAt(stream, s + 12, "DSD ")) return dafDSDIFF;

    if (is("OggS", 4)) {
        // Ogg FLAC: the first packet is 0x7F "FLAC" right behind a page
        // header with one lacing value.
        if (MagicAt(stream, s + 29, "FLAC")) return dafOggFlac;
        const int kind = ProbeOggFirstPacket(stream, s);
        if (kind != dafUnknown) return kind;
    }

    if (is("FORM", 4)) {
        if (MagicAt(stream, s + 8, "AIFF")) return dafAIFF;
        if (MagicAt(stream, s + 8, "AIFC")) return dafAIFC;
    }

    // MP4: a box header whose type is "ftyp", whatever its size says.
    {
        std::uint8_t box[8];
        if (ReadExactAt(stream, s, box, 8) && std::memcmp(box + 4, "ftyp", 4) == 0) return dafMP4;
    }

    // ASF: its header object's id. The header's bytes (a random file id,
    // binary attributes) may look like an MPEG frame sync; they are none.
    {
        std::uint8_t id[16];
        if (ReadExactAt(stream, s, id, 16) && std::memcmp(id, AsfGuids::Header.Bytes.data(), 16) == 0) return dafUnknown;
    }

    // These two look behind a leading tag as well, like every test above, so
    // a WavPack file that carries one is still recognised.
    if (IsWavPackBlockHeader(stream, s)) return dafWavPack;
    if (IsMusepackHeader(stream, s)) return dafMusepack;

    if (FindMPEGSync(stream, s) >= 0) return dafMPEG;
    return dafUnknown;
}

constexpr std::uint16_t Set(std::initializer_list<TTagType> types) {
    std::uint32_t bits = 0;
    for (const TTagType t : types) bits |= TagTypeBit(t);
    return static_cast<std::uint16_t>(bits);
}

constexpr std::uint16_t kWAVGroup = Set({ttWAV, ttID3v2});
constexpr std::uint16_t kAPEGroup = Set({ttAPEv2});
constexpr std::uint16_t kMP4Group = Set({ttMP4});
constexpr std::uint16_t kWMAGroup = Set({ttWMA});
constexpr std::uint16_t kFlacGroup = Set({ttFlac});
constexpr std::uint16_t kOggGroup = Set({ttOpusVorbis});
constexpr std::uint16_t kID3v2Group = Set({ttID3v2});

struct TExtensionFormats {
    std::u16string_view Extension;
    std::uint16_t Formats;
};

// The extension groups, in the order they are tested.
constexpr TExtensionFormats kExtensions[] = {
    {u".WAV", kWAVGroup},   {u".WAVE", kWAVGroup},  {u".RF64", kWAVGroup},  {u".BWF", kWAVGroup},
    {u".APE", kAPEGroup},   {u".MPC", kAPEGroup},   {u".WV", kAPEGroup},    {u".OFR", kAPEGroup},
    {u".MP4", kMP4Group},   {u".M4A", kMP4Group},   {u".M4B", kMP4Group},   {u".ALAC", kMP4Group},
    {u".WMA", kWMAGroup},   {u".WMV", kWMAGroup},   {u".ASF", kWMAGroup},
    {u".FLAC", kFlacGroup}, {u".FLA", kFlacGroup},  {u".FLC", kFlacGroup},  {u".OGA", kFlacGroup},
    {u".OGG", kOggGroup},   {u".OPUS", kOggGroup},  {u".OGV", kOggGroup},
    {u".MPG", kID3v2Group}, {u".MP1", kID3v2Group}, {u".MP2", kID3v2Group}, {u".MP3", kID3v2Group},
    {u".MPA", kID3v2Group}, {u".AIFF", kID3v2Group}, {u".AIF", kID3v2Group}, {u".AIFC", kID3v2Group},
    {u".AFC", kID3v2Group}, {u".DSF", kID3v2Group}, {u".DFF", kID3v2Group},
};
constexpr std::uint16_t kOtherExtensions = TagTypeBit(ttAPEv2);

// The extension with its dot: from the last "." of the file name (not of the
// folders), empty when there is none. A name that is only an extension
// (".mp3") counts as one.
std::u16string ExtensionOf(const std::filesystem::path& fileName) {
    const std::u16string name = FileNameText(fileName.filename());
    const std::size_t dot = name.rfind(u'.');
    return dot == std::u16string::npos ? std::u16string() : name.substr(dot);
}

}  // namespace

int DetectAudioFormat(TStream& stream) {
    // Detection never fails loudly: whatever goes wrong, the kind is unknown.
    try {
        return Detect(stream);
    } catch (...) {
        return dafUnknown;
    }
}

int DetectAudioFormat(const std::filesystem::path& fileName) {
    try {
        TFileStream file(fileName, TFileMode::fmOpenRead);
        return DetectAudioFormat(file);
    } catch (...) {
        return dafUnknown;
    }
}

std::uint16_t TagTypesByExtension(const std::filesystem::path& fileName) {
    const std::u16string extension = AnsiUpperCase(ExtensionOf(fileName));
    for (const auto& entry : kExtensions) {
        if (extension == entry.Extension) return entry.Formats;
    }
    return kOtherExtensions;
}
