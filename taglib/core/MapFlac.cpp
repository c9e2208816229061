// Between the generic items and the Flac codec object.
#include "taglib/core/Tags.h"

// The codec reads no fields yet, so there is nothing to merge or delete.
void TTags::LoadFlacTags() {}
bool TTags::LoadFlacCoverArts(TFlacTag&) { return false; }

void TTags::DeleteFlacFields(const TTag&) {}
