#include "taglib/containers/MP4.h"

// Codec result 1: no tag of this kind was found.
int TMP4Tag::LoadFromFile(const std::filesystem::path&, bool) {
    Clear();
    return 1;
}

int TMP4Tag::LoadFromStream(TStream&, bool) {
    Clear();
    return 1;
}

int RemoveMP4TagFromFile(const std::filesystem::path&, bool, bool, bool, std::uint32_t, bool) { return 1; }
