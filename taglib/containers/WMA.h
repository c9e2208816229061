// ASF attributes of WMA files.
#pragma once

#include "platform/rtl/Stream.h"

#include <cstdint>
#include <filesystem>

// Not read yet: every load reports no tag and leaves the object empty.
class TWMATag {
public:
    TWMATag() = default;
    void Clear() { Loaded = false; }
    bool Assign(const TWMATag& source) {
        Clear();
        Loaded = source.Loaded;
        return true;
    }
    int LoadFromFile(const std::filesystem::path& fileName);
    // Writes the attributes into the file. Not written yet: the runtime is
    // missing (codec number 1).
    int SaveToFile(const std::filesystem::path& fileName);
    std::int64_t CalculateTagSize() const { return 0; }
    bool Loaded = false;
};
