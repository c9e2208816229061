#include "taglib/id3ape/APEv2.h"

// Codec result 1: no tag of this kind was found.
int TAPEv2Tag::LoadFromFile(const std::filesystem::path&) {
    Clear();
    return 1;
}

int TAPEv2Tag::LoadFromStream(TStream&) {
    Clear();
    return 1;
}
