#include "taglib/containers/Flac.h"

// Codec result 1: no tag of this kind was found.
int TFlacTag::LoadFromFile(const std::filesystem::path&, bool) {
    Clear();
    return 1;
}

int TFlacTag::LoadFromStream(TStream&, bool) {
    Clear();
    return 1;
}

int RemoveFlacTagFromFile(const std::filesystem::path&, std::uint32_t, bool) { return 1; }
