#include "taglib/id3ape/ID3v1.h"

// Codec result 1: no tag of this kind was found.
int TID3v1Tag::LoadFromFile(const std::filesystem::path&) {
    Clear();
    return 1;
}

int TID3v1Tag::LoadFromStream(TStream&) {
    Clear();
    return 1;
}
