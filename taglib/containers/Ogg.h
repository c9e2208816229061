// Ogg Vorbis, Opus and Theora comment headers: the comment items (pictures
// among them as METADATA_BLOCK_PICTURE items), the identification header's
// audio properties, and writing the comment header back.
#pragma once

#include "platform/rtl/Stream.h"
#include "platform/rtl/StringList.h"
#include "taglib/containers/OggCoverArtInfo.h"
#include "taglib/id3ape/FileWriteSession.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

enum TOggFormat : std::int32_t { ofUnknown = 0, ofVorbis = 1, ofOpus = 2, ofTheora = 3 };
enum TOpusTagFrameFormat : std::int32_t { otffUnknown = 0, otffText = 1, otffCoverArt = 2, otffBinary = 3 };

// Result numbers of the Ogg comment codec.
enum TOggResult : int {
    oggSuccess = 0,
    oggCannotOpen = 4,
    oggWriteFailed = 6,
    oggBrokenComment = 7,
    oggNoCommentHeader = 9,
    oggCannotOpenForWriting = 10,
    oggReadOnly = 11,
    oggUnexpected = 0xFFFF,
};

// The Opus identification header ("OpusHead").
struct TOpusHeader {
    std::uint8_t BitstreamVersion = 0;
    std::uint8_t ChannelCount = 0;
    std::uint16_t PreSkip = 0;
    std::uint32_t SampleRate = 0;
    std::int16_t OutputGain = 0;
    std::uint8_t MappingFamily = 0;
};

// The Vorbis identification header (0x01 "vorbis").
struct TVorbisHeader {
    std::uint32_t BitstreamVersion = 0;
    std::uint8_t ChannelMode = 0;  // the channel count
    std::int32_t SampleRate = 0;
    std::int32_t BitRateMaximal = 0;
    std::int32_t BitRateNominal = 0;
    std::int32_t BitRateMinimal = 0;
    std::uint8_t BlockSize = 0;
    std::uint8_t StopFlag = 0;
};

struct TOpusTags {
    std::int32_t Fields = 0;  // item count read
};

// What a load learnt about the stream.
struct TFileInfo {
    TOpusHeader OpusParameters;
    TOpusTags Tag;
    TVorbisHeader VorbisParameters;
    std::int64_t FileSize = 0;
    std::int32_t ID3v2Size = 0;
    std::int64_t SPagePos = 0;   // page on which the comment header begins
    std::int64_t TagEndPos = 0;  // behind the page on which the header packets end
    std::int64_t DataPageNumberStartsFrom = 0;
    std::int64_t HeaderOggPageCount = 0;
    std::int64_t SampleCount = 0;
    double PlayTime = 0;
    std::int32_t BitRate = 0;
};

class TOpusTag;

// One comment item; Stream holds the value bytes as stored (UTF-8 text, or
// Base64 text for pictures and binary items).
class TOpusTagFrame {
public:
    explicit TOpusTagFrame(TOpusTag* parent) : Parent(parent) {}
    // Text items as text; pictures and binary items as a description of their size.
    std::u16string GetText();
    bool SetText(std::u16string_view text);
    bool GetList(TStringList& list);
    bool SetList(const TStringList& list);
    bool IsCoverArt() const { return Format == otffCoverArt; }
    void Clear();
    // Copies the format and the value (not the name).
    bool Assign(const TOpusTagFrame* source);
    std::int64_t CalculateTotalFrameSize() const;
    int Index() const;

    std::u16string Name;
    TOpusTagFrameFormat Format = otffUnknown;
    TMemoryStream Stream;
    TOpusTag* Parent;
    bool AlreadyParsed = false;
};

struct TOggDefaultSettings {
    bool WritePadding = false;
    std::int32_t PaddingSizeToWrite = 2048;
    bool UpperCaseFieldNamesToWrite = true;
    bool ParsePlayTime = false;
    bool DeepOpusBitRateScan = false;
    bool DeepVorbisBitRateScan = false;
    bool PreserveFileDateTime = false;
};
extern TOggDefaultSettings OggDefaultSettings;

// Asked when a file to be written is read-only; unset by default.
extern TReadOnlyHookProc OggReadOnlyHook;

class TOpusTag {
public:
    TOpusTag();
    TOpusTag(const TOpusTag&) = delete;
    TOpusTag& operator=(const TOpusTag&) = delete;

    // 0; 4 missing or unreadable file; 7 a broken comment packet; 0xFFFF no
    // Vorbis, Opus or Theora comment header.
    int LoadFromFile(const std::filesystem::path& fileName);
    // The same from a file the caller has opened for reading.
    int LoadFromOpenFile(TStream& file, const std::filesystem::path& fileName);
    int LoadFromStream(TStream& stream);
    // Writes the comment header back: in place when the new header pages are
    // as long and as many as the old ones, otherwise as a new file renamed
    // over the old one. Never creates a missing file.
    int SaveToFile(const std::filesystem::path& fileName);
    int SaveToStream(TStream& stream);

    void Clear();
    bool Assign(const TOpusTag& source);
    int Count() const { return static_cast<int>(Frames.size()); }
    TOpusTagFrame* AddFrame(std::u16string_view name);
    int AddTextFrame(std::u16string_view name, std::u16string_view text);
    bool DeleteFrame(int frameIndex);
    void DeleteAllFrames();
    bool DeleteFrameByName(std::u16string_view name);
    int FrameExists(std::u16string_view name) const;
    int FrameTypeCount(std::u16string_view name) const;
    std::u16string GetText(std::u16string_view name);
    void SetText(std::u16string_view name, std::u16string_view text);
    bool GetList(std::u16string_view name, TStringList& list);
    void SetList(std::u16string_view name, const TStringList& list);
    bool AddBinaryFrame(std::u16string_view name, TStream& binaryStream);
    bool SetBinaryFrame(int frameIndex, TStream& binaryStream);
    bool ReadBinaryFrame(int frameIndex, TStream& binaryStream);
    bool ReadBinaryFrame(std::u16string_view name, TStream& binaryStream);
    void RemoveEmptyFrames();
    void ReSetAlreadyParsedState();

    // --- pictures ---
    int CoverArtCount() const;
    int GetFrameIndexOfCoverArtIndex(int coverArtIndex) const;
    void DeleteAllCoverArts();
    int AddCoverArtFrame(TStream* pictureStream, const TOpusVorbisCoverArtInfo& info);
    bool SetCoverArtFrame(int index, TStream* pictureStream, const TOpusVorbisCoverArtInfo& info);
    // The picture bytes into pictureStream at its position (then set to 0).
    bool GetCoverArtFromFrame(int index, TStream& pictureStream, TOpusVorbisCoverArtInfo& info);
    // The same into an empty memory stream, which takes the decoded bytes
    // without another copy.
    bool TakeCoverArtFromFrame(int index, TMemoryStream& pictureStream, TOpusVorbisCoverArtInfo& info);
    bool GetCoverArtInfo(int index, TOpusVorbisCoverArtInfo& info);

    // --- writing ---
    // The comment header packet with paddingSize zero bytes at its end.
    std::vector<std::uint8_t> BuildTag(std::uint32_t paddingSize);
    std::int64_t CalculateTotalFramesSize() const;
    std::int64_t CalculateTagSize(bool includePadding) const;
    // Fits the Opus PADDING item so that the wrapped packet is tagSize bytes.
    bool AdjustPadding(std::int64_t tagSize);

    std::int64_t FileSize() const { return FFileSize; }

    std::int64_t FFileSize = 0;
    std::filesystem::path FileName;
    bool Loaded = false;
    std::vector<std::unique_ptr<TOpusTagFrame>> Frames;
    TFileInfo Info;
    std::u16string VendorString;
    std::vector<std::uint8_t> FirstOGGPage;
    bool WritePadding = false;
    std::int32_t PaddingSizeToWrite = 2048;
    bool UpperCaseFieldNamesToWrite = true;
    bool ParsePlayTime = false;
    bool DeepOpusBitRateScan = false;
    bool DeepVorbisBitRateScan = false;
    TOggFormat Format = ofUnknown;
    std::vector<std::uint8_t> VorbisData;  // the setup header packet (Vorbis, Theora)
    bool PreserveFileDateTime = false;

private:
    friend class TOggWriter;
    int GetInfo(TStream& source);
    void SetTagItem(std::span<const std::uint8_t> item);
    void ReadPlayTime(TStream& source);

    std::uint32_t FSerial = 0;
    // The header packets were read whole and the last one closes its page,
    // so the pages behind them can be kept as they are.
    bool FWritable = false;
};

// Deletes every item but ENCODER and writes the file.
int RemoveOpusVorbisTagFromFile(const std::filesystem::path& fileName, std::int32_t paddingSize,
                                bool preserveFileDateTime);
// The same on a stream that holds the whole file (a save's edit of it).
int RemoveOpusVorbisTagFromStream(TStream& stream, std::int32_t paddingSize);
