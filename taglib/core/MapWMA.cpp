// Between the generic items and the WMA codec object.
#include "taglib/core/Tags.h"

// The codec reads and writes no fields yet: nothing to merge, delete or write
// (65535 is the codecs' unexpected-failure number).
void TTags::LoadWMATags() {}
bool TTags::LoadWMACoverArts(TWMATag&) { return false; }

void TTags::DeleteWMAFields(const TTag&) {}

int TTags::SaveWMATag(const std::filesystem::path&) { return 65535; }
