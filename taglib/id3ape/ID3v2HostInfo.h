// Audio properties of the files an ID3v2 tag can live in besides MPEG: AIFF,
// DSF and DSDIFF (the WAVE format record is TWaveFmt, shared with the WAV
// codec).
#pragma once

#include "platform/rtl/Stream.h"
#include "taglib/common/WaveFormat.h"

#include <cstdint>
#include <filesystem>
#include <string>

// The "COMM" chunk of an AIFF or AIFC file.
struct TAIFFInformation {
    std::uint16_t Channels = 0;
    std::uint32_t SampleFrames = 0;
    std::uint16_t SampleSize = 0;
    // Hz; 0 when the stored 80-bit value is zero, negative, infinite or NaN.
    double SampleRate = 0;
    std::u16string CompressionID;  // AIFC compression type (four characters)
    std::u16string Compression;    // AIFC compression name
};

// The DSF channel type value; any other value is dsfctUnknown.
enum TDSFChannelType : std::int32_t {
    dsfctUnknown = 0,
    dsfctMono,
    dsfctStereo,
    dsfct3Channels,
    dsfctQuad,
    dsfct4Channels,
    dsfct5Channels,
    dsfct51Channels,
};

// The "fmt " chunk of a DSF file.
class TDSFInfo {
public:
    void Clear() { *this = TDSFInfo(); }
    void Assign(const TDSFInfo& source) { *this = source; }
    // kbit/s; 0 when the play time is 0 or the figure does not fit.
    std::int32_t BitRate() const;

    std::uint32_t FormatVersion = 0;
    std::uint32_t FormatID = 0;
    TDSFChannelType ChannelType = dsfctUnknown;
    std::uint32_t ChannelNumber = 0;
    std::uint32_t SamplingFrequency = 0;
    std::uint32_t BitsPerSample = 0;
    std::uint64_t SampleCount = 0;
    std::uint32_t BlockSizePerChannel = 0;
    double PlayTime = 0;  // seconds
};

// The properties of a DSDIFF file (its "FVER", "PROP" and sound chunks).
class TDFFInfo {
public:
    TDFFInfo() { ResetData(); }
    // Strings empty, numbers 0.
    void ResetData() { *this = TDFFInfo(Empty{}); }
    // False when the file cannot be opened or is no DSDIFF file.
    bool LoadFromFile(const std::filesystem::path& fileName);
    // Reads the file at the stream's start (an ID3v2 tag in front is
    // skipped); false when it is no DSDIFF file. The position is kept.
    bool LoadFromStream(TStream& stream);

    std::u16string FormatVersion;
    std::uint32_t SampleRate = 0;
    std::uint16_t ChannelNumber = 0;
    std::u16string CompressionName;
    std::uint64_t SampleCount = 0;
    double PlayTime = 0;
    std::uint32_t BitRate = 0;  // kbit/s
    std::uint64_t SoundDataLength = 0;
    std::uint32_t DSTFramesCount = 0;
    std::uint16_t DSTFramesRate = 0;
    double Ratio = 0;

private:
    struct Empty {};
    explicit TDFFInfo(Empty) {}
};

// An 80-bit IEEE 754 extended value (big-endian, as AIFF stores the sample
// rate) as a double; 0 for zero, negative, infinite, NaN or out-of-range
// values.
double AIFFExtendedToRate(const std::uint8_t bytes[10]);
