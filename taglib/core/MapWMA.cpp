// Between the generic items and the WMA codec object.
#include "taglib/core/Tags.h"

// The codec reads no fields yet, so there is nothing to merge or delete.
void TTags::LoadWMATags() {}
bool TTags::LoadWMACoverArts(TWMATag&) { return false; }

void TTags::DeleteWMAFields(const TTag&) {}
