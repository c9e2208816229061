// APEv2 tags at the end of a file or stream (in front of an optional Lyrics3
// v2 block and ID3v1 tag): named items of UTF-8 text or binary data. Version
// 1000 (APEv1) is read; version 2000 with header and footer is written.
#pragma once

#include "platform/rtl/Stream.h"
#include "platform/rtl/StringList.h"
#include "taglib/common/PictureFormats.h"
#include "taglib/id3ape/EndTags.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Result codes of the APEv2 codec.
enum TAPEv2Result : std::int32_t {
    apev2Success = 0,
    apev2NoTag = 1,               // no "APETAGEX" footer
    apev2CannotOpen = 4,          // the file is missing or cannot be opened
    apev2Damaged = 7,             // an item's value runs past the tag
    apev2UnsupportedVersion = 8,  // neither 2000 nor 1000
    apev2ShortFooter = 9,         // the footer is short, or (removal) its reserved bytes are not zero
    apev2ReadOnly = 10,           // read-only file and no permission from the hook
    apev2Failure = 0xFFFF,        // an exception
};

enum class TAPEv2FrameFormat : std::int32_t { ffUnknown, ffText, ffBinary };

class TAPEv2Tag;

// One item. Its value bytes are held in Stream.
class TAPEv2Frame {
public:
    explicit TAPEv2Frame(TAPEv2Tag* parent) : Parent(parent) {}

    // ffUnknown and an empty value.
    void Clear();
    // The value as text: UTF-8, or ANSI when that is empty or not UTF-8;
    // a binary item gives "BINARY " and its size. Trailing blanks and control
    // characters are dropped.
    std::u16string GetText();
    std::u16string GetTextANSI();
    bool SetText(std::u16string_view text);
    // name CR LF value CR LF for each entry of a name=value list.
    bool SetList(const TStringList& list);
    // The CR LF separated pairs of a text item as name=value entries; true when
    // at least one pair was found.
    bool GetList(TStringList& list);
    // A binary item that holds a picture.
    bool IsCoverArt() const;
    // Copies the format and the value (not the name).
    bool Assign(const TAPEv2Frame* source);
    int Index() const;
    std::span<const std::uint8_t> Value() const { return Stream.Bytes(); }

    std::u16string Name;
    TAPEv2FrameFormat Format = TAPEv2FrameFormat::ffUnknown;
    TMemoryStream Stream;
    TAPEv2Tag* Parent;
    bool AlreadyParsed = false;
};

// Module-wide initial values that every new tag copies.
struct TAPEv2DefaultSettings {
    bool UpperCaseFieldNamesToWrite = false;
    bool PreserveFileDateTime = false;
};
extern TAPEv2DefaultSettings APEv2DefaultSettings;

// Asked when a file to be written or cut is read-only; unset by default.
extern TReadOnlyHookProc APEv2ReadOnlyHook;

// The keys that name a picture of each picture type (0..20), as APEv2 writers
// use them: "Cover Art (Front)" is type 3.
extern const std::array<std::u16string_view, 21> APEv2CoverArtKeys;
// The picture type a key names ("Cover Art (Back)" -> 4), also with a " n"
// suffix that keeps several pictures of one type apart; nullopt otherwise.
std::optional<int> APEv2CoverArtKeyType(std::u16string_view key);

class TAPEv2Tag {
public:
    TAPEv2Tag();
    TAPEv2Tag(const TAPEv2Tag&) = delete;
    TAPEv2Tag& operator=(const TAPEv2Tag&) = delete;

    // Deletes every item; FileName, Loaded, Version, Flags, Size emptied.
    void Clear();
    // Copies the header fields, text items (through SetText) and binary items.
    bool Assign(const TAPEv2Tag& source);

    // 0, 1 (no tag), 4 (missing file), 7 (damaged), 8 (version), 9, 65535.
    int LoadFromFile(const std::filesystem::path& fileName);
    // The same from a file the caller has opened as `file`.
    int LoadFromOpenFile(TStream& file, const std::filesystem::path& fileName);
    int LoadFromStream(TStream& tagStream);
    // Writes the items as a version 2000 tag in place of the old one (a tag
    // without items is removed). Never creates a missing file (4). Items
    // whose key other readers would refuse (not 2 to 255 printable ASCII
    // characters, or one of "ID3", "TAG", "OggS", "MP+") are left out and
    // named in SkippedKeys; the save goes on without them.
    int SaveToFile(const std::filesystem::path& fileName);
    int SaveToStream(TStream& stream);

    TAPEv2Frame* AddFrame(std::u16string_view name);
    int AddTextFrame(std::u16string_view name, std::u16string_view text);
    // dataSize bytes from the stream's position; the position is restored.
    // -1 when they cannot be read.
    int AddBinaryFrame(std::u16string_view name, TStream& binaryStream, std::int64_t dataSize);
    bool DeleteFrame(int frameIndex);
    void DeleteAllFrames();
    int Count() const { return static_cast<int>(Frames.size()); }
    // Index of the first item whose key equals the name exactly; -1 when none.
    int FrameExists(std::u16string_view name) const;
    // Items whose key equals the name ignoring case.
    int FrameTypeCount(std::u16string_view name) const;
    // The first item of that key (ignoring case) gets the text; an empty text
    // deletes it; without one a text item is added.
    void SetText(std::u16string_view name, std::u16string_view text);
    void SetList(std::u16string_view name, const TStringList& list);
    std::u16string GetText(std::u16string_view name);
    bool GetList(std::u16string_view name, TStringList& list);
    bool DeleteFrameByName(std::u16string_view name);
    void RemoveEmptyFrames();
    std::int64_t CalculateTotalFramesSize() const;
    std::int64_t CalculateTagSize() const { return CalculateTotalFramesSize() + 32; }

    // --- pictures ---
    int CoverArtCount() const;
    void DeleteAllCoverArts();
    int GetFrameIndexOfCoverArtIndex(int coverArtIndex) const;
    // A binary item: description bytes, a zero byte, the whole picture stream.
    int AddCoverArtFrame(std::u16string_view name, TStream& pictureStream, std::u16string_view description);
    bool SetCoverArtFrame(int index, TStream& pictureStream, std::u16string_view description);
    // The picture bytes (those after the description's terminating zero) into
    // pictureStream, left at 0; the format sniffed from them.
    bool GetCoverArtFromFrame(int index, TStream& pictureStream, TAPEv2PictureFormat& pictureFormat,
                              std::u16string& description);
    bool GetCoverArtInfo(int index, TAPEv2PictureFormat& pictureFormat, std::u16string& description);
    // Pointers into the item's value instead of a copy.
    bool GetCoverArtInfoPointer(int index, TAPEv2PictureFormat& pictureFormat, const std::uint8_t*& description,
                                const std::uint8_t*& data, std::int64_t& dataSize);

    void ReSetAlreadyParsedState();

    std::int64_t FileSize() const { return FFileSize; }

    std::int64_t FFileSize = 0;
    std::filesystem::path FileName;
    bool Loaded = false;
    std::uint32_t Version = 0;
    std::uint32_t Flags = 0;
    std::uint32_t Size = 0;
    std::vector<std::unique_ptr<TAPEv2Frame>> Frames;
    bool UpperCaseFieldNamesToWrite = false;
    bool PreserveFileDateTime = false;
    // The names of the items the last save left out for their keys.
    std::vector<std::u16string> SkippedKeys;

private:
    int LoadItems(TStream& stream);
    // The items as written (those with a valid key), and how many they are.
    std::vector<std::uint8_t> EncodeItems(std::uint32_t& count);
    // The new end of the stream: everything from `start` is replaced by `tail`.
    int PlanSave(TStream& stream, const std::vector<std::uint8_t>& items, std::uint32_t count, std::int64_t& start,
                 std::vector<std::uint8_t>& tail);
};

// Removes the APEv2 tag (keeping a Lyrics3 v2 block and an ID3v1 tag behind
// it): 0, 1 (no tag), 4 (missing file), 7, 8, 9, 10 (read-only), 65535.
int RemoveAPEv2FromFile(const std::filesystem::path& fileName, bool preserveFileDateTime);
int RemoveAPEv2FromStream(TStream& stream);

// "1023 Byte", "1.50 KB", ... as binary items show their size.
std::u16string APEv2SizeText(std::uint64_t size);
