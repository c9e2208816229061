// Between the generic items and the ID3v1 codec object.
#include "taglib/core/Tags.h"

// The codec reads no fields yet, so there is nothing to merge or delete.
void TTags::LoadID3v1Tags() {}


void TTags::DeleteID3v1Fields(const TTag&) {}
