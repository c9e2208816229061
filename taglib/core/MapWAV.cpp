// Between the generic items and the WAV codec object.
#include "taglib/core/Tags.h"

// The codec reads no fields yet, so there is nothing to merge or delete.
void TTags::LoadWAVTags() {}


void TTags::DeleteWAVFields(const TTag&) {}
