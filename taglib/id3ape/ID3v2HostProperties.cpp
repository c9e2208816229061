// Audio properties of WAVE, RF64, AIFF/AIFC, DSF and DSDIFF files, read while
// the ID3v2 codec loads a tag from them.
#include "taglib/id3ape/ID3v2HostsInternal.h"

#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/Text.h"
#include "taglib/id3ape/ID3v2Frames.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Reads up to `count` bytes of a chunk's data, never beyond the chunk.
std::vector<std::uint8_t> ChunkHead(TStream& stream, const TChunk& chunk, std::size_t count) {
    // The smaller of the two sizes is taken in 64 bits before the cast, so a huge stated chunk
    // size cannot be cut to a wrong one. The result may be shorter than count: callers either
    // check chunk.Size first or pass it through ZeroPadded.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(chunk.Size, count)));
    stream.SetPosition(chunk.DataOffset);
    if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return bytes;
}

// The bytes padded with zeros to `count`: fields a short chunk lacks read as 0.
std::vector<std::uint8_t> ZeroPadded(std::vector<std::uint8_t> bytes, std::size_t count) {
    // Only lengthens. A longer vector keeps its full size, which the AIFF reader relies on to find
    // the optional AIFC fields behind the 18 padded bytes.
    if (bytes.size() < count) bytes.resize(count, 0);
    return bytes;
}

// Where a chunk's data ends, or the stream's end for a chunk cut short (its
// stated end may lie beyond any offset).
std::int64_t DataLimit(TStream& stream, const TChunk& chunk) {
    return chunk.Complete ? chunk.DataEnd() : stream.Size();
}

// Also 0 when the quotient overflows or is NaN, so callers can store the result without a check of
// their own.
double Ratio(double num, double den) { return den != 0 && std::isfinite(num / den) ? num / den : 0; }

// The range is tested before the cast because converting a double that does not fit an integer
// type is undefined. The fraction is dropped, so callers wanting the nearest number round first.
std::uint32_t U32OrZero(double value) {
    if (!std::isfinite(value) || value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return 0;
    return static_cast<std::uint32_t>(value);
}

std::int64_t I64OrZero(double value) {
    // 2^63 itself does not fit; the largest double below it does.
    if (!std::isfinite(value) || value < 0 || value >= 9.2233720368547758e18) return 0;
    return static_cast<std::int64_t>(value);
}

// WAVE format codes whose data size over the block size is not the sample
// count; the extensible format names its code in the sub-format.
bool IsPCM(const TWaveFmt& f) {
    // The sub-format's first two bytes, little-endian, hold the format code.
    if (f.FormatTag == TWaveFmt::kFormatExtensible)
        return TByteCursor(f.SubFormat.data(), 2).U16LE() == TWaveFmt::kFormatPCM;
    return f.FormatTag == TWaveFmt::kFormatPCM;
}

}  // namespace

// Same rule as U32OrZero for a signed 32-bit result: what does not fit becomes 0, not the nearest
// limit.
std::int32_t KbitOrZero(double value) {
    if (!std::isfinite(value) || value < 0 || value > std::numeric_limits<std::int32_t>::max()) return 0;
    return static_cast<std::int32_t>(value);
}

// 44100 Hz is stored as exponent 0x400E (16398) and mantissa 0xAC44000000000000. The power is
// 16398 - 16383 - 63 = -48, and 0xAC44 shifted up by 48 bits, then scaled by 2^-48, gives 44100.
double AIFFExtendedToRate(const std::uint8_t bytes[10]) {
    TByteCursor c(bytes, 10);
    const std::uint16_t signAndExponent = c.U16BE();
    const std::uint64_t mantissa = c.U64BE();
    const int exponent = signAndExponent & 0x7FFF;
    // Infinity and NaN (all exponent bits set), zero and negative rates.
    if (exponent == 0x7FFF || mantissa == 0 || (signAndExponent & 0x8000)) return 0;
    // The format stores the mantissa's leading integer bit, so the 64 bits are a whole number
    // scaled by 2^63; hence the extra 63 beside the exponent bias. An exponent too large for a
    // double gives infinity, which the next line turns into 0.
    const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return std::isfinite(value) ? value : 0;
}

std::int32_t TDSFInfo::BitRate() const {
    if (PlayTime == 0) return 0;
    // Converting the first factor makes the whole product a double, so it cannot wrap as an
    // integer product could. With 28224000 samples, 2 channels, 1 bit and 10 seconds, the result
    // is 5644.8, rounded to 5645 kbit/s.
    const double bits = static_cast<double>(SampleCount) * ChannelNumber * BitsPerSample;
    return KbitOrZero(std::nearbyint(bits / 8 / PlayTime / 125));
}

// --- WAVE / RF64 ------------------------------------------------------------

THostAudio ReadWAVEAttributes(TStream& stream, const TChunkForm& form, TWaveFmt& info) {
    info = TWaveFmt();
    THostAudio audio;
    const bool rf64 = form.Kind == TChunkFormKind::RF64;
    // The ds64 count takes precedence for RF64; if it is 0, the count is worked out below as for
    // plain WAVE.
    if (rf64 && form.Ds64.Present()) audio.SampleCount = I64OrZero(static_cast<double>(form.Ds64.SampleCount));
    TChunkWalker walker = form.Walk(stream);
    TChunk chunk;
    bool haveFmt = false;
    std::optional<std::uint64_t> dataSize;
    std::optional<std::uint32_t> factSamples;
    // Stops at the first data chunk that follows a format chunk, even one of size 0. A fact chunk
    // behind it is therefore not seen, and a data chunk ahead of the format is passed over.
    while (!dataSize && walker.Next(chunk)) {
        if (chunk.Is("fmt ") && !haveFmt && chunk.Complete) {
            info = TWaveFmt::Read(stream, chunk);
            haveFmt = true;
        } else if (chunk.Is("fact") && !factSamples && chunk.Complete && chunk.Size >= 4) {
            const auto fact = ChunkHead(stream, chunk, 4);
            factSamples = TByteCursor(fact).U32LE();
        } else if (chunk.Is("data") && haveFmt) {
            // An incomplete data chunk (a recording cut short) counts as
            // far as the file reaches.
            dataSize = chunk.Complete ? chunk.Size : static_cast<std::uint64_t>(walker.End() - chunk.DataOffset);
        }
    }
    if (!rf64 || audio.SampleCount == 0) {
        if (!IsPCM(info) && factSamples) {
            // Compressed data: the block count says nothing of the samples.
            audio.SampleCount = *factSamples;
        } else if (dataSize && info.BlockAlign != 0) {
            // 176400 bytes in blocks of 4 are 44100 samples; a partial last block is not counted.
            // Compressed data without a fact chunk also ends up here.
            audio.SampleCount = static_cast<std::int64_t>(*dataSize / info.BlockAlign);
        }
    }
    audio.PlayTime = info.SamplesPerSec ? static_cast<double>(audio.SampleCount) / info.SamplesPerSec : 0;
    audio.BitRate = static_cast<std::int32_t>(info.AvgBytesPerSec / 125);
    return audio;
}

// --- AIFF / AIFC --------------------------------------------------------------

THostAudio ReadAIFFAttributes(TStream& stream, const TChunkForm& form, TAIFFInformation& info) {
    info = TAIFFInformation();
    THostAudio audio;
    {
        TChunkWalker walker = form.Walk(stream);
        TChunk comm;
        if (walker.Find("COMM", comm)) {
            // 18 fixed bytes; AIFC adds the compression type and a counted name.
            const auto bytes = ZeroPadded(ChunkHead(stream, comm, 18 + 4 + 256), 18);
            // The head read above is bounded by 18 fixed bytes, 4 for the type and 256 for a
            // length byte with its longest name of 255 characters.
            TByteCursor c(bytes);
            info.Channels = c.U16BE();
            info.SampleFrames = c.U32BE();
            info.SampleSize = c.U16BE();
            info.SampleRate = AIFFExtendedToRate(c.Take(10).data());
            // Padding stops at 18 bytes, so anything remaining here was really in the chunk.
            if (form.FormType == "AIFC" && c.Remaining() >= 4) {
                info.CompressionID = Latin1ToString(c.Take(4));
                if (c.Remaining() >= 1) {
                    const std::size_t length = std::min<std::size_t>(c.U8(), c.Remaining());
                    info.Compression = AnsiToString(c.Take(length));
                }
            }
        }
    }
    std::uint64_t soundSize = 0;
    {
        // A fresh walk from the form's start finds the sound chunk whether it lies before or after
        // COMM.
        TChunkWalker walker = form.Walk(stream);
        TChunk ssnd;
        // An odd size is counted with its pad byte. A chunk cut short leaves the size, and so the
        // bit rate, at 0.
        if (walker.Find("SSND", ssnd) && ssnd.Complete) soundSize = ssnd.Size + (ssnd.Size & 1);
    }
    audio.SampleCount = info.SampleFrames;
    audio.PlayTime = Ratio(info.SampleFrames, info.SampleRate);
    // Adding 0.5 and truncating rounds halves up: 1764000 bytes over 10 seconds are 1411.2, so
    // 1411 kbit/s.
    if (audio.PlayTime != 0) audio.BitRate = KbitOrZero(std::trunc(soundSize / (audio.PlayTime * 125) + 0.5));
    return audio;
}

// --- DSF ----------------------------------------------------------------------

THostAudio ReadDSFAttributes(TStream& stream, std::int64_t start, TDSFInfo& info) {
    // Cleared first, so each early return below leaves empty properties rather than those of an
    // earlier file.
    info.Clear();
    THostAudio audio;
    std::uint8_t head[12];
    stream.SetPosition(start);
    if (ReadZeroFilled(stream, head, 12) != 12) return audio;
    // Bytes 4 to 11 give the size of the leading chunk, and the format chunk is looked for right
    // behind it, on an even offset.
    std::uint64_t headerSize = TByteCursor(head, 12).U64LEAt(4);
    headerSize += headerSize & 1;
    // Compared unsigned before the cast below, so a huge size cannot turn into a negative
    // position.
    if (headerSize > static_cast<std::uint64_t>(stream.Size() - start)) return audio;
    std::uint8_t fmt[48] = {};
    stream.SetPosition(start + static_cast<std::int64_t>(headerSize));
    if (stream.Read(fmt, sizeof fmt) != static_cast<std::int64_t>(sizeof fmt)) return audio;
    TByteCursor c(fmt, sizeof fmt);
    if (c.TakeString(4) != "fmt ") return audio;
    // Skips the chunk's own 64-bit size. The fields read from here, six of 4 bytes, one of 8 and
    // one of 4, end exactly at byte 48.
    c.Skip(8);
    info.FormatVersion = c.U32LE();
    info.FormatID = c.U32LE();
    const std::uint32_t channelType = c.U32LE();
    info.ChannelType = channelType <= dsfct51Channels ? static_cast<TDSFChannelType>(channelType) : dsfctUnknown;
    info.ChannelNumber = c.U32LE();
    info.SamplingFrequency = c.U32LE();
    info.BitsPerSample = c.U32LE();
    info.SampleCount = c.U64LE();
    info.BlockSizePerChannel = c.U32LE();
    info.PlayTime = Ratio(static_cast<double>(info.SampleCount), info.SamplingFrequency);
    audio.PlayTime = info.PlayTime;
    audio.SampleCount = I64OrZero(static_cast<double>(info.SampleCount));
    // BitRate works from PlayTime and the other fields, so it has to be called after they are set.
    audio.BitRate = info.BitRate();
    return audio;
}

// --- DSDIFF -------------------------------------------------------------------

namespace {

// The "SND " local chunks of a "PROP" chunk.
void ReadDFFProperties(TStream& stream, const TChunk& prop, TDFFInfo& info) {
    if (prop.Size < 4) return;
    stream.SetPosition(prop.DataOffset);
    std::uint8_t type[4];
    stream.ReadBuffer(type, 4);
    if (std::string(reinterpret_cast<char*>(type), 4) != "SND ") return;
    // The local chunks start behind the 4-byte type, and the limit keeps the walk inside the PROP
    // chunk.
    TChunkWalker local(stream, TChunkSizeField::BE64, prop.DataOffset + 4, DataLimit(stream, prop));
    TChunk c;
    // The properties the file's sound needs come first; five are enough.
    for (int i = 0; i < 5 && local.Next(c); ++i) {
        if (c.Is("FS  ")) {
            const auto rate = ZeroPadded(ChunkHead(stream, c, 4), 4);
            info.SampleRate = TByteCursor(rate).U32BE();
        } else if (c.Is("CHNL")) {
            const auto channels = ZeroPadded(ChunkHead(stream, c, 2), 2);
            info.ChannelNumber = TByteCursor(channels).U16BE();
        } else if (c.Is("CMPR")) {
            const auto id = ZeroPadded(ChunkHead(stream, c, 4), 4);
            const std::string kind(id.begin(), id.end());
            if (kind == "DSD ") info.CompressionName = u"Not Compressed";
            else if (kind == "DST ") info.CompressionName = u"DST Encoded";
        } else if (!c.Is("ABSS") && !c.Is("LSCO")) {
            break;
        }
    }
}

// Uses the sample rate and channel count that ReadDFFProperties stored, so PROP has to come before
// the sound chunk; without it those are 0 and the play time and bit rate come out as 0.
void ReadDFFSound(TStream& stream, const TChunk& sound, TDFFInfo& info) {
    info.SoundDataLength = sound.Size;
    if (sound.Is("DSD ")) {
        // A size stated beyond any real file gives no count rather than a wrapped one.
        const bool countable = info.ChannelNumber && sound.Size <= std::numeric_limits<std::uint64_t>::max() / 8;
        // Each byte holds 8 one-bit samples: 705600 bytes in 2 channels are 2822400 samples, one
        // second at 2822400 Hz.
        info.SampleCount = countable ? sound.Size * 8 / info.ChannelNumber : 0;
        info.PlayTime = Ratio(static_cast<double>(info.SampleCount), info.SampleRate);
    } else {
        TChunkWalker sub(stream, TChunkSizeField::BE64, sound.DataOffset, DataLimit(stream, sound));
        TChunk frte;
        // The frame information counts only as the first inner chunk. Otherwise both frame fields
        // stay 0, and with them the play time.
        if (sub.Next(frte) && frte.Is("FRTE")) {
            const auto frames = ZeroPadded(ChunkHead(stream, frte, 6), 6);
            TByteCursor c(frames);
            info.DSTFramesCount = c.U32BE();
            info.DSTFramesRate = c.U16BE();
        }
        info.PlayTime = Ratio(info.DSTFramesCount, info.DSTFramesRate);
        // Compressed size says nothing of the samples, so they follow from time: 750 frames at 75
        // per second are 10 seconds, or 28224000 samples at 2822400 Hz.
        info.SampleCount = static_cast<std::uint64_t>(I64OrZero(std::nearbyint(info.SampleRate * info.PlayTime)));
    }
    // The size of the sound when unpacked. The bit rate below is thus that of the unpacked sound
    // for DST too, while Ratio compares the stored size with it: 0.5 means packed to half.
    const double bytes = static_cast<double>(info.SampleCount) * info.ChannelNumber / 8;
    info.BitRate = info.PlayTime != 0 ? U32OrZero(std::nearbyint(bytes / info.PlayTime / 125)) : 0;
    info.Ratio = Ratio(static_cast<double>(info.SoundDataLength), bytes);
}

}  // namespace

namespace {
void ReadDFFChunks(TStream& stream, const TChunkForm& form, TDFFInfo& info);
}  // namespace

// Returns false only for a form that is not DSDIFF; damage in the chunks still gives true with
// partial properties. A stream error while the form itself is read passes to the caller.
bool ReadDFFInfo(TStream& stream, std::int64_t start, TDFFInfo& info) {
    info.ResetData();
    const auto form = ReadChunkForm(stream, start);
    if (!form || form->Kind != TChunkFormKind::DSDIFF) return false;
    try {
        ReadDFFChunks(stream, *form, info);
    } catch (const EStreamError&) {
        // What was read before the damage stays.
    }
    return true;
}

namespace {

void ReadDFFChunks(TStream& stream, const TChunkForm& form, TDFFInfo& info) {
    TChunkWalker walker = form.Walk(stream);
    TChunk chunk;
    // The chunks that matter come first; eight is plenty.
    for (int i = 0; i < 8 && walker.Next(chunk); ++i) {
        if (chunk.Is("FVER")) {
            std::uint8_t v[4] = {};
            const auto bytes = ChunkHead(stream, chunk, 4);
            std::copy(bytes.begin(), bytes.end(), v);
            // Bytes 1, 5, 0, 0 give "1.5". A version not listed leaves the string empty, and the
            // single-digit arithmetic holds because the second byte is at most 5.
            if (v[0] == 1 && (v[1] == 0 || v[1] == 3 || v[1] == 4 || v[1] == 5))
                info.FormatVersion = std::u16string(u"1.") + static_cast<char16_t>(u'0' + v[1]);
        } else if (chunk.Is("PROP")) {
            ReadDFFProperties(stream, chunk, info);
        } else if (chunk.Is("DSD ") || chunk.Is("DST ")) {
            ReadDFFSound(stream, chunk, info);
        } else if (!chunk.Is("DSTI") && !chunk.Is("COMT") && !chunk.Is("DIIN") && !chunk.Is("MANF") &&
                   !chunk.Is("ID3 ")) {
            break;
        }
    }
}

}  // namespace

bool TDFFInfo::LoadFromStream(TStream& stream) {
    const std::int64_t position = stream.Position();
    bool result = false;
    try {
        stream.SetPosition(0);
        // The tag size serves as the offset at which the form is expected.
        result = ReadDFFInfo(stream, GetID3v2TagSizeFromStream(stream), *this);
    } catch (const EStreamError&) {
        result = false;
    }
    // Lies behind the catch so that the caller's position is restored after a stream error as
    // well.
    stream.SetPosition(position);
    return result;
}

bool TDFFInfo::LoadFromFile(const std::filesystem::path& fileName) {
    try {
        TFileStream file(fileName, TFileMode::fmOpenRead);
        return LoadFromStream(file);
    } catch (const EStreamError&) {
        return false;
    }
}
