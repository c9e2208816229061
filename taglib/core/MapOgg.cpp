// Between the generic items and the Ogg codec object.
#include "taglib/core/Tags.h"

// The codec reads and writes no fields yet: nothing to merge, delete or write
// (65535 is the codecs' unexpected-failure number).
void TTags::LoadOggVorbisAndOpusTags() {}
bool TTags::LoadOggVorbisAndOpusCoverArts(TOpusTag&) { return false; }

void TTags::DeleteOggFields(const TTag&) {}

int TTags::SaveOggVorbisAndOpusTag(const std::filesystem::path&, TStream*) { return 65535; }
