// RIFF and RF64 WAV chunks: INFO list, broadcast extension, cart, events.
#pragma once

#include "platform/rtl/Stream.h"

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
