// Between the generic items and the Ogg codec object.
#include "taglib/core/Tags.h"

// The codec reads no fields yet, so there is nothing to merge or delete.
void TTags::LoadOggVorbisAndOpusTags() {}
bool TTags::LoadOggVorbisAndOpusCoverArts(TOpusTag&) { return false; }

void TTags::DeleteOggFields(const TTag&) {}
