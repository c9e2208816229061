// ID3v1 / ID3v1.1 tags (the last 128 bytes of a file) with the Lyrics3 v2
// block that may stand in front of them.
#pragma once

#include "platform/rtl/Stream.h"
#include "taglib/id3ape/EndTags.h"
#include "taglib/id3ape/Genres.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Result codes of the ID3v1 codec.
enum TID3v1Result : std::int32_t {
    id3v1Success = 0,
    id3v1CannotOpen = 3,   // file missing (loading), cannot be created or opened for writing
    id3v1ReadError = 4,    // an exception while reading
    id3v1WriteError = 5,   // an exception while writing the tag
    id3v1ReadOnly = 6,     // read-only file and no permission from the hook
    id3v1Failure = 0xFFFF, // no "TAG", nil memory, missing file on removal, an exception
};

class TID3v1Tag;

// One Lyrics3 v2 field: a three-character ID and its data.
class TID3LyricsFrame {
public:
    TID3LyricsFrame(TID3v1Tag* parent, std::u16string id) : Parent(parent), ID(std::move(id)) {}
    // Position in the parent's LyricsFrames, -1 when absent.
    int Index() const;

    TID3v1Tag* Parent;
    std::u16string ID;
    std::u16string Data;
};

// Module-wide initial values that every new tag copies.
struct TID3v1DefaultSettings {
    bool TrimText = true;
    bool TreatUnknownGenresAsOther = false;
    bool ReturnANSIText = true;
    bool SetANSIText = true;
    bool PreserveFileDateTime = false;
};
extern TID3v1DefaultSettings ID3v1DefaultSettings;

// Asked when a file to be written or cut is read-only; unset by default.
extern TReadOnlyHookProc ID3v1ReadOnlyHook;

// Lyrics3 v2 numbers are 5 (field length) and 6 (block size) digits wide;
// longer data cannot be written readably and is refused.
constexpr std::int64_t kLyrics3v2MaxFieldSize = 99999;
constexpr std::int64_t kLyrics3v2MaxBlockSize = 999999;

class TID3v1Tag {
public:
    TID3v1Tag();
    ~TID3v1Tag() = default;
    TID3v1Tag(const TID3v1Tag&) = delete;
    TID3v1Tag& operator=(const TID3v1Tag&) = delete;

    // Empties the fields and the Lyrics3 v2 fields; keeps the indicator flags
    // and the settings.
    void Clear();
    // Copies the fields, the Lyrics3 v2 fields and the indicator flags.
    bool Assign(const TID3v1Tag& source);

    // 0, 3 (missing file) or 0xFFFF (no tag, or an exception).
    int LoadFromFile(const std::filesystem::path& fileName);
    // The same from a file the caller has opened as `file`.
    int LoadFromOpenFile(TStream& file, const std::filesystem::path& fileName);
    // 0, 0xFFFF (no "TAG") or 4 (read error; the tag is cleared).
    int LoadFromStream(TStream& tagStream);
    // Loads the 128 bytes at the address; 0xFFFF for a null address.
    int LoadFromMemory(const void* memoryAddress);
    // Writes the tag (and, when asked, a new Lyrics3 v2 block in front of it)
    // at the end of the file, creating the file when it is missing.
    int SaveToFile(const std::filesystem::path& fileName, bool writeLyricsTag);
    int SaveToStream(TStream& tagStream, bool writeLyricsTag);

    // Reads the Lyrics3 v2 block in front of the last 128 bytes: 0 when found,
    // 0xFFFF otherwise (also for a damaged block; the ID3v1 fields stay).
    int LoadLyricsTag(TStream& tagStream);
    // Appends a Lyrics3 v2 block (replacing one at the very end): 0 or 0xFFFF.
    int LyricsTagSaveToStream(TStream& tagStream);

    TID3LyricsFrame* AddLyricsFrame(std::u16string_view id);
    // Sets the first field with that ID, appending one when there is none.
    TID3LyricsFrame* SetLyricsFrame(std::u16string_view id, std::u16string_view value);
    bool DeleteLyricsFrame(int index);
    bool DeleteLyricsFrame(std::u16string_view id);
    // The first field whose ID equals `id` exactly, or null.
    TID3LyricsFrame* FindLyricsFrame(std::u16string_view id) const;
    // Data of the (last) LYR field.
    std::u16string GetLyrics() const;
    // The first LYR field gets the text; an empty text deletes it.
    void SetLyrics(std::u16string_view text);

    std::uint32_t LyricsSize() const { return FLyricsTagSize; }
    std::int64_t FileSize() const { return FFileSize; }

    std::uint32_t FLyricsTagSize = 0;
    std::int64_t FFileSize = 0;
    std::filesystem::path SourceFileName;
    bool Loaded = false;
    bool Revision1 = false;
    std::u16string Title;
    std::u16string Artist;
    std::u16string Album;
    std::u16string Year;
    std::u16string Comment;
    std::uint8_t Track = 0;
    std::u16string TrackString;
    std::u16string Genre;
    std::vector<std::unique_ptr<TID3LyricsFrame>> LyricsFrames;
    bool LyricsHasTimeStamp = false;
    bool InhibitTracksForRandomSelection = false;
    bool TrimText = true;
    bool TreatUnknownGenresAsOther = false;
    bool ReturnANSIText = true;
    bool SetANSIText = true;
    bool PreserveFileDateTime = false;

private:
    // The new end of the stream: everything from `start` is replaced by `tail`.
    // 0, 4 (reading the old end failed) or 5 (the block cannot be built).
    int PlanSave(TStream& stream, bool writeLyricsTag, std::int64_t& start, std::vector<std::uint8_t>& tail);
    std::vector<std::uint8_t> BuildTagBytes() const;
    // LoadLyricsTag without the guard.
    int ReadLyricsBlock(TStream& tagStream);
    // Throws when a field or the block is too long for its size digits.
    std::vector<std::uint8_t> BuildLyricsBlock() const;
};

// Removes the ID3v1 tag and a Lyrics3 v2 block before it by shortening the
// file: 0, 3 (cannot be opened for writing), 6 (read-only, refused) or 0xFFFF
// (missing file, no tag, or an exception).
int RemoveID3v1FromFile(const std::filesystem::path& fileName, bool preserveFileDateTime);
// The same on a stream: 0, or 0xFFFF (shorter than 128 bytes, no tag, exception).
int RemoveID3v1FromStream(TStream& stream);
