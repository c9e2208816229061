/*
 * Recognises WavPack, Musepack and Monkey's Audio streams by the bytes at their start and takes
 * rate, channels, length and version details from their headers. A file load opens a stream and
 * hands it to the stream load, which resets the object first, so values of an earlier load do not
 * linger. The fields then hold header values, and duration, bit rate and ratio are derived from
 * them, partly during the load and partly in the getters. Callers pass the sizes of the tags,
 * which are taken off the file size so that a computed bit rate leaves them out.
 */
#include "taglib/core/AudioReaders.h"

#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/Text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
// n bytes from the stream's position; bytes past its end read as zero, as
// the headers' missing fields count as 0.
std::vector<std::uint8_t> ReadPadded(TStream& stream, std::size_t n) {
    std::vector<std::uint8_t> buffer(n, 0);
    std::size_t got = 0;
    // One Read may deliver less than asked for, so it is repeated until the buffer is full; 0 or a
    // negative result ends it, and the rest stays zero.
    while (got < n) {
        const auto r = stream.Read(buffer.data() + got, static_cast<std::int64_t>(n - got));
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    buffer.resize(n);
    return buffer;
}

// How many bytes were really there (for the "was a header read" checks).
std::size_t ReadInto(TStream& stream, std::vector<std::uint8_t>& buffer) {
    std::size_t got = 0;
    while (got < buffer.size()) {
        const auto r = stream.Read(buffer.data() + got, static_cast<std::int64_t>(buffer.size() - got));
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    // The part not filled is set to zero, as some callers read fixed offsets even after a short
    // read.
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got), buffer.end(), 0);
    return got;
}

bool Magic(const std::vector<std::uint8_t>& b, const char* text) {
    const std::size_t n = std::strlen(text);
    return b.size() >= n && std::memcmp(b.data(), text, n) == 0;
}

// A divisor of 0 or less gives 0 instead of infinity, and callers take that 0 as not known: a
// duration of 0 leaves the bit rate alone.
double Divide(double a, double b) { return b > 0 ? a / b : 0; }

// Indexed by the rate field of the block flags: 9 gives 44,100. The field can go up to 31; from 15
// on the table has no entry, and the rate comes from a sample rate sub-block if there is one.
constexpr std::array<int, 15> kWavPackRates = {6000,  8000,  9600,  11025, 12000, 16000, 22050, 24000,
                                               32000, 44100, 48000, 64000, 88200, 96000, 192000};
constexpr std::uint32_t kWavPackUnknownSamples = 0xFFFFFFFF;
// Metadata sub-blocks of a WavPack 4 block that carry what the header cannot.
constexpr std::uint8_t kWavPackChannelInfo = 0x0D;
constexpr std::uint8_t kWavPackSampleRate = 0x27;
// DSD audio (flag bit 31): its samples are bytes of eight 1-bit samples, and
// the first byte of the DSD block tells how far the header's rate is shifted
// down (the rate of those bytes is the header's times 2^shift).
constexpr std::uint32_t kWavPackDSDFlag = 0x80000000;
constexpr std::uint8_t kWavPackDSDBlock = 0x0E;
// Beyond any DSD rate (DSD1024 bytes: 44,100 x 2^4 x 16).
constexpr std::uint8_t kWavPackMaxDSDShift = 8;
// Parts of a sub-block's id byte: the low six bits name its function, the two bits above describe
// its size. 0x4D is channel info (0x0D) with an odd size (0x40).
constexpr std::uint8_t kWavPackIdMask = 0x3F;
constexpr std::uint8_t kWavPackOddSize = 0x40;
constexpr std::uint8_t kWavPackLargeSize = 0x80;
constexpr std::uint32_t kWavPackMaxBlock = 1u << 24;

constexpr std::array<int, 4> kMusepackRates = {44100, 48000, 37800, 32000};
// A Musepack SV8 number takes at most nine bytes (63 bits).
constexpr int kMusepackMaxVarintBytes = 9;
// Counts the six bytes of marker and version too, which Read takes first; 46 bytes remain after
// them.
constexpr std::size_t kMonkeyDescriptorSize = 52;

std::u16string Format(const char* format, unsigned a, unsigned b) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a, b);
    return U16(buf);
}
}  // namespace

// ---------------------------------------------------------------------------
// WavPack

void TWAVPackfile::Reset() { *this = TWAVPackfile(); }

bool TWAVPackfile::LoadFromFile(const std::filesystem::path& fileName, std::int64_t tagSize) {
    TFileStream file(fileName, TFileMode::fmOpenRead);
    return LoadFromStream(file, tagSize);
}

bool TWAVPackfile::LoadFromStream(TStream& stream, std::int64_t tagSize) {
    Reset();
    FTagSize = tagSize;
    FFileSize = stream.Size();
    const auto marker = ReadPadded(stream, 4);
    stream.SetPosition(0);
    try {
        if (Magic(marker, "RIFF")) return ReadV3(stream);
        if (Magic(marker, "wvpk")) return ReadV4(stream);
    } catch (const EStreamError&) {
        // A stream error halfway does not discard the load: if the header had already been
        // accepted, the values read up to there stay and count as valid.
        return FValid;
    }
    return false;
}

bool TWAVPackfile::ReadV4(TStream& stream) {
    std::vector<std::uint8_t> header(32);
    if (ReadInto(stream, header) < 4 || !Magic(header, "wvpk")) return false;
    FValid = true;
    TByteCursor c(header);
    const std::uint32_t blockSize = c.U32LEAt(4);
    const std::uint16_t version = c.U16LEAt(8);
    const std::uint32_t totalSamples = c.U32LEAt(12);
    const std::uint32_t blockSamples = c.U32LEAt(20);
    const std::uint32_t flags = c.U32LEAt(24);
    FVersion = version >> 8;
    FChannels = (flags & 4) ? 1 : 2;
    FBits = static_cast<int>((flags & 3) + 1) * 8;
    FBSamples = blockSamples;
    const std::uint32_t rateIndex = (flags & 0x0F800000) >> 23;
    int sampleRate = rateIndex < kWavPackRates.size() ? kWavPackRates[rateIndex] : 0;
    std::uint8_t dsdShift = 0;

    // The block's metadata carries the channel count of multichannel files
    // and rates the index cannot name.
    if (blockSize > 24 && blockSize <= kWavPackMaxBlock) {
        // The block size leaves out the block's first eight bytes, so 24 of the 32 header bytes
        // are in it: size 1,024 means 1,000 bytes after the header. The buffer is also limited to
        // what the stream holds there, so that a false size cannot ask for more memory than the
        // file justifies.
        std::vector<std::uint8_t> body(std::min<std::size_t>(blockSize - 24, static_cast<std::size_t>(std::max<std::int64_t>(0, stream.Size() - 32))));
        // Cut to what was read, or the padding zeros would be walked as sub-blocks.
        body.resize(ReadInto(stream, body));
        TByteCursor m(body);
        while (m.Remaining() >= 2) {
            const std::uint8_t id = m.U8();
            // The size in words: one byte, or three little-endian ones.
            std::size_t words = 0;
            if (id & kWavPackLargeSize) {
                if (m.Remaining() < 3) break;
                words = m.U24LE();
            } else {
                words = m.U8();
            }
            std::size_t bytes = words * 2;
            if (bytes > m.Remaining()) break;
            TByteCursor data = m.Sub(bytes);
            // An odd length is stored rounded up to words, so the last byte is padding: two words
            // with this flag are the three bytes of a rate. data was taken at full size first,
            // because the next id comes after the padding.
            if ((id & kWavPackOddSize) && bytes > 0) --bytes;
            const std::uint8_t function = id & kWavPackIdMask;
            if (function == kWavPackChannelInfo && bytes >= 1) {
                const std::uint8_t channels = data.U8();
                if (channels > 0) FChannels = channels;
            } else if (function == kWavPackSampleRate && bytes >= 3) {
                const std::uint32_t rate = data.U24LE();
                // A rate from the table wins; the sub-block counts only when the index names none.
                if (rate > 0 && rateIndex >= kWavPackRates.size()) sampleRate = static_cast<int>(rate);
            } else if (function == kWavPackDSDBlock && bytes >= 1 && (flags & kWavPackDSDFlag)) {
                dsdShift = std::min(data.U8(), kWavPackMaxDSDShift);
            }
        }
    }
    // Neither the table nor a sub-block gave a rate: 44,100 is assumed. This must come before the
    // shift, which works on the final base rate: 44,100 shifted by 3 gives 352,800.
    if (sampleRate == 0) sampleRate = 44100;
    sampleRate <<= dsdShift;
    FSampleRate = sampleRate;
    // 0xFFFFFFFF: the writer did not know the length; duration and bit rate stay unknown.
    FSamples = totalSamples == kWavPackUnknownSamples ? 0 : totalSamples;
    FEncoder = (flags & 8) ? u"hybrid lossy" : u"lossless";
    FDuration = Divide(static_cast<double>(FSamples), sampleRate);
    // Kilobits per second from the bytes left after the tags: 5,000,000 bytes over 200 seconds are
    // 200.
    if (FDuration > 0) FBitrate = static_cast<double>(FFileSize - FTagSize) * 8 / FDuration / 1000;

    // Looks for the encoder mode by its byte pattern and not by walking sub-blocks. The first hit
    // decides, even when its third byte names no known mode, and the limit i + 2 < 4096 keeps that
    // third byte inside the buffer.
    stream.SetPosition(32);
    const auto next = ReadPadded(stream, 4096);
    for (std::size_t i = 0; i + 2 < 4096; ++i) {
        if (next[i] == 0x65 && next[i + 1] == 0x02) {
            switch (next[i + 2]) {
                case 8: FEncoder += u" (high)"; break;
                case 0: FEncoder += u" (normal)"; break;
                case 2: FEncoder += u" (fast)"; break;
                case 6: FEncoder += u" (very fast)"; break;
                default: break;
            }
            break;
        }
    }
    return true;
}

// Version 3 data sits inside a wave file. The walk goes through the chunks and needs fmt before
// data, as the fmt values are the base that the WavPack header then corrects.
bool TWAVPackfile::ReadV3(TStream& stream) {
    auto riff = ReadPadded(stream, 12);
    if (!Magic(riff, "RIFF") || std::memcmp(riff.data() + 8, "WAVE", 4) != 0) return false;
    bool fmtSeen = false;
    const std::int64_t size = stream.Size();
    while (stream.Position() < size) {
        std::vector<std::uint8_t> chunk(8);
        if (ReadInto(stream, chunk) < 8) break;
        TByteCursor c(chunk);
        const std::string id = c.TakeString(4);
        const std::uint32_t chunkSize = c.U32LE();
        if (chunkSize == 0) break;
        const std::int64_t end = stream.Position() + chunkSize;
        if (id == "fmt " && chunkSize >= 16) {
            const auto format = ReadPadded(stream, 16);
            TByteCursor f(format);
            FFormatTag = f.U16LE();
            FChannels = f.U16LE();
            FSampleRate = static_cast<int>(f.U32LE());
            const std::uint32_t bytesPerSecond = f.U32LE();
            f.Skip(2);
            FBits = f.U16LE();
            // Bytes per second times 8 / 1000 is a division by 125: 176,400 gives 1,411.2. This is
            // the rate of the unpacked audio and stands until a WavPack header replaces it below.
            FBitrate = bytesPerSecond / 125.0;
            FValid = true;
            fmtSeen = true;
            if (end > size) break;
            stream.SetPosition(end);
        } else if (id == "data" && fmtSeen) {
            const auto h = ReadPadded(stream, 36);
            if (Magic(h, "wvpk")) {
                TByteCursor w(h);
                const std::uint32_t blockSize = w.U32LEAt(4);
                FVersion = w.U16LEAt(8);
                const std::uint16_t bits = w.U16LEAt(10);
                const std::uint16_t flags = w.U16LEAt(12);
                FChannels = 2 - (flags & 1);
                FSamples = w.U32LEAt(16);
                // The order of the tests matters: hybrid first, then lossy with a mode flag, then
                // plain lossy, and lossless only when bits is 0. The number shown is bits + 3, so
                // 5 reads as 8-bit lossy.
                if (bits != 0 && (flags & 0x0400)) {
                    FEncoder = u"hybrid";
                    FEncoder += (flags & 0x0080) ? u" lossless" : u" lossy";
                    if (flags & 0x8000) FEncoder += u" (high)";
                } else if (bits != 0 && (flags & (0x02 | 0x10))) {
                    FEncoder = IntToStr(bits + 3) + u"-bit lossy" + ((flags & 0x10) ? u" high" : u" fast");
                } else if (bits != 0) {
                    FEncoder = IntToStr(bits + 3) + u"-bit lossy";
                } else if (!(flags & 0x10)) {
                    FEncoder = u"lossless (fast mode)";
                } else {
                    FEncoder = (flags & 0x8000) ? u"lossless (high mode)" : u"lossless";
                }
                if (FSampleRate <= 0) FSampleRate = 44100;
                FDuration = Divide(static_cast<double>(FSamples), FSampleRate);
                // With a known length the rate of the packed data replaces the one from the fmt
                // chunk; here the block size is taken off along with the tags.
                if (FDuration > 0)
                    FBitrate = static_cast<double>(FFileSize - FTagSize - blockSize) * 8 / (FDuration * 1000);
            }
            break;
        } else {
            break;
        }
    }
    return FValid;
}

std::u16string TWAVPackfile::ChannelMode() const {
    return FChannels == 1 ? u"Mono" : FChannels == 2 ? u"Stereo" : u"Surround";
}

// Percent of the size a plain wave file would have, 44 bytes being its header: 1,000,000 samples
// in 16-bit stereo are 4,000,044 bytes, so a file of 2,000,022 bytes gives 50.
double TWAVPackfile::Ratio() const {
    return FValid ? Divide(static_cast<double>(FFileSize), FChannels * FBits / 8.0 * static_cast<double>(FSamples) + 44) * 100 : 0;
}

// ---------------------------------------------------------------------------
// Musepack

void TMPEGplus::Reset() { *this = TMPEGplus(); }

bool TMPEGplus::LoadFromFile(const std::filesystem::path& fileName, std::int64_t id3v2Size,
                             std::int64_t restTagsTotalSize) {
    TFileStream file(fileName, TFileMode::fmOpenRead);
    return LoadFromStream(file, id3v2Size, restTagsTotalSize);
}

bool TMPEGplus::LoadFromStream(TStream& stream, std::int64_t id3v2Size, std::int64_t restTagsTotalSize) {
    Reset();
    FTagsSize = id3v2Size + restTagsTotalSize;
    stream.SetPosition(id3v2Size);
    const auto marker = ReadPadded(stream, 6);
    if (Magic(marker, "MPCKSH")) {
        FSV8 = true;
        // The stream header's fields as far as they go: a number, four bytes
        // and the version, two numbers and the two bytes of rate and channels.
        std::vector<std::uint8_t> header(3 * kMusepackMaxVarintBytes + 7);
        // Cut to the bytes really there, so that a number running past the end is an error and not
        // a run of zeros.
        header.resize(ReadInto(stream, header));
        TByteCursor c(header);
        // Seven bits a byte, high bit set on every byte but the last; a
        // number cut short or longer than any the format holds is no header.
        auto varint = [&](std::int64_t& value) {
            try {
                value = static_cast<std::int64_t>(c.VarUInt7(kMusepackMaxVarintBytes));
                return true;
            } catch (const EReadError&) {
                return false;
            }
        };
        // Fixed fields past the end read as zero.
        auto padded = [&](std::size_t n) {
            std::vector<std::uint8_t> bytes(n, 0);
            const auto got = c.Take(std::min(n, c.Remaining()));
            std::copy(got.begin(), got.end(), bytes.begin());
            return bytes;
        };
        std::int64_t ignored = 0;
        // Its value is not needed, but a number has no fixed length and must be read to find where
        // the next field starts.
        if (!varint(ignored)) return false;
        const auto rest = padded(5);
        FStreamVersion = rest[4];
        if (!varint(FSampleCount) || FSampleCount < 0) {
            FSampleCount = 0;
            return false;
        }
        if (!varint(ignored)) return false;
        const auto last = padded(2);
        const int rateIndex = last[0] >> 5;
        FSampleRate = rateIndex < 4 ? kMusepackRates[static_cast<std::size_t>(rateIndex)] : 0;
        // The upper four bits hold the channel count minus one: 0x10 to 0x1F give 2.
        FChannelCount = static_cast<std::uint8_t>(last[1] / 16 + 1);
        FFileSize = stream.Size();
        FValid = true;
        return true;
    }

    stream.SetPosition(id3v2Size);
    std::vector<std::uint8_t> header(32);
    const std::size_t got = ReadInto(stream, header);
    TByteCursor c(header);
    const std::uint32_t n0 = c.U32LEAt(0);
    // Read as little-endian, the two constants are MP+ followed by 0x07 or 0x17. Older streams
    // have no marker; four bits of the second byte give the version, so 0x0E gives 7 and thus
    // version 5. Anything else leaves 0, which is not accepted below.
    int version = 0;
    if (n0 == 0x072B504D) version = 7;
    else if (n0 == 0x172B504D) version = 71;
    else
        switch ((header[1] >> 1) & 0x0F) {
            case 3: version = 4; break;
            case 7: version = 5; break;
            case 11: version = 6; break;
            default: break;
        }
    if (got == 32 && stream.Size() > 0 && version != 0) {
        FValid = true;
        // Before stream version 7 the header holds no rate (the audio
        // follows its first eight bytes): every such stream is 44,100 Hz.
        FSampleRate = version <= 6 ? 44100 : kMusepackRates[header[10] & 3];
        const bool joint = (version == 7 || version == 71) ? (header[11] & 0x40) != 0 : (header[2] & 0x7F) != 0;
        FChannelModeID = joint ? 2 : 1;
        FFileSize = stream.Size();
        const std::uint32_t n1 = c.U32LEAt(4);
        FFrameCount = static_cast<int>(version == 4 ? n1 >> 16 : std::min<std::uint32_t>(n1, 0x7FFFFFFF));
        FBitRate = (version == 4 || version == 5) ? static_cast<std::uint16_t>(n0 >> 23) : 0;
        FStreamVersion = static_cast<std::uint8_t>(version);
        if (version == 7 || version == 71) {
            switch (header[10] & 0xF0) {
                case 0x10: FProfileID = 12; break;
                case 0x50: FProfileID = 9; break;
                case 0x60: FProfileID = 10; break;
                case 0x70: FProfileID = 11; break;
                case 0x80: FProfileID = 1; break;
                case 0x90: FProfileID = 2; break;
                case 0xA0: FProfileID = 3; break;
                case 0xB0: FProfileID = 4; break;
                case 0xC0: FProfileID = 5; break;
                case 0xD0: FProfileID = 6; break;
                case 0xE0: FProfileID = 7; break;
                case 0xF0: FProfileID = 8; break;
                default: FProfileID = 0; break;
            }
        }
        // 115 is 1.15 --Alpha--, 116 is 1.16 Beta and 110 is 1.1 Release. The test for tens must
        // precede the one for even numbers, as every multiple of ten is even.
        const unsigned e = header[27];
        if (e == 0) FEncoder.clear();
        else if (e % 10 == 0) FEncoder = Format("%u.%u Release", e / 100, (e / 10) % 10);
        else if (e % 2 == 0) FEncoder = Format("%u.%.2u Beta", e / 100, e % 100);
        else FEncoder = Format("%u.%.2u --Alpha--", e / 100, e % 100);
        if (FProfileID == 0 && FEncoder.empty()) FValid = false;
    }
    // Says only that 32 bytes were there; whether they were a Musepack stream is told by FValid.
    return got == 32;
}

double TMPEGplus::Duration() const {
    if (FSV8) return Divide(static_cast<double>(FSampleCount), FSampleRate);
    return Divide(static_cast<double>(FFrameCount) * 1152, FSampleRate);
}

std::uint16_t TMPEGplus::BitRate() const {
    double v = 0;
    if (FSV8) {
        const double d = Duration();
        if (d <= 0) return 0;
        v = static_cast<double>(FFileSize - FTagsSize) / (d * 125);
    } else if (FBitRate != 0 || FFrameCount <= 0) {
        return FBitRate;
    } else {
        v = FSampleRate / 1000.0 * static_cast<double>(FFileSize - FTagsSize) * 8 / FFrameCount / 1152;
    }
    // Written with ! so that NaN is caught too; a file size smaller than the tags also gives 0.
    if (!(v > 0)) return 0;
    return static_cast<std::uint16_t>(std::min(std::nearbyint(v), 65535.0));
}

bool TMPEGplus::Corrupted() const {
    if (!FValid || FSV8) return false;
    const auto b = BitRate();
    return b < 3 || b > 480;
}

std::u16string TMPEGplus::ChannelMode() const {
    if (FSV8) return {};
    switch (FChannelModeID) {
        case 1: return u"Stereo";
        case 2: return u"Joint Stereo";
        default: return u"Unknown";
    }
}

std::u16string TMPEGplus::Profile() const {
    static constexpr std::array<std::u16string_view, 13> names = {
        u"Unknown", u"Thumb", u"Radio", u"Standard", u"Xtreme", u"Insane", u"BrainDead",
        u"--quality 9", u"--quality 10", u"--quality 0", u"--quality 1", u"Telephone", u"Experimental"};
    if (FSV8) return {};
    return std::u16string(FProfileID < names.size() ? names[FProfileID] : names[0]);
}

std::u16string TMPEGplus::StreamStreamVersionString() const {
    switch (FStreamVersion) {
        case 4: return u"4.0";
        case 5: return u"5.0";
        case 6: return u"6.0";
        case 7: return u"7.0";
        case 71: return u"7.1";
        default: return IntToStr(FStreamVersion);
    }
}

// Always measured against 16-bit stereo: 1,152 samples times 4 bytes are 4,608 bytes a frame, plus
// a 44-byte wave header.
double TMPEGplus::Ratio() const {
    if (!FValid || (FChannelModeID != 1 && FChannelModeID != 2)) return 0;
    return Divide(static_cast<double>(FFileSize), static_cast<double>(FFrameCount) * 1152 * 4 + 44) * 100;
}

// ---------------------------------------------------------------------------
// Monkey's Audio

void TMonkey::Reset() { *this = TMonkey(); }

bool TMonkey::LoadFromFile(const std::filesystem::path& fileName, std::int64_t id3v2Size,
                           std::int64_t restTagsTotalSize) {
    try {
        TFileStream file(fileName, TFileMode::fmOpenRead);
        return LoadFromStream(file, id3v2Size, restTagsTotalSize);
    } catch (...) {
        Reset();
        return false;
    }
}

// An exception ends the load as not valid, though fields already read keep their values.
bool TMonkey::LoadFromStream(TStream& stream, std::int64_t id3v2Size, std::int64_t restTagsTotalSize) {
    try {
        return Read(stream, id3v2Size, restTagsTotalSize);
    } catch (...) {
        FValid = false;
        return false;
    }
}

bool TMonkey::Read(TStream& stream, std::int64_t id3v2Size, std::int64_t restTagsTotalSize) {
    Reset();
    FFileSize = stream.Size();
    stream.SetPosition(id3v2Size);
    std::vector<std::uint8_t> top(6);
    if (ReadInto(stream, top) < 6 || !Magic(top, "MAC ")) return false;
    FVersion = TByteCursor(top).U16LEAt(4);
    char text[32];
    std::snprintf(text, sizeof text, "%4.2f", FVersion / 1000.0);
    FVersionStr = U16(text);

    if (FVersion < 3980) {
        std::vector<std::uint8_t> h(30);
        if (ReadInto(stream, h) < 30) return false;
        TByteCursor c(h);
        const std::uint16_t level = c.U16LE();
        const std::uint16_t flags = c.U16LE();
        FChannels = c.U16LE();
        FSampleRate = static_cast<int>(std::min<std::uint32_t>(c.U32LE(), 0x7FFFFFFF));
        c.Skip(8);  // header and terminating bytes
        const std::uint32_t totalFrames = c.U32LE();
        const std::uint32_t finalBlocks = c.U32LE();
        const std::uint32_t peak = c.U32LE();
        FCompressionMode = level;
        FFormatFlags = flags;
        FBits = (flags & 8) ? 24 : (flags & 1) ? 8 : 16;
        FHasSeekElements = flags & 4;
        FWavNotStored = flags & 16;
        FHasPeakLevel = flags & 32;
        if (FHasPeakLevel) {
            FPeakLevel = peak;
            FPeakLevelRatio = peak / std::pow(2.0, FBits) / 2 * 100;
        }
        // Old headers do not store the frame length, so it follows from the version: 9,216
        // samples, 73,728 from 3900 on (at level 4000 already from 3800) and 294,912 from 3950 on.
        std::int64_t blocksPerFrame = 9216;
        if (FVersion >= 3950) blocksPerFrame = 294912;
        else if (FVersion >= 3900 || (FVersion >= 3800 && level == 4000)) blocksPerFrame = 73728;
        // All frames but the last are full: 10 frames of 73,728 with 1,000 in the last are 664,552
        // samples. With no frames the formula would go below zero, so it is skipped.
        if (totalFrames != 0) FTotalSamples = (static_cast<std::int64_t>(totalFrames) - 1) * blocksPerFrame + finalBlocks;
    } else {
        std::vector<std::uint8_t> d(kMonkeyDescriptorSize - 6);
        if (ReadInto(stream, d) < d.size()) return false;
        TByteCursor c(d);
        c.Skip(2);
        const std::uint32_t descriptorBytes = c.U32LE();
        const std::uint32_t headerBytes = c.U32LE();
        // A descriptor shorter than its own fields is not one.
        if (descriptorBytes < kMonkeyDescriptorSize || descriptorBytes > FFileSize) return false;
        // A longer descriptor has fields this code does not know; they are skipped so that the
        // next read starts at the header.
        if (descriptorBytes > kMonkeyDescriptorSize) stream.Seek(descriptorBytes - kMonkeyDescriptorSize, TSeekOrigin::soCurrent);
        std::vector<std::uint8_t> h(24, 0);
        // Takes no more than the header's own length, so a short one leaves the last fields at 0
        // and does not read the bytes that follow into them.
        std::vector<std::uint8_t> read(std::min<std::uint32_t>(headerBytes, 24));
        ReadInto(stream, read);
        std::copy(read.begin(), read.end(), h.begin());
        TByteCursor hc(h);
        FCompressionMode = hc.U16LE();
        FFormatFlags = hc.U16LE();
        const std::uint32_t blocksPerFrame = hc.U32LE();
        const std::uint32_t finalBlocks = hc.U32LE();
        const std::uint32_t totalFrames = hc.U32LE();
        FBits = hc.U16LE();
        FChannels = hc.U16LE();
        FSampleRate = static_cast<int>(std::min<std::uint32_t>(hc.U32LE(), 0x7FFFFFFF));
        if (totalFrames != 0)
            FTotalSamples = static_cast<std::int64_t>(blocksPerFrame) * (static_cast<std::int64_t>(totalFrames) - 1) + finalBlocks;
    }
    static constexpr std::array<std::u16string_view, 7> modes = {u"Unknown", u"Fast", u"Normal", u"High",
                                                                 u"Extra High", u"Insane", u"BrainDead"};
    // 2000 gives Normal, while 2500 or 7000 appear as plain numbers. The limit of 6000 keeps the
    // index inside the seven names.
    FCompressionModeStr = (FCompressionMode % 1000 == 0 && FCompressionMode <= 6000)
                              ? std::u16string(modes[static_cast<std::size_t>(FCompressionMode / 1000)])
                              : IntToStr(FCompressionMode);
    FDuration = Divide(static_cast<double>(FTotalSamples), FSampleRate);
    if (FDuration > 0)
        FBitrate = std::nearbyint(static_cast<double>(FFileSize - (id3v2Size + restTagsTotalSize)) / (FDuration * 125));
    // All four must be known, so a header whose missing fields were read as 0 is turned down here.
    FValid = FBits > 0 && FSampleRate > 0 && FTotalSamples > 0 && FChannels > 0;
    return FValid;
}

double TMonkey::Ratio() const {
    return FValid ? Divide(static_cast<double>(FFileSize), FChannels * FBits / 8.0 * static_cast<double>(FTotalSamples) + 44) * 100 : 0;
}
