// Saving a container into the formats of a file, and removing tags.
#include "taglib/core/Tags.h"

// Not written yet: nothing is saved or removed, and the callers learn it.
int TTags::SaveToFile(const std::filesystem::path&, TTagType) { return tagsUnknownError; }
int TTags::SaveToStream(TStream&, bool, TTagType) { return tagsUnknownError; }
int RemoveTagFromFile(const std::filesystem::path&, TTagType) { return tagsUnknownError; }
