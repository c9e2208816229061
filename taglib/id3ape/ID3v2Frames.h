// ID3v2 frames: identifiers and language codes, one frame with its header
// flags, unsynchronisation and compression, the frame list, and the chapter
// frames (CHAP, CTOC) that carry frames of their own.
#pragma once

#include "platform/rtl/Stream.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TID3v2Tag;
class TID3v2Frames;

// Four 8-bit characters; a version 2.2 identifier uses three and a zero byte.
using TFrameID = std::array<std::uint8_t, 4>;
// Three 8-bit characters (an ISO-639-2 code such as "eng").
using TLanguageID = std::array<std::uint8_t, 3>;

// What kind of payload a frame carries, by identifier.
enum TID3v2FrameKind : std::int32_t {
    id3v2fkUnknown = 0,
    id3v2fkText = 1,
    id3v2fkUserDefinedText = 2,
    id3v2fkContent = 3,
    id3v2fkList = 4,
    id3v2fkURL = 5,
    id3v2fkUserDefinedURL = 6,
    id3v2fkPlayCounter = 7,
    id3v2fkBinary = 8,
    id3v2fkCTOC = 9,
    id3v2fkCHAP = 10,
    id3v2fkPRIV = 11,
};

// The encoding a setter writes text in.
enum TID3v2TextEncoding : std::int32_t { teUnicode = 0, teUTF8 = 1, teANSI = 2 };

// --- identifier helpers -----------------------------------------------------

// All four bytes A-Z or 0-9.
bool IsValidFrameID4(const TFrameID& frameID);
// The first three bytes A-Z or 0-9.
bool IsValidFrameID3(const TFrameID& frameID);
// Byte i := low 8 bits of character i; missing characters are 0.
void StringToFrameID(std::u16string_view text, TFrameID& frameID);
TFrameID StringToFrameID(std::u16string_view text);
// The first three bytes as characters, then the fourth unless it is 0.
std::u16string FrameIDToString(const TFrameID& frameID);
void ClearFrameID(TFrameID& frameID);
bool FrameIDsEqual(const TFrameID& a, const TFrameID& b);
// Characters 1..4 of the text (missing ones 0) equal the four bytes; a
// character above 255 never matches.
bool SameFrameID(const TFrameID& frameID, std::u16string_view text);
// Three spaces, then the low 8 bits of up to three characters.
void StringToLanguageID(std::u16string_view text, TLanguageID& languageID);
void ClearLanguageID(TLanguageID& languageID);
// The non-zero bytes as characters.
std::u16string LanguageIDToString(const TLanguageID& languageID);
TID3v2FrameKind GetID3v2FrameKind(const TFrameID& frameID);

// Size (header included) of an ID3v2 tag at the address; 0 without "ID3" or
// when fewer than 10 bytes are given.
std::uint32_t GetID3v2TagSizeFromMemory(const void* address, std::int64_t length);
// Size (header included) of an ID3v2 tag at the stream position, 0 when
// there is none; the position is kept.
std::uint32_t GetID3v2TagSizeFromStream(TStream& stream);

// Standard CRC-32 (reflected polynomial 0xEDB88320).
std::uint32_t ID3v2CRC32(std::span<const std::uint8_t> bytes);

// Unsynchronisation of a byte block: remove drops every 00 that follows FF;
// apply puts a 00 behind every FF that is followed by 00 or by a byte of
// 0xE0 and above. Both carry the state over block edges.
std::vector<std::uint8_t> RemoveUnsynchronisationFromBytes(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> ApplyUnsynchronisationToBytes(std::span<const std::uint8_t> bytes);

// --- one frame --------------------------------------------------------------

// One frame: its identifier, header flags and payload bytes as stored (still
// compressed, encrypted or unsynchronised when the flags say so). Owned by
// its list. Payload accessors live in the frame list class and operate on
// `Stream`; a setter that replaces the payload calls ClearPayload first.
class TID3v2Frame {
public:
    explicit TID3v2Frame(TID3v2Frames* parent);
    virtual ~TID3v2Frame();
    TID3v2Frame(const TID3v2Frame&) = delete;
    TID3v2Frame& operator=(const TID3v2Frame&) = delete;

    // Identifier zero, size 0, all flags clear, data emptied.
    virtual void Clear();
    // Makes this frame a copy of the source (identifier, size, flags, data,
    // and for chapter frames of the same class their fields and sub-frames).
    virtual bool Assign(const TID3v2Frame* source);
    // Position in the parent's list, -1 when absent.
    int Index() const;
    // Removes the frame from its parent list, which frees it.
    bool Delete();

    // Flag words of versions 2.3 and 2.4 to and from the Booleans.
    void DecodeFlags3();
    void EncodeFlags3();
    void DecodeFlags4();
    void EncodeFlags4();

    // Undoes unsynchronisation of the data (whatever the flag says).
    bool RemoveUnsynchronisation();
    // Unsynchronises the data and sets the flag.
    bool ApplyUnsynchronisation();
    // zlib-compresses the data (level 9); sets Compressed and the data length.
    bool Compress();
    // Inflates compressed data, bounded by the data length indicator when
    // present and by kMaxInflatedFrameSize; a failure keeps the frame as it was.
    bool DeCompress();

    // Empties the payload and drops the flags that described the old bytes
    // (compression, encryption, unsynchronisation, data length). Setters call
    // this before writing a new payload.
    void ClearPayload();
    // Replaces the payload with the given bytes (ClearPayload first).
    void SetPayload(std::span<const std::uint8_t> bytes);
    // The payload bytes as stored.
    std::span<const std::uint8_t> Payload() const;

    bool WasUnsynchronised() const { return FWasUnsynchronised; }
    // The data was not read (pictures while cover arts are not parsed): the
    // frame is empty only in memory.
    bool DataSkipped() const { return FDataSkipped; }
    // True when the frame holds chapter fields and sub-frames.
    virtual bool HasSubFrames() const { return false; }

    // Largest payload an inflated frame may reach.
    static constexpr std::uint32_t kMaxInflatedFrameSize = 64u << 20;

    TFrameID ID{};
    TID3v2Frames* Parent;
    std::uint32_t Size = 0;
    TMemoryStream Stream;
    std::uint16_t Flags = 0;
    bool TagAlterPreservation = false;
    bool FileAlterPreservation = false;
    bool ReadOnly = false;
    bool Compressed = false;
    bool Encrypted = false;
    bool GroupingIdentity = false;
    bool Unsynchronised = false;
    bool DataLengthIndicator = false;
    std::uint8_t GroupIdentifier = 0;
    std::uint8_t EncryptionMethod = 0;
    std::uint32_t DataLengthIndicatorValue = 0;
    bool AlreadyParsed = false;

protected:
    friend class TID3v2Frames;
    // Called after the data became plain (decompressed or de-unsynchronised),
    // so that chapter frames can read their fields.
    virtual void DataDecoded() {}
    void ReplaceData(const std::vector<std::uint8_t>& bytes);

    bool FWasUnsynchronised = false;
    bool FDataSkipped = false;
};

// --- the frame list ---------------------------------------------------------

// A list of frames: the tag's top level, or the sub-frames of a chapter frame.
// `Root` is the tag whose settings (version, cover-art parsing) govern reading
// and writing.
class TID3v2Frames {
public:
    explicit TID3v2Frames(TID3v2Tag* root, int depth = 0);
    virtual ~TID3v2Frames();
    TID3v2Frames(const TID3v2Frames&) = delete;
    TID3v2Frames& operator=(const TID3v2Frames&) = delete;

    // Frees every frame.
    void Clear() { DeleteAllFrames(); }
    void DeleteAllFrames();

    // Appends an empty frame ("CHAP" and "CTOC" get the chapter classes);
    // returns its index.
    int AddFrame(const TFrameID& frameID);
    int AddFrame(std::u16string_view frameID);
    TID3v2Frame* AddFrameEx(std::u16string_view frameID);
    bool DeleteFrame(int frameIndex);
    bool DeleteFrame(const TFrameID& frameID);
    bool DeleteFrame(std::u16string_view frameID);
    // Index of the first frame with that identifier, -1 when none.
    int FrameExists(const TFrameID& frameID) const;
    int FrameExists(std::u16string_view frameID) const;
    int FrameTypeCount(const TFrameID& frameID) const;
    int FrameTypeCount(std::u16string_view frameID) const;
    int CoverArtCount() const;
    void DeleteAllCoverArts();
    // Clear, then a copy of every frame of the source in order.
    void AssignFrames(const TID3v2Frames& source);
    std::int64_t FrameCount() const { return static_cast<std::int64_t>(Frames.size()); }
    TID3v2Frame* Frame(int index) const;

    // Reads one frame at the stream position: false at padding, at the limit,
    // or when the frame could not be read. The frame must end by `limit`
    // (default: the end of the stream).
    bool LoadFrame(TStream& stream);
    bool LoadFrame(TStream& stream, std::int64_t limit);
    // Version 2.2 identifiers to 2.3 ones; "PIC" also gets the "APIC" layout.
    bool Convertv2Tov3(int frameIndex);
    // Reads size, flags, header extras and data of the frame at the index,
    // whose identifier was just read.
    bool LoadFrameData(TStream& stream, int frameIndex);
    bool Convertv2PICtoAPIC(int frameIndex);

    // Writes the frames for the root's version; 0, or 6 on an error.
    int WriteAllFrames(TStream& stream);
    // Data size plus the extra header bytes of the root's version.
    std::uint32_t FullFrameSize(std::uint32_t frameIndex) const;
    // Rebuilds the data of every chapter frame from its fields, innermost first.
    void SetAllFrameDataStreams();
    void ReSetAlreadyParsedState();

    // Nesting depth of chapter sub-frame lists beyond which chapter frames
    // are kept as raw data and not parsed.
    static constexpr int kMaxChapterDepth = 8;

    TID3v2Tag* Root;
    std::vector<std::unique_ptr<TID3v2Frame>> Frames;

    // --- used by the codec's reader and writer ---
    enum class TFrameRead { Ok, End, Failed };
    // Reads one frame for the given version; Failed when its header or size
    // does not fit the bytes left (the frame is then not kept).
    TFrameRead ReadFrame(TStream& stream, std::int64_t limit, int version);
    TFrameRead ReadFrameData(TStream& stream, int frameIndex, std::int64_t limit, int version);
    // The frames as written for a version (no tag header, no padding).
    std::vector<std::uint8_t> BuildFrames(int version);
    int Depth() const { return FDepth; }

protected:
    int FDepth;
};

// --- chapters ---------------------------------------------------------------

// A frame whose data carries frames of its own.
class TID3v2FrameWithSubFrames : public TID3v2Frame {
public:
    explicit TID3v2FrameWithSubFrames(TID3v2Frames* parent);
    ~TID3v2FrameWithSubFrames() override;
    bool HasSubFrames() const override { return true; }
    // Also copies the sub-frames when the source has them.
    bool Assign(const TID3v2Frame* source) override;
    // True when the fields and sub-frames reflect the data (or the frame was
    // built by a caller); false keeps the data as it was read.
    bool Parsed() const { return FParsed; }

    std::unique_ptr<TID3v2Frames> SubFrames;

protected:
    // Reads the sub-frames from the data stream position to its end; false
    // when one of them could not be read.
    bool ParseSubFrames(int version);
    void DataDecoded() override;
    virtual bool ParseFields() = 0;
    bool FParsed = true;
};

// "CHAP": element identifier, times and offsets, sub-frames.
class TID3v2FrameCHAP : public TID3v2FrameWithSubFrames {
public:
    explicit TID3v2FrameCHAP(TID3v2Frames* parent) : TID3v2FrameWithSubFrames(parent) {}
    void Clear() override;
    bool Assign(const TID3v2Frame* source) override;
    // Fills the fields and sub-frames from the data.
    bool Parse();
    // Rebuilds the data from the fields and sub-frames for the root's
    // version, or for the given one.
    bool SetData();
    bool SetData(int version);

    std::u16string ElementID;
    std::uint32_t StartTime = 0;
    std::uint32_t EndTime = 0;
    std::uint32_t StartOffset = 0;
    std::uint32_t EndOffset = 0;

protected:
    bool ParseFields() override { return Parse(); }
};

// "CTOC": element identifier, flags, child element identifiers, sub-frames.
class TID3v2FrameCTOC : public TID3v2FrameWithSubFrames {
public:
    explicit TID3v2FrameCTOC(TID3v2Frames* parent) : TID3v2FrameWithSubFrames(parent) {}
    void Clear() override;
    bool Assign(const TID3v2Frame* source) override;
    bool Parse();
    // False (data unchanged) when there are more children than one byte counts.
    bool SetData();
    bool SetData(int version);
    void SetFlagBits(bool topLevelBit, bool orderedBit);
    bool TopLevelBit() const { return (CTOCFlags & 0x02) != 0; }
    bool OrderedBit() const { return (CTOCFlags & 0x01) != 0; }
    // Appends a child; false when the frame already lists kMaxChildren.
    bool AddChapter(std::u16string_view elementID);
    // Removes every child equal to the identifier; true when one was removed.
    bool DeleteChapter(std::u16string_view elementID);

    // The entry count is one byte.
    static constexpr std::size_t kMaxChildren = 255;

    std::u16string ElementID;
    std::uint8_t CTOCFlags = 0;
    std::vector<std::u16string> ChildElementIDs;

protected:
    bool ParseFields() override { return Parse(); }
};
