// RIFF and RF64 WAV chunks: INFO list, broadcast extension, cart, events.
#pragma once

#include "platform/rtl/Stream.h"

#include <cstdint>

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

#include <cstdint>
#include <filesystem>

// Not read yet: every load reports no tag and leaves the object empty.
class TWAVTag {
public:
    TWAVTag() = default;
    void Clear() { Loaded = false; }
    bool Assign(const TWAVTag& source) {
        Clear();
        Loaded = source.Loaded;
        return true;
    }
    int LoadFromFile(const std::filesystem::path& fileName);
    int LoadFromStream(TStream& stream);
    std::int64_t Size = 0;
    bool Loaded = false;
};

// Strips the INFO list, broadcast extension and cart chunks of a WAV file.
// Not written yet: like the loader, it finds no tag (codec number 1; 4 for a
// missing file).
int RemoveWAVTagFromFile(const std::filesystem::path& fileName, bool preserveFileDateTime);
