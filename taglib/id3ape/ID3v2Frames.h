// ID3v2 frames: identifiers and language codes, one frame with its header
// flags, unsynchronisation and compression, the frame list, and the chapter
// frames (CHAP, CTOC) that carry frames of their own.
#pragma once

#include "platform/rtl/BlockCache.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/StringList.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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

// The encoding a setter writes text in: teUnicode as encoding byte 1 (UTF-16
// little-endian with a byte-order mark), teUTF8 as 3, teANSI as 0 (the system
// ANSI code page).
enum TID3v2TextEncoding : std::int32_t { teUnicode = 0, teUTF8 = 1, teANSI = 2 };

// The problems CheckValidFrame finds in one frame.
enum TID3v2FrameError : std::int32_t {
    id3v2feInvalidFrameID = 0,
    id3v2feInvalidTextEncoding = 1,
    id3v2feInvalidFlags = 2,
    id3v2feNoContent = 3,
    id3v2feContentToLarge = 4,
    id3v2feSizeSpecifiedToLarge = 5,
};

// A set of TID3v2FrameError; bit value 1 << error.
class TID3v2FrameErrors {
public:
    constexpr TID3v2FrameErrors() = default;
    constexpr TID3v2FrameErrors(std::initializer_list<TID3v2FrameError> errors) {
        for (auto e : errors) Include(e);
    }
    constexpr void Include(TID3v2FrameError e) { FBits |= 1u << e; }
    constexpr bool Contains(TID3v2FrameError e) const { return (FBits & (1u << e)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr std::uint32_t Bits() const { return FBits; }
    constexpr bool operator==(const TID3v2FrameErrors&) const = default;

private:
    std::uint32_t FBits = 0;
};

// The sample bytes of a sample-cache ("SESC") frame.
using TID3v2SampleCache = std::vector<std::uint8_t>;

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

// The readable genre of a "TCON" text: leading references such as (17),
// (RX) and (CR) become names, followed by the rest of the text; a number
// alone (17) is a reference too.
std::u16string DecodeTCONGenre(std::u16string_view text);
// The same, the text replaced by its result (kept as it is when it holds no
// references), each line of a text of several values on its own.
void DecodeTCONGenreInPlace(std::u16string& text);

// The 80-bit extended-precision format (64-bit significand with explicit
// integer bit, sign and 15-bit exponent; little-endian), converted by
// arithmetic so that it works whatever `long double` is on the platform.
std::array<std::uint8_t, 10> ExtendedToBytes80(long double value);
long double Bytes80ToExtended(std::span<const std::uint8_t, 10> bytes);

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
    // Every load makes and frees many: their memory is kept per thread.
    static void* operator new(std::size_t size) { return TBlockCache<sizeof(TID3v2Frame)>::Take(size); }
    static void operator delete(void* block, std::size_t size) noexcept {
        TBlockCache<sizeof(TID3v2Frame)>::Give(block, size);
    }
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
    // present, by kMaxInflatedFrameSize and by what is left of the tag's
    // kMaxInflatedTagSize; a failure keeps the frame as it was.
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
    // The payload starts with the owner "iXML" (a private frame with an iXML
    // document) or "XMP" (an XMP packet).
    bool IsiXML() const;
    bool IsXMP() const;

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
    friend class TID3v2FrameIO;
    // Called after the data became plain (decompressed or de-unsynchronised),
    // so that chapter frames can read their fields.
    virtual void DataDecoded() {}
    void ReplaceData(std::vector<std::uint8_t> bytes);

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

    // --- payload accessors --------------------------------------------------
    // Every accessor reads or replaces the payload of one frame. A by-index
    // form does nothing (empty result, false) for an index outside the list;
    // a by-identifier form works on the first frame with that identifier: a
    // getter gives the empty result when there is none, a setter appends
    // one. Setters replace the whole payload (dropping compression and
    // unsynchronisation flags) and return false for an unknown encoding.
    // Nothing throws to the caller. Text read from the values of text
    // frames, "TXXX" and list frames is trimmed when the root's TrimText is on.

    // Text frames: all values joined by CR LF. With returnNativeText, UTF-8
    // text is given as its bytes in the ANSI code page.
    std::u16string GetText(int frameIndex, bool returnNativeText = false);
    std::u16string GetText(std::u16string_view frameID, bool returnNativeText = false);
    // The same into `text` (emptied first), for a caller that keeps the string.
    void GetTextInto(int frameIndex, bool returnNativeText, std::u16string& text);
    // One value. The by-identifier form deletes the frame for an empty text
    // (and returns false).
    bool SetText(int frameIndex, std::u16string_view text, TID3v2TextEncoding textEncoding);
    bool SetText(std::u16string_view frameID, std::u16string_view text, TID3v2TextEncoding textEncoding);
    // The values as lines of the list (cleared first); true when not empty.
    bool GetTextMultiple(int frameIndex, TStringList& list);
    bool GetTextMultiple(std::u16string_view frameID, TStringList& list);
    // One value per line.
    bool SetTextMultiple(int frameIndex, const TStringList& list, TID3v2TextEncoding textEncoding);
    bool SetTextMultiple(std::u16string_view frameID, const TStringList& list, TID3v2TextEncoding textEncoding);
    // Encoding 0 and the text in the ANSI code page, terminated.
    bool SetRawText(int frameIndex, std::u16string_view text);
    bool SetRawText(std::u16string_view frameID, std::u16string_view text);
    // A time stamp yyyy-MM-ddTHH:mm:ss; parts that do not read fall back to
    // 2000, 1, 1, 0, 0, 0. 0 for a missing or empty frame.
    TDateTime GetTime(int frameIndex);
    TDateTime GetTime(std::u16string_view frameID);
    // False for a date-time that is not a valid date (NaN, out of range).
    bool SetTime(int frameIndex, TDateTime dateTime);
    bool SetTime(std::u16string_view frameID, TDateTime dateTime);

    // User-defined text ("TXXX"): description and values joined by CR LF.
    std::u16string GetUserDefinedTextInformation(int frameIndex, std::u16string& description);
    // The text of the first "TXXX" with this description (case-insensitive
    // for A-Z only unless caseSensitive).
    std::u16string GetUserDefinedTextInformation(std::u16string_view description, bool caseSensitive);
    bool GetUserDefinedTextInformationMultiple(int frameIndex, std::u16string& description, TStringList& list);
    bool GetUserDefinedTextInformationMultiple(std::u16string_view frameID, std::u16string& description,
                                               TStringList& list);
    bool SetUserDefinedTextInformation(int frameIndex, std::u16string_view description, std::u16string_view text,
                                       TID3v2TextEncoding textEncoding);
    bool SetUserDefinedTextInformation(std::u16string_view frameID, std::u16string_view description,
                                       std::u16string_view text, TID3v2TextEncoding textEncoding);
    bool SetUserDefinedTextInformationMultiple(int frameIndex, std::u16string_view description, const TStringList& list,
                                               TID3v2TextEncoding textEncoding);
    bool SetUserDefinedTextInformationMultiple(std::u16string_view frameID, std::u16string_view description,
                                               const TStringList& list, TID3v2TextEncoding textEncoding);
    // Lookups by description compare with full Unicode upper-casing; -1 when
    // none matches. The Set forms append a "TXXX" when none matches.
    int FindTXXXByDescription(std::u16string_view description, std::u16string& text);
    int FindTXXXByDescriptionMultiple(std::u16string_view description, TStringList& list);
    bool SetTXXXByDescription(std::u16string_view description, std::u16string_view text, TID3v2TextEncoding textEncoding);
    bool SetTXXXByDescriptionMultiple(std::u16string_view description, const TStringList& list,
                                      TID3v2TextEncoding textEncoding);
    bool SetTXXX(int index, std::u16string_view description, std::u16string_view text, TID3v2TextEncoding textEncoding);
    // Index of the first frame with that identifier whose payload, read as
    // "TXXX", has exactly this description; -1 when none.
    int FindCustomFrame(std::u16string_view frameID, std::u16string_view description);

    // Comments and lyrics ("COMM", "USLT"): language, description, content.
    std::u16string GetContent(int frameIndex, TLanguageID& languageID, std::u16string& description);
    std::u16string GetContent(std::u16string_view frameID, TLanguageID& languageID, std::u16string& description);
    bool SetContent(int frameIndex, std::u16string_view content, const TLanguageID& languageID,
                    std::u16string_view description, TID3v2TextEncoding textEncoding);
    bool SetContent(std::u16string_view frameID, std::u16string_view content, const TLanguageID& languageID,
                    std::u16string_view description, TID3v2TextEncoding textEncoding);
    std::u16string GetComment(int frameIndex, TLanguageID& languageID, std::u16string& description);
    std::u16string GetComment(std::u16string_view frameID, TLanguageID& languageID, std::u16string& description);
    std::u16string GetLyrics(int frameIndex, TLanguageID& languageID, std::u16string& description);
    std::u16string GetLyrics(std::u16string_view frameID, TLanguageID& languageID, std::u16string& description);
    // SetContent in UTF-16.
    bool SetComment(int frameIndex, std::u16string_view comment, const TLanguageID& languageID,
                    std::u16string_view description);
    bool SetComment(std::u16string_view frameID, std::u16string_view comment, const TLanguageID& languageID,
                    std::u16string_view description);
    bool SetLyrics(int frameIndex, std::u16string_view lyrics, const TLanguageID& languageID,
                   std::u16string_view description);
    bool SetLyrics(std::u16string_view frameID, std::u16string_view lyrics, const TLanguageID& languageID,
                   std::u16string_view description);
    int FindCommentByDescription(std::u16string_view description, TLanguageID& languageID, std::u16string& comment);
    bool SetCommentByDescription(std::u16string_view description, const TLanguageID& languageID,
                                 std::u16string_view comment);

    // URL frames ("W..." other than "WXXX"): the URL, one byte per character.
    std::u16string GetURL(int frameIndex);
    std::u16string GetURL(std::u16string_view frameID);
    bool SetURL(int frameIndex, std::u16string_view url);
    bool SetURL(std::u16string_view frameID, std::u16string_view url);
    // User-defined link ("WXXX"): description and URL. The URL is read back
    // in the encoding it was written in.
    std::u16string GetUserDefinedURLLink(int frameIndex, std::u16string& description);
    std::u16string GetUserDefinedURLLink(std::u16string_view frameID, std::u16string& description);
    bool SetUserDefinedURLLink(int frameIndex, std::u16string_view url, std::u16string_view description,
                               TID3v2TextEncoding textEncoding);
    bool SetUserDefinedURLLink(std::u16string_view frameID, std::u16string_view url, std::u16string_view description,
                               TID3v2TextEncoding textEncoding);
    // Descriptions of links compare exactly.
    int FindUserDefinedURLLinkByDescription(std::u16string_view description, std::u16string& url);
    bool SetUserDefinedURLLinkByDescription(std::u16string_view description, std::u16string_view url,
                                            TID3v2TextEncoding textEncoding);
    // Terms of use ("USER"): language and text, written as UTF-16.
    std::u16string GetUSER(int frameIndex, TLanguageID& languageID);
    std::u16string GetUSER(std::u16string_view frameID, TLanguageID& languageID);
    bool SetUSER(int frameIndex, const TLanguageID& languageID, std::u16string_view termsOfUse);
    bool SetUSER(std::u16string_view frameID, const TLanguageID& languageID, std::u16string_view termsOfUse);

    // Involved people and musicians ("TIPL", "TMCL"): lines name=value.
    std::u16string GetListFrameText(int frameIndex);
    bool GetListFrame(int frameIndex, TStringList& list);
    bool GetListFrame(std::u16string_view frameID, TStringList& list);
    // Each line split at its first "=" (a line without one is a name with
    // an empty value).
    bool SetListFrame(int index, const TStringList& list, TID3v2TextEncoding textEncoding);
    bool SetListFrame(std::u16string_view frameID, const TStringList& list, TID3v2TextEncoding textEncoding);

    // What is wrong with one frame for the root's version.
    TID3v2FrameErrors CheckValidFrame(int frameIndex);
    // Index of the first "CHAP" frame with exactly this element identifier.
    int FindChapterElementID(std::u16string_view chapterElementID);

    // Pictures ("APIC"). The picture bytes are copied into the stream, which
    // is then exactly the picture's size and positioned at 0.
    bool GetCoverPictureStream(int frameIndex, TStream& pictureStream, std::u16string& mimeType,
                               std::u16string& description, int& coverType);
    bool GetCoverPictureStream(std::u16string_view frameID, TStream& pictureStream, std::u16string& mimeType,
                               std::u16string& description, int& coverType);
    // The same fields; the picture bytes go into *bytes when given.
    bool GetCoverPictureInfo(int frameIndex, std::u16string& mimeType, std::u16string& description, int& coverType,
                             std::vector<std::uint8_t>* bytes);
    bool GetCoverPictureInfo(std::u16string_view frameID, std::u16string& mimeType, std::u16string& description,
                             int& coverType, std::vector<std::uint8_t>* bytes);
    // Pointers into the payload, valid until it changes: the MIME bytes, the
    // description (behind its byte-order mark) and the picture bytes.
    bool GetCoverPictureInfoPointer(int frameIndex, const std::uint8_t*& data, std::int64_t& dataSize,
                                    const std::uint8_t*& mimeType, const std::uint8_t*& description, int& encoding,
                                    int& coverType);
    // Writes the picture (the whole stream from position 0), its MIME type,
    // type (low 8 bits) and description in the root's APICTextEncodingToWrite.
    bool SetCoverPictureFromStream(int frameIndex, std::u16string_view description, TStream& pictureStream,
                                   std::u16string_view mimeType, int coverType);
    bool SetCoverPictureFromStream(std::u16string_view frameID, std::u16string_view description,
                                   TStream& pictureStream, std::u16string_view mimeType, int coverType);
    bool SetCoverPictureFromFile(int frameIndex, std::u16string_view description,
                                 const std::filesystem::path& pictureFileName, std::u16string_view mimeType,
                                 int coverType);
    bool SetCoverPictureFromFile(std::u16string_view frameID, std::u16string_view description,
                                 const std::filesystem::path& pictureFileName, std::u16string_view mimeType,
                                 int coverType);
    // List index of picture number coverArtIndex (from 0); -1 when none.
    int GetFrameIndexOfCoverArtIndex(int coverArtIndex);

    // General encapsulated object ("GEOB"): the object bytes.
    std::vector<std::uint8_t> GetGEOB(int frameIndex, std::u16string& mimeType, std::u16string& encapsulatedObjectFilename,
                                      std::u16string& contentDescription);
    std::vector<std::uint8_t> GetGEOB(std::u16string_view frameID, std::u16string& mimeType,
                                      std::u16string& encapsulatedObjectFilename, std::u16string& contentDescription);
    bool SetGEOB(int frameIndex, std::u16string_view mimeType, std::u16string_view encapsulatedObjectFilename,
                 std::u16string_view contentDescription, std::span<const std::uint8_t> encapsulatedObject);
    bool SetGEOB(std::u16string_view frameID, std::u16string_view mimeType,
                 std::u16string_view encapsulatedObjectFilename, std::u16string_view contentDescription,
                 std::span<const std::uint8_t> encapsulatedObject);

    // Private frames with an iXML document or an XMP packet, both UTF-8. The
    // by-identifier forms use the first frame with that identifier that
    // carries that owner, and never append one.
    std::u16string GetiXML(int frameIndex);
    std::u16string GetiXML(std::u16string_view frameID);
    std::u16string GetXMP(int frameIndex);
    std::u16string GetXMP(std::u16string_view frameID);
    bool SetiXML(int frameIndex, std::u16string_view xmlText);
    bool SetiXML(std::u16string_view frameID, std::u16string_view xmlText);
    bool SetXMP(int frameIndex, std::u16string_view xmpText);
    bool SetXMP(std::u16string_view frameID, std::u16string_view xmpText);

    // Unique file identifier ("UFID"): owner and identifier.
    std::vector<std::uint8_t> GetUFIDBytes(int frameIndex, std::u16string& ownerIdentifier);
    // The identifier bytes as characters (zero bytes left out).
    std::u16string GetUFID(int frameIndex, std::u16string& ownerIdentifier);
    std::u16string GetUFID(std::u16string_view frameID, std::u16string& ownerIdentifier);
    bool SetUFID(int frameIndex, std::u16string_view ownerIdentifier, std::u16string_view identifier);
    bool SetUFID(std::u16string_view frameID, std::u16string_view ownerIdentifier, std::u16string_view identifier);
    // Owners compare with full Unicode upper-casing.
    int FindUFIDByOwnerIdentifier(std::u16string_view ownerIdentifier, std::u16string& identifier);
    bool SetUFIDByOwnerIdentifier(std::u16string_view ownerIdentifier, std::u16string_view identifier);

    // Popularimeter ("POPM"): e-mail, rating, play counter (the last four
    // bytes of a longer counter). False when the payload does not read.
    bool GetPopularimeter(int frameIndex, std::u16string& email, std::uint8_t& rating, std::uint32_t& playCounter);
    // E-mail addresses compare exactly.
    int FindPopularimeter(std::u16string_view email, std::uint8_t& rating, std::uint32_t& playCounter);
    bool SetPopularimeterByEmail(std::u16string_view email, std::uint8_t rating, std::uint32_t playCounter);
    // A counter of 0 is left out.
    bool SetPopularimeter(int frameIndex, std::u16string_view email, std::uint8_t rating, std::uint32_t playCounter);

    // Play counter ("PCNT"): 0 for a missing or empty frame (none is
    // appended), 0xFFFFFFFF when it does not read.
    std::uint32_t GetPlayCount(int frameIndex);
    std::uint32_t GetPlayCount(std::u16string_view frameID);
    bool SetPlayCount(int frameIndex, std::uint32_t playCount);
    bool SetPlayCount(std::u16string_view frameID, std::uint32_t playCount);

    // Ownership ("OWNE"): price paid, date of purchase (8 characters
    // yyyyMMdd) and seller.
    bool GetOWNE(int frameIndex, std::u16string& pricePaid, std::u16string& dateOfPurchase, std::u16string& seller);
    bool GetOWNE(std::u16string_view frameID, std::u16string& pricePaid, std::u16string& dateOfPurchase,
                 std::u16string& seller);
    // The date converted; parts that do not read fall back to 2000, 1, 1.
    bool GetOWNE(int frameIndex, std::u16string& pricePaid, TDateTime& dateOfPurchase, std::u16string& seller);
    bool GetOWNE(std::u16string_view frameID, std::u16string& pricePaid, TDateTime& dateOfPurchase,
                 std::u16string& seller);
    // False for a date text that is not 8 single-byte characters.
    bool SetOWNE(int frameIndex, std::u16string_view pricePaid, std::u16string_view dateOfPurchase,
                 std::u16string_view seller);
    bool SetOWNE(std::u16string_view frameID, std::u16string_view pricePaid, std::u16string_view dateOfPurchase,
                 std::u16string_view seller);
    // False for a date that is not valid (NaN, out of range).
    bool SetOWNE(int frameIndex, std::u16string_view pricePaid, TDateTime dateOfPurchase, std::u16string_view seller);
    bool SetOWNE(std::u16string_view frameID, std::u16string_view pricePaid, TDateTime dateOfPurchase,
                 std::u16string_view seller);

    // Audio encryption ("AENC"): the encryption info bytes.
    std::vector<std::uint8_t> GetAENC(int frameIndex, std::u16string& ownerIdentifier, std::uint16_t& previewStart,
                                      std::uint16_t& previewLength);
    std::vector<std::uint8_t> GetAENC(std::u16string_view frameID, std::u16string& ownerIdentifier,
                                      std::uint16_t& previewStart, std::uint16_t& previewLength);
    bool SetAENC(int frameIndex, std::u16string_view ownerIdentifier, std::uint16_t previewStart,
                 std::uint16_t previewLength, std::span<const std::uint8_t> encryptionInfo);
    bool SetAENC(std::u16string_view frameID, std::u16string_view ownerIdentifier, std::uint16_t previewStart,
                 std::uint16_t previewLength, std::span<const std::uint8_t> encryptionInfo);

    // Length in milliseconds ("TLEN") as decimal text.
    bool SetTLEN(int frameIndex, std::int32_t tlen);
    bool SetTLEN(std::u16string_view frameID, std::int32_t tlen);
    // The whole payload of any frame.
    std::vector<std::uint8_t> GetBytes(int frameIndex);

    // Bit rate ("SEBR"): an 80-bit float and a text. When the float is 0, a
    // text "~value" gives the value.
    long double GetSEBR(int frameIndex);
    long double GetSEBR(std::u16string_view frameID);
    // The text part, one byte per character (zero bytes left out).
    std::u16string GetSEBRString(int frameIndex);
    // The value, and as text with "." as decimal separator.
    bool SetSEBR(int frameIndex, long double bitRateValue);
    bool SetSEBR(std::u16string_view frameID, long double bitRateValue);
    // The text as given; the value read from a leading "~" (else 0).
    bool SetSEBR(int frameIndex, std::u16string_view bitRateStr);
    bool SetSEBR(std::u16string_view frameID, std::u16string_view bitRateStr);
    // Count ("SEFC"): -1 for a missing, empty or unreadable frame.
    std::int64_t GetSEFC(int frameIndex);
    bool SetSEFC(int frameIndex, std::int64_t sefc);
    // Sample cache ("SESC"), stored compressed. Version 1 and 2 channels
    // unless the payload's header says otherwise.
    TID3v2SampleCache GetSampleCache(int frameIndex, bool forceDecompression, std::uint8_t& version, int& channels);
    bool SetSampleCache(int frameIndex, const TID3v2SampleCache& sesc, int channels);
    // Album colours: two 32-bit little-endian values. The by-identifier
    // getter appends no frame; both variables stay unchanged on failure.
    bool GetAlbumColors(int frameIndex, std::uint32_t& titleColor, std::uint32_t& textColor);
    bool GetAlbumColors(std::u16string_view frameID, std::uint32_t& titleColor, std::uint32_t& textColor);
    bool SetAlbumColors(int frameIndex, std::uint32_t titleColor, std::uint32_t textColor);
    bool SetAlbumColors(std::u16string_view frameID, std::uint32_t titleColor, std::uint32_t textColor);

    TID3v2Tag* Root;
    std::vector<std::unique_ptr<TID3v2Frame>> Frames;

    int Depth() const { return FDepth; }

protected:
    int FDepth;

private:
    // The index of the first frame with the identifier, appending one when
    // there is none; -1 when that fails.
    int FrameForWriting(std::u16string_view frameID);
    // Whether text read from values is trimmed (the root's TrimText).
    bool TrimsText() const;
    // Replaces the payload of the frame at the index; false when out of range.
    bool WritePayload(int frameIndex, const std::vector<std::uint8_t>& bytes);
    // The scaffolding every setter shares (defined in ID3v2Internal.h):
    // WriteNewPayload builds a payload with `build` (a TBuilder filler that
    // returns false to refuse) and writes it into the frame at the index;
    // false when there is no such frame, the builder refuses or anything
    // throws. ForWriting runs `set` on the first frame with the identifier,
    // appended when there is none; WithExisting runs `get` on the first frame
    // with the identifier, or gives `missing` when there is none.
    template <typename TBuild>
    bool WriteNewPayload(int frameIndex, TBuild&& build);
    template <typename TSet>
    bool ForWriting(std::u16string_view frameID, TSet&& set);
    template <typename TGet>
    auto WithExisting(std::u16string_view frameID, std::invoke_result_t<TGet&, int> missing, TGet&& get)
        -> std::invoke_result_t<TGet&, int>;
    // As WithExisting, but a missing frame runs `clear` (which resets the
    // caller's out-parameters) and gives an empty result.
    template <typename TGet, typename TReset>
    auto WithExistingOrClear(std::u16string_view frameID, TGet&& get, TReset&& clear) -> std::invoke_result_t<TGet&, int>;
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
