// MP4 / M4A metadata: the item list of moov/udta/meta/ilst, the Xtra atom of
// udta, and the few media attributes a tag editor shows.
#pragma once

#include "platform/rtl/BlockCache.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/StringList.h"
#include "taglib/id3ape/FileWriteSession.h"

#include <algorithm>
#include <array>
#include <cstdint>

// Result codes of the MP4 codec.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Four bytes of an atom name; "\xA9nam" is the atom written "©nam".
using TAtomName = std::array<std::uint8_t, 4>;

// The four bytes compared as one number: the array's own comparison calls
// the library's memcmp, which the loops over items pay for.
inline bool SameAtomName(const TAtomName& a, const TAtomName& b) {
    std::uint32_t x, y;
    std::memcpy(&x, a.data(), 4);
    std::memcpy(&y, b.data(), 4);
    return x == y;
}

// The low byte of each of the first four characters; missing ones give 0.
TAtomName AtomNameFromText(std::u16string_view text);
// Each byte as the character with that code (0xA9 gives "©").
std::u16string AtomNameToText(const TAtomName& name);
// From four single bytes written in C++ source ("\xA9nam").
constexpr TAtomName MakeAtomName(const char (&s)[5]) {
    return {static_cast<std::uint8_t>(s[0]), static_cast<std::uint8_t>(s[1]), static_cast<std::uint8_t>(s[2]),
            static_cast<std::uint8_t>(s[3])};
}

enum TMP4AudioFormat : std::int32_t { mp4afUnknown, mp4afAAC, mp4afALAC, mpfafAC3 };
enum TMP4XtraUsageConversion : std::int32_t {
    mp4eucNone,
    mp4eucParse,
    mp4eucWrite,
    mp4eucParseAndWrite,
    mp4eucWriteJustXtra
};
enum TMP4XtraPriority : std::int32_t { mp4epXtraHasPriority, mp4epCommonHasPriority };
enum TMP4MergeMode : std::int32_t { mp4mmReplace, mp4mmKeepOriginal };

// Result numbers of the MP4 codec.
enum TMP4Result : int {
    mp4Success = 0,
    mp4NoTag = 1,               // a valid MP4 without items
    mp4CannotOpen = 4,          // cannot open, create or write the file; read-only refused
    mp4ReadError = 5,           // damaged structure (what was read before stays)
    mp4WriteError = 6,          // a write failed; the file keeps its old bytes
    mp4LayoutRefused = 7,       // the new layout cannot be written safely (fragments, sizes)
    mp4NotMP4 = 9,              // does not begin with "ftyp"; nothing written
    mp4ChunkOffset32Failed = 11,  // an "stco" table is damaged: nothing written
    mp4ChunkOffset64Failed = 12,  // the same for "co64"
    mp4UnexpectedError = 65535,
};

// A GUID in its memory layout (three little-endian fields, then 8 bytes).
struct TGUID {
    std::uint32_t D1 = 0;
    std::uint16_t D2 = 0;
    std::uint16_t D3 = 0;
    std::array<std::uint8_t, 8> D4{};
    bool operator==(const TGUID&) const = default;
};
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::u16string GUIDToString(const TGUID& guid);
// The same form (braces required, either letter case); throws std::invalid_argument otherwise.
TGUID StringToGUID(std::u16string_view text);

// Between the Xtra rating (0..99) and the item rating (0..255), rounded both
// ways so that repeated saves keep the value.
std::int64_t XtraRatingToItemRating(std::int64_t v);
std::int64_t ItemRatingToXtraRating(std::int64_t v);

// Module-wide settings; the first five seed each new TMP4Tag.
extern std::uint32_t MP4DefaultPaddingToWrite;
extern bool MP4DefaultParseXtra;
extern TMP4XtraUsageConversion MP4DefaultXtraUsageConversion;
extern TMP4XtraPriority MP4DefaultXtraPriority;
extern bool MP4DefaultPreserveFileDateTime;
// Headers are always checked against their parent and the file; kept for callers that set it.
extern bool MP4StrictAtomSizeCheck;
// A bad UTF-8 item text throws instead of reading as empty.
extern bool MP4RaiseTextDecodeErrors;
// Asked when a file to be written is read-only: (file name, errno, answer);
// answer 1 clears the attribute, 2 clears it and sets it again afterwards,
// anything else refuses.
extern TReadOnlyHookProc MP4ReadOnlyHook;

class TMP4Atom;
class TMP4Tag;
class TMP4Xtra;

// The body of a "mean" or "name" child: 4 version/flag bytes and UTF-8 text.
class TMP4AtomTextChild {
public:
    explicit TMP4AtomTextChild(const char (&childName)[5]) : FChildName(MakeAtomName(childName)) {}
    // Empty unless the body holds more than the 4 version/flag bytes.
    std::u16string GetText();
    // An empty text empties the body; otherwise 4 zero bytes and the UTF-8 text.
    bool SetText(std::u16string_view text);
    void Clear() { Data.clear(); }
    bool Assign(const TMP4AtomTextChild* source);
    // Size, name and body; nothing for an empty body.
    void Write(TByteBuilder& out) const;
    std::uint64_t WrittenSize() const { return Data.empty() ? 0 : Data.size() + 8; }

    std::vector<std::uint8_t> Data;
    TMP4Atom* Parent = nullptr;
    bool AlreadyParsed = false;

private:
    TAtomName FChildName;
};

class TMP4Atommean : public TMP4AtomTextChild {
public:
    TMP4Atommean() : TMP4AtomTextChild("mean") {}
};

class TMP4Atomname : public TMP4AtomTextChild {
public:
    TMP4Atomname() : TMP4AtomTextChild("name") {}
};

// A payload's bytes; a picture's are shared with its cover art.
using TMP4Bytes = TSharedBytes;

// One "data" child: a type, four locale bytes and the payload.
class TMP4AtomData {
public:
    // Every load makes and frees many: their memory is kept per thread.
    static void* operator new(std::size_t size) { return TBlockCache<sizeof(TMP4AtomData)>::Take(size); }
    static void operator delete(void* block, std::size_t size) noexcept {
        TBlockCache<sizeof(TMP4AtomData)>::Give(block, size);
    }

    std::vector<std::uint8_t> GetBytes();
    std::u16string GetText();
    std::uint8_t GetInteger8();
    std::uint16_t GetInteger16();
    std::uint32_t GetInteger32();
    bool GetInteger48(std::uint32_t& lowDWord, std::uint16_t& highWord, std::uint64_t& value);
    bool GetInteger64(std::uint32_t& lowDWord, std::uint32_t& highDWord, std::uint64_t& value);
    // Any payload of 1 to 8 bytes, big-endian, as long as it is.
    bool GetInteger(std::uint64_t& value);
    bool GetBool();
    bool GetList(TStringList& list);
    // The value as an item shows it: a text payload's text, an integer
    // payload's number in decimal, empty for any other.
    std::u16string GetValueText();

    bool SetText(std::u16string_view text);
    // Replaces the value, keeping the type where it can hold the text: a
    // text stays text, an integer keeps its type and width for a number
    // that fits; anything else becomes UTF-8 text.
    void SetValueKeepingType(std::u16string_view text);
    bool SetInteger8(std::uint8_t value);
    bool SetInteger16(std::uint16_t value);
    bool SetInteger32(std::uint32_t value);
    bool SetInteger48(std::uint32_t lowDWord, std::uint16_t highWord);
    bool SetInteger48(std::uint64_t value);
    bool SetInteger64(std::uint32_t lowDWord, std::uint32_t highDWord);
    bool SetInteger64(std::uint64_t value);
    bool SetBool(bool value);
    bool SetList(const TStringList& list);
    // Replaces the payload with these bytes under this type.
    void SetBytes(std::uint32_t dataType, std::vector<std::uint8_t> bytes);

    void Clear();
    bool Delete();
    bool Assign(const TMP4AtomData* source);
    void Write(TByteBuilder& out) const;

    TMP4Bytes Data;
    std::uint32_t DataType = 0;
    std::uint32_t Reserved = 0;
    TMP4Atom* Parent = nullptr;
    std::int32_t Index = 0;
    bool AlreadyParsed = false;
    // Loaded without its payload (pictures not wanted); a save refuses to
    // write it empty.
    bool PayloadSkipped = false;

private:
    bool IsInteger() const { return DataType == 0 || DataType == 21; }
    // The first n payload bytes big-endian; missing bytes count as zeros at the end.
    std::uint64_t LeadingBE(std::size_t n) const;
};

// Room for an item's list of data children: most items hold one, and every
// load makes and drops one list per item, so a list of one entry takes its
// room from the thread's block cache instead of the allocator.
template <typename T>
struct TMP4DataListAllocator {
    using value_type = T;
    TMP4DataListAllocator() = default;
    template <typename U>
    TMP4DataListAllocator(const TMP4DataListAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(TBlockCache<sizeof(T)>::Take(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { TBlockCache<sizeof(T)>::Give(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const TMP4DataListAllocator<U>&) const noexcept {
        return true;
    }
};

// One item of "ilst".
class TMP4Atom {
public:
    explicit TMP4Atom(TMP4Tag* parent = nullptr) : Parent(parent) {}
    static void* operator new(std::size_t size) { return TBlockCache<sizeof(TMP4Atom)>::Take(size); }
    static void operator delete(void* block, std::size_t size) noexcept { TBlockCache<sizeof(TMP4Atom)>::Give(block, size); }

    TMP4AtomData* AddData();
    std::uint32_t Count() const { return static_cast<std::uint32_t>(Datas.size()); }
    int Index() const;

    std::u16string GetText();
    bool GetInteger(std::uint64_t& value);
    std::uint8_t GetInteger8();
    std::uint16_t GetInteger16();
    std::uint32_t GetInteger32();
    bool GetInteger48(std::uint32_t& lowDWord, std::uint16_t hiWord, std::uint64_t& value);
    bool GetInteger64(std::uint32_t& lowDWord, std::uint32_t& hiDWord, std::uint64_t& value);
    bool GetBool();
    bool GetList(TStringList& list);
    // The value as an item shows it: a text payload's text, an integer
    // payload's number in decimal, empty for any other.
    std::u16string GetValueText();

    bool SetText(std::u16string_view text);
    // Replaces the value, keeping the type where it can hold the text: a
    // text stays text, an integer keeps its type and width for a number
    // that fits; anything else becomes UTF-8 text.
    void SetValueKeepingType(std::u16string_view text);
    bool SetInteger8(std::uint8_t value);
    bool SetInteger16(std::uint16_t value);
    bool SetInteger32(std::uint32_t value);
    bool SetInteger48(std::uint32_t lowDWord, std::uint16_t hiWord);
    bool SetInteger48(std::uint64_t value);
    bool SetInteger64(std::uint32_t lowDWord, std::uint32_t hiDWord);
    bool SetInteger64(std::uint64_t value);
    bool SetBool(bool value);
    bool SetList(const TStringList& list);

    std::u16string GetCommonText(std::u16string& name_, std::u16string& mean_);
    bool SetCommonText(std::u16string_view name_, std::u16string_view mean_, std::u16string_view value);

    void Clear();
    // The size this atom is written with (header, mean, name, data children).
    std::uint64_t CalculateAtomSize() const;
    void Write(TByteBuilder& out) const;
    bool Delete();
    bool DeleteData(int index);
    bool Deletemean() { mean.Clear(); return true; }
    bool Deletename() { name.Clear(); return true; }
    bool Assign(const TMP4Atom* source);
    void ReSetAlreadyParsedState();

    TAtomName ID{};
    std::uint32_t Size = 0;
    TMP4Atommean mean;
    TMP4Atomname name;
    std::vector<std::unique_ptr<TMP4AtomData>, TMP4DataListAllocator<std::unique_ptr<TMP4AtomData>>> Datas;
    std::uint32_t Flags = 0;
    TMP4Tag* Parent;
    bool AlreadyParsed = false;

private:
    TMP4AtomData* FirstOrNew();
};

// One typed value of an Xtra entry.
class TMP4XtraProperty {
public:
    void Clear() { PropType = 0; Data.clear(); }
    bool Assign(const TMP4XtraProperty* source);
    int Index() const;
    bool Valid() const { return PropType != 0 && !Data.empty(); }
    // A text value gets a U+0000 terminator when it has none.
    bool NeedsTerminator() const;

    std::u16string GetText();
    bool GetInteger(std::int64_t& value);
    bool GetGUID(TGUID& value);
    bool GetDateTime(TDateTime& value);
    bool SetText(std::u16string_view value);
    bool SetInteger(std::int64_t value);
    bool SetGUID(const TGUID& value);
    // False (nothing stored) for a date outside what a FILETIME count can hold.
    bool SetDateTime(TDateTime value);

    std::uint16_t PropType = 0;
    std::vector<std::uint8_t> Data;
    TMP4Xtra* Parent = nullptr;
    bool AlreadyParsed = false;
};

// One Xtra entry: an attribute name and its values.
class TMP4Xtra {
public:
    void Clear() { Properties.clear(); }
    TMP4XtraProperty* AddProperty();
    bool Assign(const TMP4Xtra* source);
    int Index() const;

    std::u16string GetText(bool multipleValues);
    bool GetInteger(std::int64_t& value);
    bool GetGUID(TGUID& value);
    bool GetDateTime(TDateTime& value);
    bool SetText(std::u16string_view value, bool multipleValues);
    bool SetInteger(std::int64_t value);
    bool SetGUID(const TGUID& value);
    bool SetDateTime(TDateTime value);

    std::uint32_t GetTotalSize(bool onlyValid) const;
    std::uint32_t GetTotalValidCount() const;
    void ReSetAlreadyParsedState();

    std::u16string Name;
    std::vector<std::unique_ptr<TMP4XtraProperty>> Properties;
    TMP4Tag* Parent = nullptr;
    bool AlreadyParsed = false;

private:
    TMP4XtraProperty* FirstOrNew();
};

class TMP4Tag {
public:
    TMP4Tag();
    ~TMP4Tag() = default;
    TMP4Tag(const TMP4Tag&) = delete;
    TMP4Tag& operator=(const TMP4Tag&) = delete;

    // Empties what was read; keeps the settings and FileName.
    void Clear();
    // Copies FileName, FValid, FLoaded, Version, Flags, PaddingToWrite, the items and Xtra entries.
    bool Assign(const TMP4Tag* source);
    bool Assign(const TMP4Tag& source) { return Assign(&source); }

    // 0 items read, 1 none, 4 cannot open, 5 damaged (what was read stays), 9 not MP4.
    int LoadFromFile(const std::filesystem::path& fileName);
    int LoadFromStream(TStream& stream, bool buffered = true);

    // Writes the items into the file: in place when they fit the old room,
    // otherwise a new file renamed over the old one, with the chunk offsets of
    // the moved media data already repaired.
    int SaveToFile(const std::filesystem::path& fileName, bool keepPadding,
                   std::int64_t useMemoryForTempDataMaxFileSize = kMemoryLimit);
    // The same into a stream (resized in place when the layout changes).
    int SaveToStream(TStream& stream, bool buffered, bool keepPadding, const std::filesystem::path& fileName = {});

    // --- items ---
    int Count() const { return static_cast<int>(Atoms.size()); }
    TMP4Atom* AddAtom(const TAtomName& atomName);
    TMP4Atom* AddAtom(std::u16string_view atomName) { return AddAtom(AtomNameFromText(atomName)); }
    TMP4Atom* FindAtom(const TAtomName& atomName) const;
    TMP4Atom* FindAtom(std::u16string_view atomName) const { return FindAtom(AtomNameFromText(atomName)); }
    TMP4Atom* FindAtomCommon(const TAtomName& atomName, std::u16string_view name_, std::u16string_view mean_) const;
    TMP4Atom* FindAtomCommon(std::u16string_view atomName, std::u16string_view name_, std::u16string_view mean_) const {
        return FindAtomCommon(AtomNameFromText(atomName), name_, mean_);
    }
    bool DeleteAtom(int index);
    bool DeleteAtom(const TAtomName& atomName);
    bool DeleteAtom(std::u16string_view atomName) { return DeleteAtom(AtomNameFromText(atomName)); }
    bool DeleteAtomCommon(std::u16string_view atomName, std::u16string_view name_, std::u16string_view mean_);
    bool DeleteAllAtoms(const TAtomName& atomName);
    bool DeleteAllAtoms(std::u16string_view atomName) { return DeleteAllAtoms(AtomNameFromText(atomName)); }
    int CoverArtCount() const;

    std::u16string GetText(std::u16string_view atomName) const;
    bool GetInteger(std::u16string_view atomName, std::uint64_t& value) const;
    std::uint8_t GetInteger8(std::u16string_view atomName) const;
    std::uint16_t GetInteger16(std::u16string_view atomName) const;
    std::uint32_t GetInteger32(std::u16string_view atomName) const;
    bool GetInteger48(std::u16string_view atomName, std::uint32_t& lowDWord, std::uint16_t hiWord,
                      std::uint64_t& value) const;
    bool GetInteger64(std::u16string_view atomName, std::uint32_t& lowDWord, std::uint32_t& hiDWord,
                      std::uint64_t& value) const;
    bool GetBool(std::u16string_view atomName) const;
    bool GetList(std::u16string_view atomName, TStringList& list) const;

    // An empty text deletes the atom.
    bool SetText(std::u16string_view atomName, std::u16string_view text);
    bool SetInteger8(std::u16string_view atomName, std::uint8_t value);
    bool SetInteger16(std::u16string_view atomName, std::uint16_t value);
    bool SetInteger32(std::u16string_view atomName, std::uint32_t value);
    bool SetInteger48(std::u16string_view atomName, std::uint64_t value);
    bool SetInteger48(std::u16string_view atomName, std::uint32_t lowDWord, std::uint16_t highWord);
    bool SetInteger64(std::u16string_view atomName, std::uint64_t value);
    bool SetInteger64(std::u16string_view atomName, std::uint32_t lowDWord, std::uint32_t highDWord);
    bool SetBool(std::u16string_view atomName, bool value);
    bool SetList(std::u16string_view atomName, const TStringList& list);

    // Freeform "----" items by name and mean, mirrored into Xtra entries as
    // XtraUsageConversion says.
    std::u16string GetCommon(std::u16string_view name_, std::u16string_view mean_);
    bool SetCommon(std::u16string_view name_, std::u16string_view mean_, std::u16string_view value);

    bool GetMultipleValuesMultipleAtoms(std::u16string_view atomName, TStringList& list) const;
    void SetMultipleValuesMultipleAtoms(std::u16string_view atomName, const TStringList& list);
    void SetMultipleValuesCommaSeparated(std::u16string_view atomName, const TStringList& list);

    std::uint16_t GetTrack() const;
    std::uint16_t GetTotalTracks() const;
    std::uint16_t GetDisc() const;
    std::uint16_t GetTotalDiscs() const;
    bool SetTrack(std::uint16_t track, std::uint16_t totalTracks);
    bool SetDisc(std::uint16_t disc, std::uint16_t totalDiscs);
    std::u16string GetGenre() const;
    bool SetGenre(std::u16string_view genre);
    std::u16string GetMediaType() const;
    bool SetMediaType(std::u16string_view media);
    std::u16string GetPurchaseCountry() const;
    bool SetPurchaseCountry(std::u16string_view country);

    bool MergeTags(const TMP4Tag& source, TMP4MergeMode mergeMode);
    void ReSetAlreadyParsedState();
    // Size of the "ilst" that saving writes; 0 without items.
    std::int64_t CalculateSize() const;

    // --- Xtra ---
    TMP4Xtra* AddXtra(std::u16string_view fieldName);
    TMP4Xtra* FindAtomXtra(std::u16string_view fieldName) const;
    int FindAtomXtraIndex(std::u16string_view fieldName) const;
    bool DeleteXtra(int index);
    bool DeleteXtra(std::u16string_view fieldName);
    void ClearXtras() { Xtras.clear(); }
    std::uint32_t XtraCount(std::u16string_view fieldName, bool onlyValid) const;
    std::u16string GetTextXtra(std::u16string_view fieldName, bool multipleValues) const;
    bool SetTextXtra(std::u16string_view fieldName, std::u16string_view value, bool multipleValues);
    bool GetIntegerXtra(std::u16string_view fieldName, std::int64_t& value) const;
    bool GetGUIDXtra(std::u16string_view fieldName, TGUID& value) const;
    bool GetFileTimeXtra(std::u16string_view fieldName, TDateTime& value) const;
    bool SetIntegerXtra(std::u16string_view fieldName, std::int64_t value);
    bool SetGUIDXtra(std::u16string_view fieldName, const TGUID& value);
    bool SetFileTimeXtra(std::u16string_view fieldName, TDateTime value);
    // Reads the entries of an Xtra atom body; throws on a damaged one.
    void LoadXtra(TByteCursor body);
    // The whole Xtra atom; empty when no entry has a valid value.
    std::vector<std::uint8_t> CreateXtraAtom() const;

    // Read-only views.
    bool Valid() const { return FValid; }
    bool Loaded() const { return FLoaded; }
    std::int64_t FileSize() const { return FFileSize; }
    std::int64_t mdatAtomPosition() const { return FAtommdatPosition; }
    std::int64_t mdatAtomSize() const { return FAtommdatSize; }
    double Playtime() const { return FPlaytime; }
    std::uint16_t AudioChannelCount() const { return FAudioChannelCount; }
    std::int32_t AudioResolution() const { return FAudioResolution; }
    std::uint32_t AudioSampleRate() const { return FAudioSampleRate; }
    std::int32_t BitRate() const { return FBitRate; }
    std::int32_t VideoWidth() const { return FVideoWidth; }
    std::int32_t VideoHeight() const { return FVideoHeight; }
    TMP4AudioFormat AudioFormat() const { return FAudioFormat; }
    std::int64_t AtommoovPosition() const { return FAtommoovPosition; }
    std::int64_t AtommoovSize() const { return FAtommoovSize; }
    std::int64_t AtomudtaPosition() const { return FAtomudtaPosition; }
    std::int64_t AtomudtaSize() const { return FAtomudtaSize; }
    std::int64_t AtommetaPosition() const { return FAtommetaPosition; }
    std::int64_t AtommetaSize() const { return FAtommetaSize; }
    std::int64_t AtomilstPosition() const { return FAtomilstPosition; }
    std::int64_t AtomilstSize() const { return FAtomilstSize; }
    // The last load stopped at damaged metadata, so the items are incomplete;
    // a save refuses rather than drop what could not be read.
    bool PartlyRead() const { return FPartlyRead; }

    static constexpr std::int64_t kMemoryLimit = 262144000;

    bool FValid = false;
    bool FLoaded = false;
    std::int64_t FFileSize = 0;
    std::int64_t FAtommdatPosition = 0;
    std::int64_t FAtommdatSize = 0;
    double FPlaytime = 0;
    std::uint16_t FAudioChannelCount = 0;
    std::int32_t FAudioResolution = 0;
    std::uint32_t FAudioSampleRate = 0;
    std::int32_t FBitRate = 0;
    std::int32_t FVideoWidth = 0;
    std::int32_t FVideoHeight = 0;
    TMP4AudioFormat FAudioFormat = mp4afUnknown;
    std::int64_t FAtommoovPosition = 0, FAtommoovSize = 0;
    std::int64_t FAtomudtaPosition = 0, FAtomudtaSize = 0;
    std::int64_t FAtommetaPosition = 0, FAtommetaSize = 0;
    std::int64_t FAtomilstPosition = 0, FAtomilstSize = 0;

    TFileName FileName;
    std::vector<std::unique_ptr<TMP4Atom>> Atoms;
    std::vector<std::unique_ptr<TMP4Xtra>> Xtras;
    std::uint8_t Version = 0;
    std::uint32_t Flags = 0;
    std::uint32_t PaddingToWrite;
    bool ParseXtra;
    TMP4XtraUsageConversion XtraUsageConversion;
    TMP4XtraPriority XtraPriority;
    bool ParseCoverArts = true;
    bool ParseMediaAttributes = true;
    bool PreserveFileDateTime;

private:
    friend class TMP4Reader;
    friend class TMP4Writer;
    bool FPartlyRead = false;
    // The Xtra side of GetCommon / SetCommon.
    bool ReadXtraMirror(std::u16string_view name_, std::u16string& value) const;
    bool WriteXtraMirror(std::u16string_view name_, std::u16string_view value);
};

// Strips the items (keeping iTunSMPB and ©too when asked) and the Xtra atom.
int RemoveMP4TagFromFile(const std::filesystem::path& fileName, bool keepPadding, bool keepITunSMPB, bool keepTool,
                         std::uint32_t paddingSize, bool preserveFileDateTime);

// --- atom headers, shared by the reader and the writer -----------------------

struct TMP4AtomHeader {
    TAtomName Name{};
    std::int64_t Position = 0;      // of the header
    std::uint64_t Size = 0;         // whole atom, header included
    std::uint32_t HeaderLength = 8; // 8, or 16 with a 64-bit size
    bool OpenEnded = false;         // size field 0: runs to the end of the file
    std::int64_t End() const { return Position + static_cast<std::int64_t>(Size); }
    std::int64_t BodyPosition() const { return Position + HeaderLength; }
    std::uint64_t BodySize() const { return Size - HeaderLength; }
    bool Is(const char (&name)[5]) const { return SameAtomName(Name, MakeAtomName(name)); }
};

// A damaged atom structure; the message names the atom.
class EMP4Structure : public EReadError {
public:
    explicit EMP4Structure(const TAtomName& name);
};

// Reads the header at the stream's position inside a parent ending at `limit`.
// False at the end of the parent. A size 0 is allowed only where `sizeZeroToEnd`
// (top level) and then runs to `limit`; any other size below the header or
// beyond `limit` throws EMP4Structure.
bool ReadAtomHeader(TStream& stream, std::int64_t limit, TMP4AtomHeader& header, bool sizeZeroToEnd);
// The same on bytes in memory: the cursor is at the header; offsets are cursor positions.
bool ReadAtomHeader(TByteCursor& cursor, TMP4AtomHeader& header);
// Writes a 32-bit header, or the 64-bit form for sizes above 0xFFFFFFFF.
void WriteAtomHeader(TByteBuilder& out, const TAtomName& name, std::uint64_t size);
