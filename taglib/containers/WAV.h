// RIFF and RF64 WAV chunks: INFO list, broadcast extension, cart, events.
#pragma once

#include "platform/rtl/BlockCache.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/StringList.h"
#include "taglib/common/WaveFormat.h"
#include "taglib/id3ape/FileWriteSession.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Result codes of the WAV chunk codec.
enum TWAVResult : std::int32_t {
    wavSuccess = 0,
    wavCannotOpen = 4,           // the file is missing or cannot be opened
    wavTempFileFailed = 6,       // the temporary file or memory stream could not be made
    wavBadStructure = 7,         // the RIFF/RF64 structure check failed
    wavNotWave = 9,              // not a RIFF WAVE or RF64 WAVE stream
    wavSizeOverflow = 10,        // the new RIFF size would not fit 32 bits
    wavNoExclusiveAccess = 11,   // the file could not be opened exclusively
    wavReadOnly = 12,            // read-only file and no permission from the hook
    wavUnexpectedError = 0xFFFF,
};

enum TWAVTagFrameFormat : std::int32_t { ffUnknown = 0, ffText = 1, ffBinary = 2 };

enum TFixWAVEResult : std::int32_t {
    fwrFalse = 0,        // nothing repaired
    fwrTrue = 1,         // repaired
    fwrUnsupported = 2,  // not WAVE, or a pad byte that is not zero
};

// Asked before a read-only file is written; unset refuses.
extern TReadOnlyHookProc WAVReadOnlyHook;

// The module's defaults, copied by every new TWAVTag.
struct TWAVDefaultSettings {
    // SaveToStream repairs the RIFF structure first (FixWAVEStructure).
    bool AutomaticallyFix = false;
    bool PreserveFileDateTime = false;
};
extern TWAVDefaultSettings WAVDefaultSettings;

// ---- text helpers shared by the INFO items and the fixed records ----

// ANSI bytes when the code page holds the text, else UTF-8 cut at a
// character boundary to at most maxLength bytes (-1: no limit).
std::vector<std::uint8_t> TextToWAVBytes(std::u16string_view text, int maxLength);
// UTF-8, or ANSI when that gives nothing.
std::u16string WAVBytesToText(std::span<const std::uint8_t> bytes);
// The bytes up to the first zero (at most the field) as text.
std::u16string FixedFieldToText(std::span<const std::uint8_t> field);
// Copies the bytes into the zero-filled field, stopping after a zero byte.
void TextToFixedField(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> field);
bool IsZeroFilled(std::span<const std::uint8_t> buffer);
std::u16string ChunkIDToString(std::span<const std::uint8_t> id);
std::array<std::uint8_t, 4> StringToChunkID(std::u16string_view text);
std::array<std::uint8_t, 4> TextToUsageBytes(std::u16string_view text);

// ---- broadcast extension, cart and events ----

constexpr std::size_t kBEXTRecordSize = 602;
constexpr std::size_t kCARTRecordSize = 2048;
constexpr std::size_t kSPEventSize = 24;

// The broadcast extension chunk: the fixed record as it stands in the file
// plus the coding history behind it.
class TBEXT {
public:
    TBEXT() { BEXTChunk.fill(0); }
    void Clear();
    bool Assign(const TBEXT& source);

    std::u16string Description() const { return Text(0, 256); }
    void SetDescription(std::u16string_view v) { SetTextField(0, 256, v); }
    std::u16string Originator() const { return Text(256, 32); }
    void SetOriginator(std::u16string_view v) { SetTextField(256, 32, v); }
    std::u16string OriginatorReference() const { return Text(288, 32); }
    void SetOriginatorReference(std::u16string_view v) { SetTextField(288, 32, v); }
    std::u16string OriginationDate() const { return Text(320, 10); }
    void SetOriginationDate(std::u16string_view v) { SetTextField(320, 10, v); }
    std::u16string OriginationTime() const { return Text(330, 8); }
    void SetOriginationTime(std::u16string_view v) { SetTextField(330, 8, v); }
    std::uint64_t TimeReference() const { return Number(338, 8); }
    void SetTimeReference(std::uint64_t v) { SetNumber(338, 8, v); }
    std::uint16_t Version() const { return static_cast<std::uint16_t>(Number(346, 2)); }
    void SetVersion(std::uint16_t v) { SetNumber(346, 2, v); }
    std::u16string UMID() const;
    void SetUMID(std::u16string_view v);
    std::uint16_t LoudnessValue() const { return static_cast<std::uint16_t>(Number(412, 2)); }
    void SetLoudnessValue(std::uint16_t v) { SetNumber(412, 2, v); }
    std::uint16_t LoudnessRange() const { return static_cast<std::uint16_t>(Number(414, 2)); }
    void SetLoudnessRange(std::uint16_t v) { SetNumber(414, 2, v); }
    std::uint16_t MaxTruePeakLevel() const { return static_cast<std::uint16_t>(Number(416, 2)); }
    void SetMaxTruePeakLevel(std::uint16_t v) { SetNumber(416, 2, v); }
    std::uint16_t MaxMomentaryLoudness() const { return static_cast<std::uint16_t>(Number(418, 2)); }
    void SetMaxMomentaryLoudness(std::uint16_t v) { SetNumber(418, 2, v); }
    std::uint16_t MaxShortTermLoudness() const { return static_cast<std::uint16_t>(Number(420, 2)); }
    void SetMaxShortTermLoudness(std::uint16_t v) { SetNumber(420, 2, v); }
    std::u16string Reserved() const { return Text(422, 180); }
    void SetReserved(std::u16string_view v) { SetTextField(422, 180, v); }
    std::u16string CodingHistory() const;
    void SetCodingHistory(std::u16string_view v);

    std::array<std::uint8_t, kBEXTRecordSize> BEXTChunk;
    std::vector<std::uint8_t> CodingHistoryBytes;
    bool Loaded = false;

private:
    std::u16string Text(std::size_t at, std::size_t width) const;
    void SetTextField(std::size_t at, std::size_t width, std::u16string_view v);
    std::uint64_t Number(std::size_t at, std::size_t width) const;
    void SetNumber(std::size_t at, std::size_t width, std::uint64_t v);
};

// One post timer of the cart chunk, as callers see it.
struct TCART_TIMER {
    std::u16string Usage;
    std::uint32_t Value = 0;
};

// The cart chunk: the fixed record plus the tag text behind it.
class TCART {
public:
    static constexpr int kPostTimerCount = 8;

    TCART() { CARTChunk.fill(0); }
    void Clear();
    bool Assign(const TCART& source);
    bool GetPostTimer(int index, TCART_TIMER& timer) const;
    bool SetPostTimer(int index, const TCART_TIMER& timer);
    bool ClearPostTimer(int index);

    // The fixed-width text fields by name ("Version", "Title", ..., "URL").
    // False for a name that is not one of them.
    bool GetField(std::u16string_view name, std::u16string& value) const;
    bool SetField(std::u16string_view name, std::u16string_view value);

    std::u16string Version() const { return Text(0, 4); }
    void SetVersion(std::u16string_view v) { SetTextField(0, 4, v); }
    std::u16string Title() const { return Text(4, 64); }
    void SetTitle(std::u16string_view v) { SetTextField(4, 64, v); }
    std::u16string Artist() const { return Text(68, 64); }
    void SetArtist(std::u16string_view v) { SetTextField(68, 64, v); }
    std::u16string URL() const { return Text(1024, 1024); }
    void SetURL(std::u16string_view v) { SetTextField(1024, 1024, v); }
    std::uint32_t LevelReference() const;
    void SetLevelReference(std::uint32_t v);
    // The 64 bytes of all eight timers as they stand.
    std::array<std::uint8_t, 64> PostTimer() const;
    void SetPostTimer(const std::array<std::uint8_t, 64>& timers);
    std::u16string TagText() const;
    void SetTagText(std::u16string_view v);

    std::array<std::uint8_t, kCARTRecordSize> CARTChunk;
    std::vector<std::uint8_t> TagTextBytes;
    bool Loaded = false;

private:
    std::u16string Text(std::size_t at, std::size_t width) const;
    void SetTextField(std::size_t at, std::size_t width, std::u16string_view v);
};

// One speech-engine event of the EVNT chunk.
struct TSPEVENT {
    std::uint16_t EventID = 0;
    std::uint16_t ParamType = 0;
    std::uint32_t StreamNumber = 0;
    std::uint64_t AudioStreamOffset = 0;
    std::uint32_t wParam = 0;
    std::uint32_t lParam = 0;
    std::vector<std::uint8_t> TOKENDATA;
    std::vector<std::uint8_t> BOOKMARK;
};

// The EVNT chunk, read only: a save carries the chunk over as it is.
class TEVNT {
public:
    void Clear() { SPEVENTS.clear(); }
    bool Loaded = false;
    std::vector<TSPEVENT> SPEVENTS;
};

// ---- INFO items and the tag ----

class TWAVTag;

// One item of the INFO list.
class TWAVTagFrame {
public:
    explicit TWAVTagFrame(TWAVTag* parent) : Parent(parent) {}
    // Every load makes and frees many: their memory is kept per thread.
    static void* operator new(std::size_t size) { return TBlockCache<sizeof(TWAVTagFrame)>::Take(size); }
    static void operator delete(void* block, std::size_t size) noexcept {
        TBlockCache<sizeof(TWAVTagFrame)>::Give(block, size);
    }

    // Empty unless ffText: the bytes before the first zero byte.
    std::u16string GetText() const;
    // An empty text empties the data; otherwise the text and a zero byte.
    bool SetText(std::u16string_view text);
    // name=value lines from "name CR LF value CR LF 0" groups.
    bool GetList(TStringList& list) const;
    bool SetList(const TStringList& list);
    void Clear();
    bool Assign(const TWAVTagFrame* frame);
    int Index() const;

    std::u16string Name;
    TWAVTagFrameFormat Format = ffUnknown;
    TMemoryStream Stream;
    TWAVTag* Parent;
    bool AlreadyParsed = false;
};

class TWAVTag {
public:
    TWAVTag();
    ~TWAVTag();
    TWAVTag(const TWAVTag&) = delete;
    TWAVTag& operator=(const TWAVTag&) = delete;

    int LoadFromFile(const std::filesystem::path& fileName);
    // The same on a file the caller has open already (one open per load).
    int LoadFromOpenFile(TStream& file, const std::filesystem::path& fileName);
    int LoadFromStream(TStream& stream);
    int SaveToFile(const std::filesystem::path& fileName);
    int SaveToStream(TStream& stream);
    // The chunks of this tag written over the stream's as a file save writes
    // them: no repair first, and a damaged form refused as damaged.
    int SaveToFileContent(TStream& stream);

    TWAVTagFrame* AddFrame(std::u16string_view name);
    bool DeleteFrame(int frameIndex);
    bool DeleteFrame(std::u16string_view name);
    void DeleteAllFrames();
    bool DeleteFrameByName(std::u16string_view name);
    int Count() const { return static_cast<int>(Frames.size()); }
    int FrameExists(std::u16string_view name) const;
    int FrameTypeCount(std::u16string_view name) const;
    int AddTextFrame(std::u16string_view name, std::u16string_view text);
    TWAVTagFrame* AddBinaryFrame(std::u16string_view name, TStream& binaryStream, std::int64_t dataSize);
    void SetText(std::u16string_view name, std::u16string_view text);
    void SetList(std::u16string_view name, const TStringList& list);
    std::u16string GetText(std::u16string_view name) const;
    bool GetList(std::u16string_view name, TStringList& list) const;
    void RemoveEmptyFrames();
    void ReSetAlreadyParsedState();

    std::int64_t CalculateTotalFramesSize() const;
    std::int64_t CalculateTagSize() const;
    bool HaveBEXT() const;
    bool HaveCART() const;
    std::int64_t CalculateBEXTSize() const;
    std::int64_t CalculateCARTSize() const;

    void Clear();
    bool Assign(const TWAVTag& source);
    // The new INFO list, bext and cart chunks.
    std::vector<std::uint8_t> CreateTagChunks();
    std::u16string Codec() const;
    std::int64_t FileSize() const { return FFileSize; }
    // The stream held tag chunks of this codec (INFO, bext or cart), or
    // items were given to it: a WAVE file without them carries no WAV tag.
    bool CarriesTag() const { return Loaded && (InfoLoaded || BEXT.Loaded || CART.Loaded || !Frames.empty()); }

    std::filesystem::path FileName;
    bool Loaded = false;
    // The stream held a LIST/INFO chunk (perhaps an empty one).
    bool InfoLoaded = false;
    std::uint32_t Size = 0;
    std::vector<std::unique_ptr<TWAVTagFrame>> Frames;
    TBEXT BEXT;
    TCART CART;
    TWaveFmt Attributes;
    double PlayTime = 0;
    std::uint64_t SampleCount = 0;
    std::int32_t BitRate = 0;
    std::uint64_t SampleDataStartPosition = 0;
    std::uint64_t SampleDataSize = 0;
    bool AutomaticallyFix = false;
    TFixWAVEResult FixedOnSave = fwrFalse;
    TEVNT EVNT;
    bool PreserveFileDateTime = false;

private:
    // repair: FixWAVEStructure first when AutomaticallyFix is set (streams).
    int WriteInto(TStream& stream, int structureFailure, bool repair);
    std::int64_t FFileSize = 0;
};

// Repairs the RIFF (or RF64) size and a data chunk that claims more bytes
// than the stream holds; the stream stands at the RIFF header and is put back.
TFixWAVEResult FixWAVEStructure(TStream& stream);

// Drops the INFO list, broadcast extension and cart chunks of a WAV file and
// keeps everything else (4: missing file).
int RemoveWAVTagFromFile(const std::filesystem::path& fileName, bool preserveFileDateTime);
