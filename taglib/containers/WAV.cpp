#include "taglib/containers/WAV.h"

// Codec result 1: no tag of this kind was found.
int TWAVTag::LoadFromFile(const std::filesystem::path&) {
    Clear();
    return 1;
}

int TWAVTag::LoadFromStream(TStream&) {
    Clear();
    return 1;
}
