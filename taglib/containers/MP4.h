// MP4 metadata atoms.
#pragma once

#include "platform/rtl/Stream.h"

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
