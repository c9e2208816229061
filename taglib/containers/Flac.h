// FLAC and Ogg FLAC metadata blocks.
#pragma once

#include "platform/rtl/Stream.h"

#include <cstdint>
#include <filesystem>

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
