// What the FLAC and Ogg mappings share: the rules for Vorbis comment names and
// the picture-format questions they ask (kept here, in one place, so that they
// can follow the picture helpers wherever those live).
#pragma once

#include "taglib/core/Tags.h"

#include <string>
#include <string_view>

namespace vorbismap {

bool IsTrackName(std::u16string_view name);
// Items whose value is a list of role=person lines.
bool IsPairListName(std::u16string_view name);
// The value of a list item as it is written: its lines, each ended by CR LF.
std::u16string PairListValue(std::u16string_view value);
// The lines of a list read from a comment, each ended by CR LF.
std::u16string LinesText(const TStringList& list);

// The picture's format taken from its bytes.
void TakePictureFormat(TCoverArt& picture);

// A loaded comment: track pairs are split, lists kept as lines.
struct TField {
    std::u16string Name;
    std::u16string Value;
    bool TrackPair;
};
// Merges the fields of one format (make room, then add) into the container.
void MergeFields(TTags& tags, const std::vector<TField>& fields);

}  // namespace vorbismap
