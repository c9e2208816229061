// Ogg Vorbis, Opus and Theora comment headers.
#pragma once

#include "platform/rtl/Stream.h"

#include <cstdint>

// Result codes of the Ogg comment codec.
enum TOggResult : std::int32_t {
    oggSuccess = 0,
    oggCannotOpen = 4,          // missing or not openable
    oggReplaceFailed = 6,       // the file could not be replaced by the temporary file
    oggDamaged = 7,             // the comment packet is broken
    oggNoCommentHeader = 9,     // no Vorbis, Opus or Theora comment header to write into
    oggNoExclusiveAccess = 10,  // a rewrite could not open the file for reading and writing
    oggReadOnly = 11,           // read-only file and no permission from the hook
    oggUnexpectedError = 0xFFFF,
};

#include <cstdint>
#include <filesystem>

// Not read yet: every load reports no tag and leaves the object empty.
class TOpusTag {
public:
    TOpusTag() = default;
    void Clear() { Loaded = false; }
    bool Assign(const TOpusTag& source) {
        Clear();
        Loaded = source.Loaded;
        return true;
    }
    int LoadFromFile(const std::filesystem::path& fileName);
    int LoadFromStream(TStream& stream);
    std::int64_t CalculateTagSize(bool includePadding) const { (void)includePadding; return 0; }
    bool Loaded = false;
    std::uint32_t PaddingSizeToWrite = 4096;
    bool ParsePlayTime = false;
};

// Strips the comments of an Ogg Vorbis, Opus or Theora file. Not written yet:
// like the loader, it finds no tag (codec number 1).
int RemoveOpusVorbisTagFromFile(const std::filesystem::path& fileName, std::int32_t paddingSize,
                                bool preserveFileDateTime);
