// What the APEv2 and ID3v1 codecs share about the end of a file: finding the
// ID3v1 tag and the Lyrics3 v2 block in front of it, asking a read-only hook,
// and the one way both rewrite the end of a file or stream.
#pragma once

#include "platform/rtl/Stream.h"
#include "taglib/id3ape/FileWriteSession.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

constexpr std::int64_t kID3v1TagSize = 128;
// "LYRICS200" and the six size digits in front of it.
constexpr std::int64_t kLyrics3v2TrailerSize = 15;


// True when `length` bytes at `pos` lie inside the stream and equal `marker`.
bool BytesAtEqual(TStream& stream, std::int64_t pos, std::string_view marker);
// Exactly the digits '0'..'9' as one decimal number; nullopt for anything else.
std::optional<std::int64_t> ParseDecimalDigits(std::span<const std::uint8_t> digits);

// The last bytes of a stream, read once so that the markers near its end
// (ID3v1 tag, Lyrics3 trailer, APEv2 footer) are looked for in memory; bytes
// further back are read from the stream where they lie.
class TStreamTail {
public:
    // Reads the last `count` bytes (all of a shorter stream); a count of 0
    // reads nothing and leaves every look to the stream.
    TStreamTail(TStream& stream, std::int64_t count);
    TStream& Stream() const { return FStream; }
    std::int64_t Size() const { return FSize; }
    // As BytesAtEqual on the stream.
    bool BytesAtEqual(std::int64_t pos, std::string_view marker) const;
    // Exactly `count` bytes at `pos` into `out`: from memory when they lie in
    // the tail, else one read at that position; false when short.
    bool Read(std::int64_t pos, std::uint8_t* out, std::int64_t count) const;

    // Room for the 128 bytes of an ID3v1 tag and an APEv2 footer before them.
    static constexpr std::int64_t kUsualBytes = 160;

private:
    TStream& FStream;
    std::int64_t FSize;
    std::int64_t FStart;  // of the bytes in memory (FSize: none)
    std::uint8_t FBytes[kUsualBytes];
};

// The last 128 bytes start with "TAG" (a shorter stream holds no tag).
bool HasID3v1Tag(TStream& stream);
bool HasID3v1Tag(const TStreamTail& tail);
// Start of a Lyrics3 v2 block that ends at `end`: "LYRICS200" right before
// `end`, six digits in front of it and "LYRICSBEGIN" where they point.
// nullopt when any of the three is missing, so a damaged block is never taken
// for one.
std::optional<std::int64_t> FindLyrics3v2Start(TStream& stream, std::int64_t end);
std::optional<std::int64_t> FindLyrics3v2Start(const TStreamTail& tail, std::int64_t end);

// Puts `tail` in place of everything from `start` to the end of the stream.
void ReplaceStreamTail(TStream& stream, std::int64_t start, std::span<const std::uint8_t> tail);
// The same for an existing file (never created here). A tail of the old length
// is written in place and an empty one cuts the file; any other change builds
// the new file beside the old one and renames it over, so a failure leaves
// the original as it was.
void ReplaceFileTail(const std::filesystem::path& fileName, std::int64_t start, std::span<const std::uint8_t> tail);

