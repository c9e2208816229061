#include "taglib/id3ape/ID3v2.h"

// Codec result 1: no tag of this kind was found.
int TID3v2Tag::LoadFromFile(const std::filesystem::path&, bool) {
    Clear();
    return 1;
}

int TID3v2Tag::LoadFromStream(TStream&, bool) {
    Clear();
    return 1;
}
