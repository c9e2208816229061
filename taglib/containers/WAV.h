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
