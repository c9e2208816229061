#include "taglib/containers/Ogg.h"

// Codec result 1: no tag of this kind was found.
int TOpusTag::LoadFromFile(const std::filesystem::path&) {
    Clear();
    return 1;
}

int TOpusTag::LoadFromStream(TStream&) {
    Clear();
    return 1;
}

int RemoveOpusVorbisTagFromFile(const std::filesystem::path&, std::int32_t, bool) { return 1; }
