// Between the generic items and the ID3v1 codec object.
#include "taglib/core/Tags.h"

// The codec reads and writes no fields yet: nothing to merge, delete or write
// (65535 is the codecs' unexpected-failure number).
void TTags::LoadID3v1Tags() {}

void TTags::DeleteID3v1Fields(const TTag&) {}

int TTags::SaveID3v1Tag(const std::filesystem::path&, TStream*) { return 65535; }
