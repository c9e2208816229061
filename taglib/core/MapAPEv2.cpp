// Between the generic items and the APEv2 codec object.
#include "taglib/core/Tags.h"

// The codec reads no fields yet, so there is nothing to merge or delete.
void TTags::LoadAPEv2Tags() {}
bool TTags::LoadAPEv2CoverArts(TAPEv2Tag&) { return false; }

void TTags::DeleteAPEv2Fields(const TTag&) {}
