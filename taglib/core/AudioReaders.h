// Read-only header readers for the audio properties of WavPack, Musepack and
// Monkey's Audio files, whose tags (APEv2, ID3v1) carry no stream facts.
#pragma once

#include "platform/rtl/Stream.h"

#include <cstdint>
#include <filesystem>
#include <string>

// WavPack 4 block headers and WavPack 3 RIFF files.
class TWAVPackfile {
public:
    // TagSize: bytes of tags at the end of the file, left out of the bit rate.
    bool LoadFromFile(const std::filesystem::path& fileName, std::int64_t tagSize);
    // TTags rewinds the stream to 0 before this call and takes tagSize from its APEv2 reader, so
    // that tag has to be loaded first. The result is not looked at there; Valid() decides whether
    // the reader is kept.
    bool LoadFromStream(TStream& stream, std::int64_t tagSize);

    std::int64_t FileSize() const { return FFileSize; }
    // TTags drops the reader when this is false. It matters most for stream loads, which have no
    // extension to go by and run each enabled reader on whatever the stream holds; a file load
    // first checks for .WV.
    bool Valid() const { return FValid; }
    int FormatTag() const { return FFormatTag; }
    int Version() const { return FVersion; }
    int Channels() const { return FChannels; }
    std::u16string ChannelMode() const;
    int SampleRate() const { return FSampleRate; }
    int Bits() const { return FBits; }
    double Bitrate() const { return FBitrate; }
    double Duration() const { return FDuration; }
    std::int64_t Samples() const { return FSamples; }
    std::int64_t BSamples() const { return FBSamples; }
    // No field holds the ratio, so it is worked out at each call from what the last load left.
    double Ratio() const;
    // Refers to the reader's own string; copy it if it has to outlive the reader.
    const std::u16string& Encoder() const { return FEncoder; }

private:
    void Reset();
    // Neither this nor ReadV3 is handed the tag size; FTagSize is the member that holds one.
    bool ReadV4(TStream& stream);
    bool ReadV3(TStream& stream);

    std::int64_t FFileSize = 0;
    bool FValid = false;
    int FFormatTag = 0;
    int FVersion = 0;
    int FChannels = 0;
    int FSampleRate = 0;
    int FBits = 0;
    double FBitrate = 0;
    double FDuration = 0;
    std::u16string FEncoder;
    std::int64_t FTagSize = 0;
    std::int64_t FSamples = 0;
    std::int64_t FBSamples = 0;
};

// Musepack stream versions 4 to 7 and 8.
class TMPEGplus {
public:
    bool LoadFromFile(const std::filesystem::path& fileName, std::int64_t id3v2Size, std::int64_t restTagsTotalSize);
    // The two sizes lie on either side of the audio: id3v2Size before it, restTagsTotalSize after
    // it. TTags adds the APEv2 size and, if an ID3v1 tag was loaded, that tag's fixed size: 1000
    // bytes of APEv2 and 128 of ID3v1 give 1128.
    bool LoadFromStream(TStream& stream, std::int64_t id3v2Size, std::int64_t restTagsTotalSize);

    bool Valid() const { return FValid; }
    std::uint8_t ChannelModeID() const { return FChannelModeID; }
    std::u16string ChannelMode() const;
    std::int64_t FileSize() const { return FFileSize; }
    int FrameCount() const { return FFrameCount; }
    std::uint16_t BitRate() const;
    std::uint8_t StreamVersion() const { return FStreamVersion; }
    std::u16string StreamStreamVersionString() const;
    int SampleRate() const { return FSampleRate; }
    std::uint8_t ProfileID() const { return FProfileID; }
    std::u16string Profile() const;
    double Duration() const;
    // TTags keeps or drops a reader on Valid() alone, so a caller that cares about damage has to
    // ask here.
    bool Corrupted() const;
    const std::u16string& Encoder() const { return FEncoder; }
    double Ratio() const;
    std::int64_t SampleCount() const { return FSampleCount; }
    std::uint8_t ChannelCount() const { return FChannelCount; }
    bool SV8() const { return FSV8; }

private:
    void Reset();

    bool FValid = false;
    std::uint8_t FChannelModeID = 0;
    std::int64_t FFileSize = 0;
    int FFrameCount = 0;
    int FSampleRate = 0;
    std::uint16_t FBitRate = 0;
    std::uint8_t FStreamVersion = 0;
    std::uint8_t FProfileID = 0;
    std::int64_t FTagsSize = 0;
    std::u16string FEncoder;
    std::int64_t FSampleCount = 0;
    std::uint8_t FChannelCount = 0;
    bool FSV8 = false;
};

// Monkey's Audio, versions before and after the 3.98 descriptor.
class TMonkey {
public:
    bool LoadFromFile(const std::filesystem::path& fileName, std::int64_t id3v2Size, std::int64_t restTagsTotalSize);
    // Takes the same leading and trailing sizes as TMPEGplus. An exception that leaves this call
    // is not swallowed as a tag codec's is: TTags clears everything it has loaded and returns
    // tagsCannotOpen.
    bool LoadFromStream(TStream& stream, std::int64_t id3v2Size, std::int64_t restTagsTotalSize);

    bool Valid() const { return FValid; }
    int Version() const { return FVersion; }
    const std::u16string& VersionStr() const { return FVersionStr; }
    int Channels() const { return FChannels; }
    int SampleRate() const { return FSampleRate; }
    int Bits() const { return FBits; }
    // Also 0 before any load, so check HasPeakLevel() before reading 0 as silence.
    std::uint32_t PeakLevel() const { return FPeakLevel; }
    double PeakLevelRatio() const { return FPeakLevelRatio; }
    std::int64_t TotalSamples() const { return FTotalSamples; }
    double Bitrate() const { return FBitrate; }
    double Duration() const { return FDuration; }
    int CompressionMode() const { return FCompressionMode; }
    const std::u16string& CompressionModeStr() const { return FCompressionModeStr; }
    int FormatFlags() const { return FFormatFlags; }
    bool HasPeakLevel() const { return FHasPeakLevel; }
    bool HasSeekElements() const { return FHasSeekElements; }
    bool WavNotStored() const { return FWavNotStored; }
    std::int64_t FileSize() const { return FFileSize; }
    double Ratio() const;

private:
    void Reset();
    // The class has no member for tag sizes, so both are passed down as arguments.
    bool Read(TStream& stream, std::int64_t id3v2Size, std::int64_t restTagsTotalSize);

    // Starts false, so a reader that has loaded nothing counts as unrecognised.
    bool FValid = false;
    int FVersion = 0;
    std::u16string FVersionStr;
    int FChannels = 0;
    int FSampleRate = 0;
    int FBits = 0;
    std::uint32_t FPeakLevel = 0;
    double FPeakLevelRatio = 0;
    std::int64_t FTotalSamples = 0;
    double FBitrate = 0;
    double FDuration = 0;
    int FCompressionMode = 0;
    std::u16string FCompressionModeStr;
    int FFormatFlags = 0;
    bool FHasPeakLevel = false;
    bool FHasSeekElements = false;
    bool FWavNotStored = false;
    std::int64_t FFileSize = 0;
};
