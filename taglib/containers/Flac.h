// FLAC and Ogg FLAC metadata: the Vorbis comment items, the PICTURE blocks,
// the other metadata blocks (kept as raw bytes) and the stream information.
#pragma once

#include "platform/rtl/BlockCache.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/StringList.h"
#include "taglib/id3ape/FileWriteSession.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

enum TVorbisCommentFormat : std::int32_t { vcfUnknown = 0, vcfText = 1, vcfBinary = 2 };
enum TFlacStreamType : std::int32_t { fstUnknown = 0, fstNativeFlac = 1, fstOggFlac = 2 };

// Result numbers of the FLAC codec.
enum TFlacResult : int {
    flacSuccess = 0,
    flacOnlyStreamInfo = 1,
    flacCannotOpen = 4,
    flacWriteFailed = 6,
    flacNotOggFlac = 7,
    flacNotFlac = 8,
    // Another writer keeps the file locked, or changed it during the save.
    flacNoExclusiveAccess = 9,
    flacReadOnly = 10,
    // Saving and removal: the metadata blocks behind the stream's marker do
    // not fit the file, or audio shares the last Ogg FLAC header page.
    flacBadStructure = 11,
    // A block the 24-bit length field cannot describe (over 16 MiB).
    flacTooLarge = 12,
    flacUnexpected = 0xFFFF,
};

// FLAC block types.
constexpr int kFlacStreamInfo = 0;
constexpr int kFlacPadding = 1;
constexpr int kFlacVorbisComment = 4;
constexpr int kFlacPicture = 6;
// A block body's length is a 24-bit field.
constexpr std::uint32_t kFlacMaxBlockLength = 0xFFFFFF;

// The first 4 bytes of a metadata block: last-block flag, type, 24-bit length.
struct TMetaDataBlockHeader {
    std::uint8_t Bytes[4] = {};
    int BlockType() const { return Bytes[0] & 0x7F; }
    bool IsLast() const { return (Bytes[0] & 0x80) != 0; }
    std::uint32_t Length() const;
    void Set(int type, bool last, std::uint32_t length);
};

// One picture's description (the PICTURE block's fields).
struct TFlacTagCoverArtInfo {
    std::uint32_t PictureType = 0;
    std::u16string MIMEType;
    std::u16string Description;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint32_t ColorDepth = 0;
    std::uint32_t NoOfColors = 0;
    const std::uint8_t* PictureData = nullptr;
    std::uint32_t SizeOfPictureData = 0;
};

// A block's bytes; a picture block's are shared with its cover art.
using TBlockBytes = TSharedBytes;

// One stored metadata block.
struct TMetaData {
    TMetaDataBlockHeader MetaDataBlockHeader;
    TBlockBytes Data;
    int BlockType = 0;
    // The picture's fields as the block was read or set (pictures only).
    TFlacTagCoverArtInfo CoverArtInfo;
};

class TFlacTag;

// One comment item; the value is held as UTF-8 bytes.
class TVorbisComment {
public:
    explicit TVorbisComment(TFlacTag* parent) : Parent(parent) {}
    TVorbisComment(TFlacTag* parent, std::u16string&& name) : Name(std::move(name)), Parent(parent) {}
    // Every load makes and frees many: their memory is kept per thread.
    static void* operator new(std::size_t size) { return TBlockCache<sizeof(TVorbisComment)>::Take(size); }
    static void operator delete(void* block, std::size_t size) noexcept {
        TBlockCache<sizeof(TVorbisComment)>::Give(block, size);
    }
    // The value as text; bytes below 0x20 other than CR and LF read as spaces.
    std::u16string GetText();
    // An empty text deletes the item from its parent.
    bool SetText(std::u16string_view text);
    // name CR LF value CR LF lines <-> name=value entries.
    bool GetList(TStringList& list);
    bool SetList(const TStringList& list);
    void Clear();
    bool Assign(const TVorbisComment* source);
    // Bytes of NAME=value without the length field.
    std::int64_t CalculateTotalFrameSize() const;
    bool Delete();
    int Index() const;

    std::u16string Name;
    TMemoryStream Stream;
    TFlacTag* Parent;
    // The small fields together: a comment fits in 120 bytes, the smallest
    // blocks the allocator keeps at hand in a list of their own.
    TVorbisCommentFormat Format = vcfUnknown;
    bool AlreadyParsed = false;
};

// Module-wide initial values that every new object copies.
struct TFlacDefaultSettings {
    std::uint32_t PaddingSizeToWrite = 4092;
    bool UpperCaseFieldNamesToWrite = true;
    bool PreserveFileDateTime = false;
};
extern TFlacDefaultSettings FlacDefaultSettings;

// Asked when a file to be written is read-only; unset by default.
extern TReadOnlyHookProc FlacReadOnlyHook;

class TFlacTag {
public:
    TFlacTag();
    TFlacTag(const TFlacTag&) = delete;
    TFlacTag& operator=(const TFlacTag&) = delete;

    // 0; 1 only STREAMINFO; 4 missing or unreadable file; 7 an Ogg stream
    // that is not Ogg FLAC; 8 not FLAC or damaged; 0xFFFF unexpected.
    int LoadFromFile(const std::filesystem::path& fileName, bool buffered = true);
    // The same from a file the caller has opened for reading (one open serves
    // every codec of a load).
    int LoadFromOpenFile(TStream& file, const TFileName& fileName, bool buffered = true);
    int LoadFromStream(TStream& stream, bool buffered = true);
    // Writes the items and pictures back: in place when they fit the old
    // metadata, otherwise as a new file renamed over the old one. Never
    // creates a missing file. Holds the file's lock (OpenFileLocked) from
    // the planning read to the last write; 9 when another writer keeps it
    // longer than FileLockWait or changed the file meanwhile.
    int SaveToFile(const std::filesystem::path& fileName, bool buffered = true);
    int SaveToStream(TStream& stream, bool buffered = true);

    void Clear();
    bool Assign(const TFlacTag& source);
    int Count() const { return static_cast<int>(Tags.size()); }
    int CoverArtCount() const { return static_cast<int>(MetaBlocksCoverArts.size()); }

    TVorbisComment* AddTag(std::u16string_view name);
    int AddTextTag(std::u16string_view name, std::u16string_view text);
    bool DeleteFrame(int frameIndex);
    void DeleteAllFrames();
    bool DeleteFrameByName(std::u16string_view name);
    // Exact (case-sensitive) name.
    int FrameExists(std::u16string_view name) const;
    std::u16string GetText(std::u16string_view name);
    void SetText(std::u16string_view name, std::u16string_view text);
    bool GetList(std::u16string_view name, TStringList& list);
    void SetList(std::u16string_view name, const TStringList& list);
    bool GetMultipleValues(std::u16string_view name, TStringList& list);
    void SetMultipleValues(std::u16string_view name, const TStringList& list);

    // --- pictures and raw blocks ---
    // A PICTURE block of blockLength bytes from the stream (empty without one).
    int AddMetaDataCoverArt(TStream* stream, std::int64_t blockLength);
    int AddMetaDataOther(const TMetaDataBlockHeader& header, TStream* stream, std::int64_t blockLength, int blockType);
    // The picture bytes into pictureStream at its position (then set to 0).
    bool GetCoverArt(int index, TStream& pictureStream, TFlacTagCoverArtInfo& info);
    bool GetCoverArtInfo(int index, TFlacTagCoverArtInfo& info, std::vector<std::uint8_t>* bytes = nullptr);
    // The same without a copy: PictureData points at the picture bytes inside
    // the stored block, valid until that block changes or is freed.
    bool GetCoverArtInfoPointer(int index, TFlacTagCoverArtInfo& info) { return GetCoverArtInfo(index, info); }
    // Rebuilds PICTURE block index from the record and the whole stream.
    bool SetCoverArt(int index, TStream& pictureStream, const TFlacTagCoverArtInfo& info);
    bool DeleteCoverArt(int index);
    void DeleteAllCoverArts();

    // --- pictures held in comments, as Ogg streams keep them ---
    // Comment `index` holds a picture by its name (METADATA_BLOCK_PICTURE, a
    // PICTURE block in Base64; COVERART, an image file in Base64).
    bool IsCoverArtComment(int index) const;
    bool HasCoverArtComments() const;
    // The picture of comment `index` into pictureStream at its position (an
    // empty memory stream takes the decoded bytes without a copy; then set
    // to 0); false when the comment holds none.
    bool GetCoverArtFromComment(int index, TMemoryStream& pictureStream, TFlacTagCoverArtInfo& info);
    // Appends a METADATA_BLOCK_PICTURE comment of the picture; its index.
    int AddCoverArtComment(TStream& pictureStream, const TFlacTagCoverArtInfo& info);
    void DeleteCoverArtComments();

    std::int64_t CalculateVorbisCommentsSize() const;
    std::int64_t CalculateMetaBlocksSize(bool includePadding) const;
    std::int64_t CalculateTagSize(bool includePadding) const;
    void ReSetAlreadyParsedState();

    // --- stream information ---
    bool Valid() const;
    double Playtime() const;
    double Ratio() const;
    std::u16string ChannelMode() const;
    std::uint8_t Channels() const { return FChannels; }
    std::int32_t SampleRate() const { return FSampleRate; }
    std::uint8_t BitsPerSample() const { return FBitsPerSample; }
    std::int64_t FileSize() const { return FFileSize; }
    std::int64_t SampleCount() const { return FSamples; }
    std::int32_t Bitrate() const { return FBitrate; }
    bool Exists() const { return FExists; }
    std::int64_t AudioOffset() const { return FAudioOffset; }
    std::int64_t AudioSize() const { return FAudioSize; }
    std::int64_t VCOffset() const { return FVCOffset; }

    std::array<std::uint8_t, 42> FHeader{};
    std::array<std::uint8_t, 51> FOggFlacHeader{};
    int FPaddingIndex = 0;
    bool FPaddingLast = false;
    bool FPaddingFragments = false;
    int FVorbisIndex = 0;
    std::int64_t FPadding = 0;
    std::int64_t FVCOffset = 0;
    std::int64_t FAudioOffset = 0;
    std::int64_t FAudioSize = 0;
    std::uint8_t FChannels = 0;
    std::int32_t FSampleRate = 0;
    std::uint8_t FBitsPerSample = 0;
    std::int32_t FBitrate = 0;
    std::int64_t FFileSize = 0;
    std::int64_t FSamples = 0;
    std::int64_t FTagSize = 0;
    std::int64_t FMetaBlocksSize = 0;
    bool FExists = false;
    TFileName FileName;
    std::vector<std::unique_ptr<TVorbisComment>> Tags;
    std::u16string VendorString;
    bool Loaded = false;
    std::vector<TMetaData> MetaBlocksCoverArts;
    std::vector<TMetaData> aMetaBlockOther;
    bool PreserveFileDateTime = false;
    std::uint32_t PaddingSizeToWrite = 4092;
    bool UpperCaseFieldNamesToWrite = true;
    bool ForceReWrite = false;
    TFlacStreamType StreamType = fstUnknown;

private:
    // `read`: the header the block came with from a file.
    int AddCoverArtBlock(TBlockBytes data, const TMetaDataBlockHeader* read = nullptr);
    // A new block's type, header and fields from its data.
    void TakeCoverArtBlock(TMetaData& block, const TMetaDataBlockHeader* read);
    TVorbisComment* AppendTag(std::u16string&& name);
    friend class TFlacWriter;
    // The metadata walk; with parseItems off the items and pictures in
    // memory stay and only the layout is learnt.
    int ReadMetadata(TStream& stream, bool buffered, bool parseItems);
    int WalkNative(TStream& stream, std::int64_t start, bool parseItems);
    int WalkOgg(TStream& stream, std::int64_t start, bool parseItems);
    // One block after STREAMINFO; false for a type that ends the walk.
    struct TBlockBody;
    bool TakeBlock(const TMetaDataBlockHeader& header, const TBlockBody& body, std::int64_t bodyOffset,
                   int blockCount, bool parseItems);
    // `owner`: the buffer the body lies in, which the values may share.
    void ReadCommentBlock(std::span<const std::uint8_t> body, std::shared_ptr<const std::uint8_t[]> owner,
                          bool parseItems);
    void TakeStreamInfo(std::span<const std::uint8_t> info);
    void ResetStreamInfo();

    // Layout of the file, learnt by the walk.
    std::int64_t FLeadingTagSize = 0;
    std::int64_t FFirstPageSize = 0;    // Ogg FLAC: the page holding the stream header
    std::int64_t FHeaderPagesStart = 0; // Ogg FLAC: the page behind it
    std::uint32_t FSerial = 0;
    bool FHeaderEndsPage = true;
    std::int32_t FLastPageNumber = 0;
    // Native stream: the last metadata block's type and where its body
    // begins (its stated length ends it at FAudioOffset).
    int FLastBlockType = -1;
    std::int64_t FLastBlockBody = 0;
};

// Rewrites the file with a comment block without items (vendor kept), no
// pictures, its other blocks and a padding block of paddingSize bytes.
int RemoveFlacTagFromFile(const std::filesystem::path& fileName, std::uint32_t paddingSize, bool preserveFileDateTime);
// The same on a stream that holds the whole file (a save's edit of it).
int RemoveFlacTagFromStream(TStream& stream, std::uint32_t paddingSize);
