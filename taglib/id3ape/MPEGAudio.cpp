// MPEG audio behind an ID3v2 tag: finding the first frame, decoding its
// header and encoder header, and the play time, sample count and bit rate
// the tag reports for it.
#include "taglib/id3ape/MPEGAudio.h"

#include "platform/rtl/ByteCursor.h"
#include "taglib/id3ape/EndTags.h"
#include "taglib/id3ape/ID3v2.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// kbit/s by bit-rate index 1..14 (index 0 free format, 15 invalid).
constexpr std::uint16_t kBitRatesV1[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},   // Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},      // Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},       // Layer III
};
// MPEG-2 and MPEG 2.5.
constexpr std::uint16_t kBitRatesV2[3][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},      // Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},           // Layers II and III
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr std::uint32_t kSampleRatesV1[3] = {44100, 48000, 32000};
constexpr std::uint32_t kSampleRatesV2[3] = {22050, 24000, 16000};
// MPEG 2.5 halves the MPEG-2 rates.
constexpr std::uint32_t kSampleRatesV25[3] = {11025, 12000, 8000};

constexpr std::uint32_t kFreeFormatBitRate = 0xFFFF;

// Second header bytes the search accepts: MPEG-1 Layers II and III, MPEG-2
// and MPEG 2.5 Layer III.
bool IsAcceptedSecondByte(std::uint8_t b) {
    switch (b) {
    case 0xF2: case 0xF3: case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0xFD: case 0xE3: return true;
    default: return false;
    }
}

std::uint32_t HeaderAt(std::span<const std::uint8_t> data, std::size_t at) {
    TByteCursor c(data);
    c.Seek(at);
    return c.U32BE();
}

}  // namespace

TMPEGHeader DecodeMPEGHeader(std::uint32_t header) {
    TMPEGHeader h;
    h.Header = header;
    switch ((header >> 19) & 0x3) {
    case 0: h.Version = tmpegv25; break;
    case 2: h.Version = tmpegv2; break;
    case 3: h.Version = tmpegv1; break;
    default: h.Version = tmpegvUnknown; break;
    }
    switch ((header >> 17) & 0x3) {
    case 1: h.Layer = tmpegl3; break;
    case 2: h.Layer = tmpegl2; break;
    case 3: h.Layer = tmpegl1; break;
    default: h.Layer = tmpeglUnknown; break;
    }
    h.CRC = (header & 0x00010000) == 0;

    const std::uint32_t rateIndex = (header >> 12) & 0xF;
    if (rateIndex == 0) {
        h.BitRate = kFreeFormatBitRate;
    } else if (rateIndex < 15 && h.Version != tmpegvUnknown && h.Layer != tmpeglUnknown) {
        const int layer = h.Layer - tmpegl1;
        h.BitRate = h.Version == tmpegv1 ? kBitRatesV1[layer][rateIndex] : kBitRatesV2[layer][rateIndex];
    }

    const std::uint32_t srIndex = (header >> 10) & 0x3;
    if (srIndex < 3) {
        switch (h.Version) {
        case tmpegv1: h.SampleRate = kSampleRatesV1[srIndex]; break;
        case tmpegv2: h.SampleRate = kSampleRatesV2[srIndex]; break;
        case tmpegv25: h.SampleRate = kSampleRatesV25[srIndex]; break;
        default: break;
        }
    }
    h.Padding = (header & 0x200) != 0;
    h._Private = (header & 0x100) != 0;

    switch ((header >> 6) & 0x3) {
    case 0: h.ChannelMode = tmpegcmStereo; break;
    case 1: h.ChannelMode = tmpegcmJointStereo; break;
    case 2: h.ChannelMode = tmpegcmDualChannel; break;
    default: h.ChannelMode = tmpegcmMono; break;
    }
    if (h.ChannelMode == tmpegcmJointStereo) {
        constexpr TMPEGModeExtension kExt[4] = {tmpegmeNone, tmpegmeIntensity, tmpegmeMS, tmpegmeIntensityMS};
        h.ModeExtension = kExt[(header >> 4) & 0x3];
    } else {
        h.ModeExtension = tmpegmeNone;
    }
    h.Copyrighted = (header & 0x8) != 0;
    h.Original = (header & 0x4) != 0;
    constexpr TMPEGEmphasis kEmphasis[4] = {tmpegeNo, tmpege5015, tmpegeUnknown, tmpegeCCITJ17};
    h.Emphasis = kEmphasis[header & 0x3];
    h.FrameSize = MPEGFrameLength(h);
    return h;
}

std::uint32_t MPEGSamplesPerFrame(const TMPEGHeader& h) {
    if (h.Version == tmpegvUnknown) return 0;
    switch (h.Layer) {
    case tmpegl1: return 384;
    case tmpegl2: return 1152;
    case tmpegl3: return h.Version == tmpegv1 ? 1152 : 576;
    default: return 0;
    }
}

std::int32_t MPEGFrameLength(const TMPEGHeader& h) {
    if (h.SampleRate == 0) return 0;
    // 64-bit: the free-format stand-in 0xFFFF times 144000 does not fit 32 bits.
    const std::int64_t rate = h.BitRate, sr = h.SampleRate, pad = h.Padding ? 1 : 0;
    std::int64_t len = 0;
    if (h.Layer == tmpegl1)
        len = 4 * (12000 * rate / sr + pad);
    else if (h.Layer == tmpegl2 || (h.Layer == tmpegl3 && h.Version == tmpegv1))
        len = 144000 * rate / sr + pad;
    else if (h.Layer == tmpegl3)
        len = 72000 * rate / sr + pad;
    return static_cast<std::int32_t>(len);
}

std::int32_t GetMPEGFrameSize(std::span<const std::uint8_t> data, std::size_t at) {
    if (at > data.size() || data.size() - at < 4) return 0;
    const std::uint32_t header = HeaderAt(data, at);
    if ((header >> 24) != 0xFF || !IsAcceptedSecondByte(static_cast<std::uint8_t>(header >> 16))) return 0;
    const TMPEGHeader h = DecodeMPEGHeader(header);
    if (h.Version == tmpegvUnknown || h.Layer == tmpeglUnknown || h.BitRate == 0 || h.SampleRate == 0) return 0;
    return h.FrameSize;
}

namespace {

enum class TSearch { Found, NotFound, NeedMore };

// The start of a container that holds no MPEG audio frames of its own (Ogg,
// FLAC, MP4, ASF): its bytes are not searched for frame headers.
bool StartsOtherContainer(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kASF[8] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
    auto at = [&](std::size_t offset, const void* magic, std::size_t n) {
        return bytes.size() >= offset + n && std::memcmp(bytes.data() + offset, magic, n) == 0;
    };
    return at(0, "OggS", 4) || at(0, "fLaC", 4) || at(4, "ftyp", 4) || at(0, kASF, sizeof kASF);
}

// Farthest byte behind a frame's start that ReadVBRHeader reads: side
// information, Xing fields with the table of contents, and the LAME extension.
constexpr std::size_t kVBRHeaderSpan = 4 + 32 + 16 + 100 + 36;

// The search over the first part of the window: NeedMore when the answer
// depends on bytes not read yet. `complete` says no more bytes will come.
TSearch SearchFirstFrame(std::span<const std::uint8_t> data, std::size_t searchLength, bool complete,
                         std::size_t& found) {
    const std::size_t end = std::min(searchLength, data.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (data[i] != 0xFF) continue;
        if (!complete && data.size() - i < 4) return TSearch::NeedMore;
        const std::int32_t len = GetMPEGFrameSize(data, i);
        if (len <= 0) continue;
        const std::size_t next = i + static_cast<std::size_t>(len);
        if (!complete && (next > data.size() || data.size() - next < 4)) return TSearch::NeedMore;
        // Two headers in a row: a lone 0xFF 0xFB in the audio is no proof.
        if (GetMPEGFrameSize(data, next) > 0) {
            if (!complete && data.size() - i < kVBRHeaderSpan) return TSearch::NeedMore;
            found = i;
            return TSearch::Found;
        }
    }
    return complete || end == searchLength ? TSearch::NotFound : TSearch::NeedMore;
}

}  // namespace

std::optional<std::size_t> FindMPEGAudio(std::span<const std::uint8_t> data, std::size_t searchLength) {
    std::size_t found = 0;
    if (SearchFirstFrame(data, searchLength, true, found) == TSearch::Found) return found;
    return std::nullopt;
}

bool ReadVBRHeader(std::span<const std::uint8_t> data, std::size_t at, TMPEGHeader& info) {
    info.VBR = false;
    info.FrameCount = 0;
    info.Quality = 0;
    info.Bytes = 0;
    std::size_t sideInfo = 0;
    const bool mono = info.ChannelMode == tmpegcmMono;
    if (info.ChannelMode != tmpegcmUnknown) {
        if (info.Version == tmpegv1)
            sideInfo = mono ? 17 : 32;
        else if (info.Version == tmpegv2 || info.Version == tmpegv25)
            sideInfo = mono ? 9 : 17;
    }
    try {
        TByteCursor c(data);
        c.Seek(at);
        c.Skip(4 + sideInfo);
        const bool xing = c.StartsWith("Xing");
        if (xing || c.StartsWith("Info")) {
            (xing ? info.HasXing : info.HasInfo) = true;
            info.VBR = xing;
            c.Skip(4);
            const std::uint32_t flags = c.U32BE();
            if (flags & 1) info.FrameCount = c.U32BE();
            if (flags & 2) info.Bytes = c.U32BE();
            if (flags & 4) c.Skip(100);
            if (flags & 8) info.Quality = c.U32BE();
            for (std::uint8_t ch : c.Take(9)) info.EncoderShortVersionString.push_back(static_cast<char16_t>(ch));
            const std::uint8_t revision = c.U8();
            info.InfoTagRevision = revision >> 4;
            info.VBRMethod = revision & 0x0F;
            info.LowpassFilterValue = c.U8() * 100;
            c.Read(&info.PeakSignalSmplitude, 4);
            c.Read(&info.RadioReplayGain, 2);
            c.Read(&info.AudiophileReplayGain, 2);
            const std::uint8_t flagsAth = c.U8();
            info.EncodingFlags = flagsAth >> 4;
            info.ATHType = flagsAth & 0x0F;
            info.ABROrMinimalBitrate = c.U8();
            // Two 12-bit numbers in 3 bytes.
            const std::uint32_t delays = c.U24BE();
            info.EncoderDelay = static_cast<std::int32_t>(delays >> 12);
            info.EncoderPadding = static_cast<std::int32_t>(delays & 0xFFF);
            info.Misc = c.U8();
            info.MP3Gain = c.U8();
            c.Read(&info.PresetAndSurroundInfo, 2);
            c.Read(&info.MusicLength, 4);
            c.Read(&info.MusicCRC, 2);
            c.Read(&info.CRC16OfInfoTag, 2);
            return true;
        }
        // VBRI sits at a fixed place whatever the channel mode.
        c.Seek(at);
        c.Skip(36);
        if (c.StartsWith("VBRI")) {
            info.HasVBRI = true;
            info.VBR = true;
            c.Skip(4 + 4);  // identifier; version and delay
            info.Quality = c.U16BE();
            info.Bytes = c.U32BE();
            info.FrameCount = c.U32BE();
            return true;
        }
    } catch (const EReadError&) {
    }
    return false;
}

void DropImpossibleVBRCounts(TMPEGHeader& info, std::int64_t audioBytes) {
    if (audioBytes < 0) audioBytes = 0;
    // No frame of this version, layer and rate is shorter than the one at the
    // lowest bit rate.
    TMPEGHeader smallest;
    smallest.Version = info.Version;
    smallest.Layer = info.Layer;
    smallest.SampleRate = info.SampleRate;
    smallest.BitRate = info.Version == tmpegv1 ? kBitRatesV1[std::max(0, info.Layer - tmpegl1)][1]
                                               : kBitRatesV2[std::max(0, info.Layer - tmpegl1)][1];
    smallest.Padding = false;
    const std::int64_t minFrame = std::max<std::int64_t>(MPEGFrameLength(smallest), 4);
    if (info.FrameCount < 0 || info.FrameCount > audioBytes / minFrame) info.FrameCount = 0;
    if (info.Bytes < 0 || info.Bytes > audioBytes) info.Bytes = 0;
}

// --- the tag's view -----------------------------------------------------------

namespace {

// What the end of the file holds in front of the audio's end.
struct TEndTags {
    std::int32_t APEv2Size = 0;
    std::int64_t ID3v1Length = 0;  // with a Lyrics3 v2 block in front
};

constexpr std::int64_t kAPEv2FooterSize = 32;
// An APEv2 footer in front of an ID3v1 tag, or at the very end.
constexpr std::int64_t kEndBytes = kID3v1TagSize + kAPEv2FooterSize;

// One read of the file's last bytes serves the APEv2 footer and the ID3v1 tag.
TEndTags ReadEndTags(TStream& stream, std::int64_t fileSize) {
    TEndTags out;
    const std::int64_t n = std::min(fileSize, kEndBytes);
    if (n <= 0) return out;
    std::uint8_t tail[kEndBytes];
    stream.SetPosition(fileSize - n);
    const std::int64_t got = stream.Read(tail, n);
    if (got != n) return out;
    TByteCursor c(tail, static_cast<std::size_t>(n));

    const bool hasID3v1 = n >= kID3v1TagSize && std::memcmp(tail + n - kID3v1TagSize, "TAG", 3) == 0;
    const std::int64_t footer = (hasID3v1 ? n - kID3v1TagSize : n) - kAPEv2FooterSize;
    if (footer >= 0 && std::memcmp(tail + footer, "APETAGEX", 8) == 0) {
        const std::uint32_t size = c.U32LEAt(static_cast<std::size_t>(footer) + 12);
        // The tag the footer closes ends with it: a size beyond the file is a lie.
        const std::int64_t footerEnd = fileSize - n + footer + kAPEv2FooterSize;
        if (size <= static_cast<std::uint64_t>(footerEnd)) out.APEv2Size = static_cast<std::int32_t>(size);
    }
    if (hasID3v1) {
        out.ID3v1Length = kID3v1TagSize;
        const std::int64_t lyricsEnd = fileSize - kID3v1TagSize;
        if (n >= kID3v1TagSize + 9 && std::memcmp(tail + n - kID3v1TagSize - 9, "LYRICS200", 9) == 0)
            if (auto start = FindLyrics3v2Start(stream, lyricsEnd)) out.ID3v1Length += lyricsEnd - *start;
    }
    return out;
}

// A length in milliseconds: digits only; anything else counts as unknown.
double TLENSeconds(const std::u16string& text) {
    std::size_t b = text.find_first_not_of(u' '), e = text.find_last_not_of(u' ');
    if (b == std::u16string::npos || e - b + 1 > 15) return 0;
    std::int64_t ms = 0;
    for (std::size_t i = b; i <= e; ++i) {
        if (text[i] < u'0' || text[i] > u'9') return 0;
        ms = ms * 10 + (text[i] - u'0');
    }
    return static_cast<double>(ms) / 1000;
}

// A finite, non-negative duration or 0.
double SaneSeconds(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0; }

// Trunc(x + 0.5) for a bit rate; 0 when x is not a number that fits.
std::int32_t RoundedKbps(double x) {
    if (!std::isfinite(x) || x < 0 || x + 0.5 >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return 0;
    return static_cast<std::int32_t>(x + 0.5);
}

}  // namespace

void TID3v2Tag::ProbeMPEGAudio(TStream& stream) {
    const std::int64_t start = stream.Position();
    const std::int64_t fileSize = FFileSize;
    const std::size_t searchLength = static_cast<std::size_t>(std::max(MPEGSearchLength, 0));
    const std::int64_t left = std::max<std::int64_t>(fileSize - start, 0);
    const std::size_t windowSize = static_cast<std::size_t>(
        std::min<std::int64_t>(left, static_cast<std::int64_t>(searchLength + kMPEGProbeTail)));

    std::optional<std::size_t> first;
    // The first step goes to the stack: most files either show another
    // container there or hold their first frame in it, and then no window
    // is allocated at all.
    std::uint8_t head[kMPEGReadStep];
    std::unique_ptr<std::uint8_t[]> buffer;
    std::span<const std::uint8_t> window;
    if (windowSize >= 4 && searchLength > 0) {
        // Most files start their first frame right behind the tag, so the
        // window is read in steps and the search stops as soon as its answer
        // no longer depends on bytes not read yet.
        std::size_t found = 0;
        const std::size_t headWant = std::min(windowSize, kMPEGReadStep);
        // A load's stream mostly holds the first step: it is searched where
        // it lies and copied only when the window is used further on (later
        // reads may reuse the stream's block).
        TLoadFileStream* const file = AsLoadFileStream(stream);
        const std::uint8_t* const held = file ? file->TakeHeld(start, static_cast<std::int64_t>(headWant)) : nullptr;
        const std::int64_t headRead =
            held ? static_cast<std::int64_t>(headWant) : stream.Read(head, static_cast<std::int64_t>(headWant));
        const std::uint8_t* const headBytes = held ? held : head;
        std::size_t got = static_cast<std::size_t>(std::max<std::int64_t>(headRead, 0));
        bool complete = headRead < static_cast<std::int64_t>(headWant) || got == windowSize;
        TSearch result = TSearch::NotFound;
        std::uint8_t* data = head;
        if (!StartsOtherContainer(std::span(headBytes, got))) {
            result = SearchFirstFrame(std::span(headBytes, got), searchLength, complete, found);
            if (result == TSearch::NeedMore) {
                buffer = std::make_unique_for_overwrite<std::uint8_t[]>(windowSize);
                std::memcpy(buffer.get(), headBytes, got);
                data = buffer.get();
            } else if (result == TSearch::Found && held) {
                std::memcpy(head, held, got);
            }
            while (result == TSearch::NeedMore) {
                const std::size_t want = std::min(windowSize - got, kMPEGReadStep);
                const std::int64_t n = want ? stream.Read(data + got, static_cast<std::int64_t>(want)) : 0;
                got += static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
                complete = n < static_cast<std::int64_t>(want) || got == windowSize;
                result = SearchFirstFrame(std::span(data, got), searchLength, complete, found);
            }
        }
        window = std::span<const std::uint8_t>(data, got);
        if (result == TSearch::Found) first = found;
    }
    double playTime = UseTLENForPlaytime ? TLENSeconds(GetText(u"TLEN")) : 0;
    if (!first) {
        FPlayTime = playTime;
        stream.SetPosition(start);
        return;
    }
    FSourceFileType = sftMPEG;
    const std::int64_t framePos = start + static_cast<std::int64_t>(*first);
    if (ParseAudioAttributes) {
        TEndTags ends;
        try {
            ends = ReadEndTags(stream, fileSize);
        } catch (const EStreamError&) {
            ends = {};
        }
        APEv2TagSize = ends.APEv2Size;
        MPEGInfo = DecodeMPEGHeader(HeaderAt(window, *first));
        MPEGInfo.Position = framePos;
        ReadVBRHeader(window, *first, MPEGInfo);
        const std::int64_t audioBytes = fileSize - framePos - APEv2TagSize;
        DropImpossibleVBRCounts(MPEGInfo, audioBytes);

        const std::int64_t samplesPerFrame = MPEGSamplesPerFrame(MPEGInfo);
        if (MPEGInfo.FrameCount > 0) {
            // Encoder delay and padding are 12-bit each, but a file may claim
            // more than its frames hold.
            FSampleCount = std::max<std::int64_t>(
                MPEGInfo.FrameCount * samplesPerFrame - MPEGInfo.EncoderDelay - MPEGInfo.EncoderPadding, 0);
        }
        if (playTime == 0 && FSampleCount > 0 && MPEGInfo.SampleRate > 0)
            playTime = static_cast<double>(FSampleCount) / MPEGInfo.SampleRate;
        if (MPEGInfo.VBR && playTime > 0) {
            FBitRate = RoundedKbps(static_cast<double>(std::max<std::int64_t>(audioBytes, 0)) / (playTime * 125));
        } else {
            FBitRate = static_cast<std::int32_t>(MPEGInfo.BitRate);
            // An Info frame is written at a rate that holds its fields, which
            // at low rates is above that of the audio (56 for 32 kbit/s at
            // 22,050 Hz): the frame behind it, which the search found there,
            // has the audio's.
            const std::size_t next = *first + static_cast<std::size_t>(std::max(MPEGInfo.FrameSize, 0));
            if (MPEGInfo.HasInfo && GetMPEGFrameSize(window, next) > 0) {
                const TMPEGHeader audio = DecodeMPEGHeader(HeaderAt(window, next));
                if (audio.Version == MPEGInfo.Version && audio.Layer == MPEGInfo.Layer &&
                    audio.SampleRate == MPEGInfo.SampleRate && audio.BitRate != kFreeFormatBitRate)
                    FBitRate = static_cast<std::int32_t>(audio.BitRate);
            }
        }
        // No frame count: the bytes behind the first frame at the first frame's rate.
        if (playTime == 0 && FBitRate > 0) {
            const std::int64_t bytes = audioBytes - ends.ID3v1Length;
            playTime = static_cast<double>(std::max<std::int64_t>(bytes, 0)) / FBitRate * 8 / 1000;
        }
    }
    FPlayTime = SaneSeconds(playTime);
    stream.SetPosition(framePos);
}

double TID3v2Tag::GetFramePlayTime() const {
    if (FSourceFileType != sftMPEG) return 0;
    const std::uint32_t samples = MPEGSamplesPerFrame(MPEGInfo);
    if (samples == 0 || MPEGInfo.SampleRate == 0) return 0.026;
    return static_cast<double>(samples) / MPEGInfo.SampleRate;
}
