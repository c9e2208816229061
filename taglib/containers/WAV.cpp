#include "taglib/containers/WAV.h"

#include "platform/rtl/FileUtils.h"

// Codec result 1: no tag of this kind was found.
int TWAVTag::LoadFromFile(const std::filesystem::path&) {
    Clear();
    return 1;
}

int TWAVTag::LoadFromStream(TStream&) {
    Clear();
    return 1;
}

int RemoveWAVTagFromFile(const std::filesystem::path& fileName, bool) { return FileExists(fileName) ? 1 : 4; }
