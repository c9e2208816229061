// Between the generic items and the Flac codec object.
#include "taglib/core/Tags.h"

// The codec reads and writes no fields yet: nothing to merge, delete or write
// (65535 is the codecs' unexpected-failure number).
void TTags::LoadFlacTags() {}
bool TTags::LoadFlacCoverArts(TFlacTag&) { return false; }

void TTags::DeleteFlacFields(const TTag&) {}

int TTags::SaveFlacTag(const std::filesystem::path&, bool, TStream*) { return 65535; }
