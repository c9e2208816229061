// FLAC and Ogg FLAC metadata blocks.
#pragma once

#include "platform/rtl/Stream.h"

#include <cstdint>
#include <filesystem>

// Result codes of the FLAC codec.
enum TFlacResult : std::int32_t {
    flacSuccess = 0,
    flacNoTag = 1,                // STREAMINFO is the only metadata block
    flacCannotOpen = 4,           // missing, empty or not openable
    flacTempFileFailed = 6,       // the temporary file could not be made or put in place
    flacOggFlacVersion = 7,       // an Ogg stream whose first packet is not Ogg FLAC version 1
    flacNotFlac = 8,              // not a FLAC stream
    flacNoExclusiveAccess = 9,    // a rewrite could not open the file exclusively
    flacReadOnly = 10,            // read-only file and no permission from the hook
    flacUnexpectedError = 0xFFFF,
};

// Not read yet: every load reports no tag and leaves the object empty.
class TFlacTag {
public:
    TFlacTag() = default;
    void Clear() { Loaded = false; }
    bool Assign(const TFlacTag& source) {
        Clear();
        Loaded = source.Loaded;
        return true;
    }
    int LoadFromFile(const std::filesystem::path& fileName, bool buffered = true);
    int LoadFromStream(TStream& stream, bool buffered = true);
    std::int64_t CalculateTagSize(bool includePadding) const { (void)includePadding; return 0; }
    bool Loaded = false;
    std::uint32_t PaddingSizeToWrite = 4092;
};

// Strips the comments and pictures of a FLAC file. Not written yet: like the
// loader, it finds no tag (codec number 1).
int RemoveFlacTagFromFile(const std::filesystem::path& fileName, std::uint32_t paddingSize, bool preserveFileDateTime);
