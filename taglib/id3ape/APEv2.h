// APEv2 tags.
#pragma once

#include "platform/rtl/Stream.h"

#include <cstdint>
#include <filesystem>

// Not read yet: every load reports no tag and leaves the object empty.
class TAPEv2Tag {
public:
    TAPEv2Tag() = default;
    void Clear() { Loaded = false; Size = 0; }
    bool Assign(const TAPEv2Tag& source) {
        Clear();
        Loaded = source.Loaded;
        return true;
    }
    int LoadFromFile(const std::filesystem::path& fileName);
    int LoadFromStream(TStream& stream);
    std::int64_t CalculateTagSize() const { return 0; }
    bool Loaded = false;
    std::int64_t Size = 0;
};
