// Between the generic items and the MP4 codec object.
#include "taglib/core/Tags.h"

// The codec reads no fields yet, so there is nothing to merge or delete.
void TTags::LoadMP4Tags() {}
bool TTags::LoadMP4CoverArts(TMP4Tag&) { return false; }

void TTags::DeleteMP4Fields(const TTag&) {}
