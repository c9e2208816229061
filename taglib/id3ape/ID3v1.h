// ID3v1 tags with Lyrics3 v2 blocks.
#pragma once

#include "platform/rtl/Stream.h"
#include "taglib/id3ape/Genres.h"

#include <cstdint>
#include <filesystem>

// Not read yet: every load reports no tag and leaves the object empty.
class TID3v1Tag {
public:
    TID3v1Tag() = default;
    void Clear() { Loaded = false; }
    bool Assign(const TID3v1Tag& source) {
        Clear();
        Loaded = source.Loaded;
        return true;
    }
    int LoadFromFile(const std::filesystem::path& fileName);
    int LoadFromStream(TStream& stream);
    bool Loaded = false;
};
