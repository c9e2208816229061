// Between the generic items and the ID3v2 codec object.
#include "taglib/core/Tags.h"

// The codec reads no fields yet, so there is nothing to merge or delete.
void TTags::LoadID3v2Tags() {}
bool TTags::LoadID3v2CoverArts(TID3v2Tag&) { return false; }

void TTags::DeleteID3v2Fields(const TTag&) {}
