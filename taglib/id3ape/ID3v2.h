// ID3v2 tags.
#pragma once

#include "platform/rtl/Stream.h"

#include <cstdint>
#include <filesystem>

// The top-level frame list of a tag.
class TID3v2Frames {};

// Not read yet: every load reports no tag and leaves the object empty.
class TID3v2Tag : public TID3v2Frames {
public:
    TID3v2Tag() = default;
    void Clear() { Loaded = false; Size = 0; PaddingToWrite = 4096; }
    bool Assign(const TID3v2Tag& source) {
        Clear();
        Loaded = source.Loaded;
        return true;
    }
    int LoadFromFile(const std::filesystem::path& fileName, bool buffered = true);
    int LoadFromStream(TStream& stream, bool buffered = true);
    void RemoveUnsynchronisationOnAllFrames() {}
    void DeCompressAllFrames() {}
    bool Loaded = false;
    std::int64_t Size = 0;
    std::uint32_t PaddingToWrite = 4096;
    bool ParseAudioAttributes = true;
    bool ParseCoverArts = true;
};
