// MP4 metadata atoms.
#pragma once

#include "platform/rtl/Stream.h"

#include <cstdint>

// Result codes of the MP4 codec.
enum TMP4Result : std::int32_t {
    mp4Success = 0,
    mp4NoItems = 1,                // valid MP4 without an item
    mp4CannotOpen = 4,             // the file cannot be opened (or created, or the hook declined)
    mp4ReadError = 5,              // an exception while reading
    mp4NotMP4 = 9,                 // the stream does not begin with "ftyp"
    mp4ChunkOffset32Failed = 11,   // the media data moved and an "stco" table could not be repaired
    mp4ChunkOffset64Failed = 12,   // the same for a "co64" table
    mp4UnexpectedError = 0xFFFF,
};

#include <cstdint>
#include <filesystem>

// Not read yet: every load reports no tag and leaves the object empty.
class TMP4Tag {
public:
    TMP4Tag() = default;
    void Clear() { FLoaded = false; }
    bool Assign(const TMP4Tag& source) {
        Clear();
        FLoaded = source.FLoaded;
        return true;
    }
    int LoadFromFile(const std::filesystem::path& fileName, bool buffered = true);
    int LoadFromStream(TStream& stream, bool buffered = true);
    std::int64_t CalculateSize() const { return 0; }
    bool FLoaded = false;
    std::uint32_t PaddingToWrite = 4096;
    bool ParseCoverArts = true;
};

// Strips the metadata items of an MP4 file. Not written yet: like the loader,
// it finds no tag (codec number 1).
int RemoveMP4TagFromFile(const std::filesystem::path& fileName, bool keepPadding, bool keepITunSMPB, bool keepTool,
                         std::uint32_t paddingSize, bool preserveFileDateTime);
