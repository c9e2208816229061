// Between the generic items and the APEv2 codec object.
#include "taglib/core/Tags.h"

// The codec reads and writes no fields yet: nothing to merge, delete or write
// (65535 is the codecs' unexpected-failure number).
void TTags::LoadAPEv2Tags() {}
bool TTags::LoadAPEv2CoverArts(TAPEv2Tag&) { return false; }

void TTags::DeleteAPEv2Fields(const TTag&) {}

int TTags::SaveAPEv2Tag(const std::filesystem::path&, TStream*) { return 65535; }
