// Between the generic items and the MP4 codec object.
#include "taglib/core/Tags.h"

// The codec reads and writes no fields yet: nothing to merge, delete or write
// (65535 is the codecs' unexpected-failure number).
void TTags::LoadMP4Tags() {}
bool TTags::LoadMP4CoverArts(TMP4Tag&) { return false; }

void TTags::DeleteMP4Fields(const TTag&) {}

int TTags::SaveMP4Tag(const std::filesystem::path&, bool, TStream*) { return 65535; }
