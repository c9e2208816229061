// Between the generic items and the WAV codec object.
#include "taglib/core/Tags.h"

// The codec reads and writes no fields yet: nothing to merge, delete or write
// (65535 is the codecs' unexpected-failure number).
void TTags::LoadWAVTags() {}

void TTags::DeleteWAVFields(const TTag&) {}

int TTags::SaveWAVTag(const std::filesystem::path&, TStream*) { return 65535; }
