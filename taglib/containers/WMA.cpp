#include "taglib/containers/WMA.h"

// Codec result 1: no tag of this kind was found.
int TWMATag::LoadFromFile(const std::filesystem::path&) {
    Clear();
    return 1;
}

int TWMATag::SaveToFile(const std::filesystem::path&) { return 1; }
