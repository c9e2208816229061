// Between the generic items and the ID3v2 codec object.
#include "taglib/core/Tags.h"

// The codec reads and writes no fields yet: nothing to merge, delete or write
// (65535 is the codecs' unexpected-failure number).
void TTags::LoadID3v2Tags() {}
bool TTags::LoadID3v2CoverArts(TID3v2Tag&) { return false; }

void TTags::DeleteID3v2Fields(const TTag&) {}

int TTags::SaveID3v2Tag(const std::filesystem::path&, bool, TStream*) { return 65535; }
