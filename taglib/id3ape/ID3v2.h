// ID3v2 tags: the tag header, extended headers, loading from a file, a
// stream or memory, and saving as version 2.3 or 2.4.
#pragma once

#include "platform/rtl/BlockCache.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Stream.h"
#include "taglib/id3ape/FileWriteSession.h"
#include "taglib/id3ape/ID3v2HostInfo.h"
#include "taglib/id3ape/ID3v2Frames.h"
#include "taglib/id3ape/MPEGAudio.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TChunkForm;

// Result codes of the ID3v2 codec.
enum TID3v2Result : std::int32_t {
    id3v2Success = 0,
    id3v2NoTag = 1,                 // no "ID3" where the tag must begin, no tag in memory
    id3v2NothingToSave = 2,         // the tag has no frames; also: nothing to remove
    id3v2CannotOpen = 4,            // missing file, or it cannot be opened
    id3v2HostWriteError = 5,        // an exception while writing the tag into the file
    id3v2WriteError = 6,            // a write error
    id3v2HostNotFit = 7,            // a host file is not fit for writing the tag
    id3v2UnsupportedVersion = 8,    // major version outside 2..4 (loading) or 3..4 (saving)
    id3v2SizeOverflow = 10,         // a host's size field would overflow
    id3v2NoExclusiveAccess = 11,    // a rewrite needs exclusive access
    id3v2ReadOnly = 12,             // read-only file and no permission from the hook
    id3v2PartlyRead = 13,           // frames after a damaged one were not read; saving refuses
    id3v2TooLarge = 14,             // the tag cannot be encoded (over 2^28 bytes, too many children)
    id3v2UnexpectedError = 0xFFFF,
};

// The kind of file a tag was found in.
enum TSourceFileType : std::int32_t { sftUnknown = 0, sftMPEG, sftWAVE, sftRF64, sftAIFF, sftDSF, sftDFF };

// The version a save writes.
enum TID3v2SaveVersion : std::int32_t { sfid3v2NoChange = 0, sfid3v23, sfid3v24 };

// Extended header of version 2.3 (read, never written).
struct TID3v2ExtendedHeader3 {
    // Every tag holds one, made with the codec: memory kept per thread.
    static void* operator new(std::size_t size) { return TBlockCache<sizeof(TID3v2ExtendedHeader3), 8>::Take(size); }
    static void operator delete(void* block, std::size_t size) noexcept {
        TBlockCache<sizeof(TID3v2ExtendedHeader3), 8>::Give(block, size);
    }
    std::uint32_t Size = 0;
    std::array<std::uint8_t, 4> CodedSize{};
    std::vector<std::uint8_t> Data;
    std::uint16_t Flags = 0;
    bool CRCPresent = false;
};

enum TID3v2ExtendedHeader4TagSizeRestriction : std::int32_t {
    NoMoreThan128FramesAnd1MBTotalTagSize,
    NoMoreThan64FramesAnd128KBTotalTagSize,
    NoMoreThan32FramesAnd40KBTotalTagSize,
    NoMoreThan32FramesAnd4KBTotalTagSize,
};
enum TID3v2ExtendedHeader4TextEncodingRestriction : std::int32_t {
    NoTextEncodingRestrictions,
    OnlyEncodedWithISO88591OrUTF8,
};
enum TID3v2ExtendedHeader4TextFieldsSizeRestriction : std::int32_t {
    NoTextFieldsSizeRestrictions,
    NoStringIsLongerThan1024Characters,
    NoStringIsLongerThan128Characters,
    NoStringIsLongerThan30Characters,
};
enum TID3v2ExtendedHeader4ImageEncodingRestriction : std::int32_t {
    NoImageEncodingRestrictions,
    ImagesAreEncodedOnlyWithPNGOrJPEG,
};
enum TID3v2ExtendedHeader4ImageSizeRestriction : std::int32_t {
    NoImageSizeRestrictions,
    AllImagesAre256x256PixelsOrSmaller,
    AllImagesAre64x64PixelsOrSmaller,
    AllImagesAreExactly64x64PixelsUnlessRequiredOtherwise,
};

// Extended header of version 2.4 (read, never written).
struct TID3v2ExtendedHeader4 {
    static void* operator new(std::size_t size) { return TBlockCache<sizeof(TID3v2ExtendedHeader4), 8>::Take(size); }
    static void operator delete(void* block, std::size_t size) noexcept {
        TBlockCache<sizeof(TID3v2ExtendedHeader4), 8>::Give(block, size);
    }
    std::uint32_t Size = 0;
    std::array<std::uint8_t, 4> CodedSize{};
    std::uint8_t FlagBytes = 0;
    std::uint8_t Flags = 0;
    std::uint32_t ExtendedFlagsDataSize = 0;
    std::vector<std::uint8_t> ExtendedFlagsData;
    bool TagIsAnUpdate = false;
    bool CRCPresent = false;
    bool TagRestrictions = false;
    std::uint8_t TagRestrictionsData = 0;
    TID3v2ExtendedHeader4TagSizeRestriction TagSizeRestriction = NoMoreThan128FramesAnd1MBTotalTagSize;
    TID3v2ExtendedHeader4TextEncodingRestriction TextEncodingRestrictions = NoTextEncodingRestrictions;
    TID3v2ExtendedHeader4TextFieldsSizeRestriction TextFieldsSizeRestriction = NoTextFieldsSizeRestrictions;
    TID3v2ExtendedHeader4ImageEncodingRestriction ImageEncodingRestriction = NoImageEncodingRestrictions;
    TID3v2ExtendedHeader4ImageSizeRestriction ImageSizeRestriction = NoImageSizeRestrictions;
};

// Module-wide defaults that a new tag copies.
struct TID3v2DefaultSettings {
    bool ParseAudioAttributes = true;
    bool TrimText = true;
    std::uint32_t BeginningSearchLength = 0;
    std::uint32_t MPEGSearchLength = 4096;
    bool AutoRemoveUnsynchronisation = true;
    bool PreserveFileDateTime = false;
    TID3v2TextEncoding APICTextEncodingToWrite = teUnicode;
    TID3v2SaveVersion WriteVersion = sfid3v2NoChange;
};
extern TID3v2DefaultSettings ID3v2DefaultSettings;

// Asked when a file to be changed is read-only (see TReadOnlyHookProc).
// Unset by default.
using TID3v2ReadOnlyHook = TReadOnlyHookProc;
extern TID3v2ReadOnlyHook ID3v2ReadOnlyHook;

// Removes the ID3v2 tag from the start of a file (or from a host file).
int RemoveID3v2FromFile(const std::filesystem::path& fileName, bool preserveFileDateTime);
int RemoveID3v2FromStream(TStream& stream);

// One ID3v2 tag: its own root frame list plus the header settings.
class TID3v2Tag : public TID3v2Frames {
public:
    TID3v2Tag();
    ~TID3v2Tag() override;

    // Reads the tag at the start of the file (or in a host file).
    int LoadFromFile(const std::filesystem::path& fileName, bool buffered = true);
    // The same from a file the caller has opened as `file` (position 0), so
    // that one open serves every codec of a load.
    int LoadFromOpenFile(TStream& file, const TFileName& fileName, bool buffered = true);
    // Reads the tag at the stream position (or in a host starting there).
    int LoadFromStream(TStream& stream, bool buffered = true);
    // Reads a tag held in `length` bytes of memory.
    int LoadFromMemory(const void* memoryAddress, std::int64_t length);
    // Reads the tag whose "ID3" starts at the stream position.
    int LoadTagFromStream(TStream& stream);

    // Deletes every frame and resets what was read; keeps the settings.
    void Clear();
    // Makes this tag a copy of another.
    bool Assign(const TID3v2Tag& source);

    // Writes the tag into a file or stream, in place when it fits.
    int SaveToFile(const std::filesystem::path& fileName, bool buffered = true);
    int SaveToStream(TStream& stream, bool buffered = true);
    // Writes header, frames and padding at the stream position.
    int SaveTagToStream(TStream& stream, std::uint32_t paddingSizeToWrite);
    // 10 + written frames with their headers + padding.
    std::uint32_t CalculateTagSize(std::uint32_t paddingSize);
    // Sum of the data sizes of the frames with a valid identifier.
    std::int64_t CalculateTotalFramesSize() const;

    bool RemoveUnsynchronisationOnAllFrames();
    bool ApplyUnsynchronisationOnAllFrames();
    bool DeCompressAllFrames();
    // CRC-32 of the frames as written (header and padding not covered).
    std::uint32_t CalculateTagCRC32();
    void ReSetAlreadyParsedState() { TID3v2Frames::ReSetAlreadyParsedState(); }
    // Reads every picture frame and writes it back (last to first), so that
    // each is encoded anew; true when there is at least one.
    bool RewriteCoverArts();

    std::int64_t Position() const { return FPosition; }
    TSourceFileType SourceFileType() const { return FSourceFileType; }
    double PlayTime() const { return FPlayTime; }
    std::int64_t SampleCount() const { return FSampleCount; }
    std::int32_t BitRate() const { return FBitRate; }
    // Duration of one MPEG frame in seconds; 0 for other sources.
    double GetFramePlayTime() const;
    std::int64_t FileSize() const { return FFileSize; }
    bool WasUnsynchronised() const { return FWasUnsynchronised; }
    // A frame could not be read and reading stopped there.
    bool Error() const { return FError; }
    // Frames after a damaged one were not read, or picture data was skipped;
    // a save would lose them and refuses unless the caller accepts that with
    // AcceptPartialRead (or deletes or refills the skipped frames).
    bool PartlyRead() const;
    void AcceptPartialRead() { FPartialReadAccepted = true; }

    // Largest tag body (everything after the 10-byte header) a header can state.
    static constexpr std::uint32_t kMaxTagBodySize = 0x0FFFFFFF;
    // Largest total the compressed frames of one tag (sub-frames of chapters
    // included) inflate to since it was loaded or cleared; a frame that would
    // go beyond it keeps its compressed bytes.
    static constexpr std::uint64_t kMaxInflatedTagSize = 64u << 20;

    // Audio properties of the host file the tag was loaded from.
    TWaveFmt WAVInfo;
    TAIFFInformation AIFFInfo;
    TDSFInfo DSFInfo;
    TDFFInfo DFFInfo;

    std::array<std::uint8_t, 4> CodedSize{};
    TFileName SourceFileName;
    bool Loaded = false;
    std::uint8_t Flags = 0;
    bool Unsynchronised = false;
    bool Compressed = false;
    bool ExtendedHeader = false;
    bool Experimental = false;
    bool FooterPresent = false;
    std::unique_ptr<TID3v2ExtendedHeader3> ExtendedHeader3;
    std::unique_ptr<TID3v2ExtendedHeader4> ExtendedHeader4;
    std::uint32_t PaddingSize = 0;
    std::uint32_t PaddingToWrite = 4096;
    bool ParseAudioAttributes = true;
    std::uint32_t BeginningSearchLength = 0;
    std::int32_t MPEGSearchLength = 4096;
    bool AutoRemoveUnsynchronisation = true;
    bool UseTLENForPlaytime = false;
    std::int32_t APEv2TagSize = 0;
    // The first MPEG frame and its encoder header (sftMPEG only).
    TMPEGHeader MPEGInfo;
    std::uint8_t MajorVersion = 3;
    std::uint8_t MinorVersion = 0;
    std::uint32_t Size = 0;
    bool ParseCoverArts = true;
    bool TrimText = true;
    TID3v2TextEncoding APICTextEncodingToWrite = teUnicode;
    bool PreserveFileDateTime = false;
    TID3v2SaveVersion WriteVersion = sfid3v2NoChange;

protected:
    // Fills the new file of a rewrite: the tag, then `rest` from its position
    // to its end (none for a new file).
    virtual void WriteRewrite(TStream& out, const std::vector<std::uint8_t>& tag, TStream* rest);

private:
    friend class TID3v2Frames;
    friend class TID3v2Frame;
    int LoadFromStreamUnbuffered(TStream& stream);
    void ReadUnsynchronisedBody(const std::vector<std::uint8_t>& raw);
    // Reads the body up to `limit` in one read and the frames from memory,
    // sharing its buffer; false (nothing read) when the frames are to be
    // read from the stream instead.
    bool ReadBodyInOneGo(TStream& stream, std::int64_t limit);
    // Largest body read in one go; a larger one is read frame by frame.
    static constexpr std::int64_t kMaxBodyReadInOneGo = 1 << 20;
    void ReadExtendedHeader(TStream& stream, std::int64_t limit);
    void ReadFrames(TStream& stream, std::int64_t limit);
    // The version a save writes (2 becomes 3; WriteVersion applies).
    void SetVersionToWrite();
    // The complete tag (header, frames, padding) for the current version.
    std::vector<std::uint8_t> BuildTag(const std::vector<std::uint8_t>& frames, std::uint32_t padding);
    std::vector<std::uint8_t> BuildFramesBody();
    int SaveToPlainFile(const std::filesystem::path& fileName, const std::vector<std::uint8_t>& frames);
    int SaveToPlainStream(TStream& stream, const std::vector<std::uint8_t>& frames);

    // Host files and the MPEG probe (ID3v2Hosts.cpp).
    // Tries the host kinds at the stream position; -1 when it is none of them,
    // else the load result.
    int LoadFromHost(TStream& stream, std::int64_t start);
    // Searches BeginningSearchLength bytes for "ID3"; true with the stream at it.
    bool SearchID3v2Header(TStream& stream, std::uint32_t count);
    // Reads the audio properties of MPEG audio that follows the tag (MPEGAudio.cpp).
    void ProbeMPEGAudio(TStream& stream);
    // Saves into a host file; -1 when the stream holds none.
    int SaveToHost(const std::filesystem::path& fileName, TStream& stream, const std::vector<std::uint8_t>& frames);
    // Reads the host's audio properties into the *Info fields and the caches.
    void ReadHostAttributes(TStream& stream, std::int64_t start, const TChunkForm* form);
    void ClearHostInfo();
    void AssignHostInfo(const TID3v2Tag& source);

    std::int64_t FPosition = 0;
    TSourceFileType FSourceFileType = sftUnknown;
    double FPlayTime = 0;
    std::int64_t FFileSize = 0;
    bool FWasUnsynchronised = false;
    std::int64_t FSampleCount = 0;
    std::int32_t FBitRate = 0;
    bool FError = false;
    bool FPartialReadAccepted = false;
    // Bytes inflated so far, held to kMaxInflatedTagSize.
    std::uint64_t FInflatedSize = 0;
};
