#include "taglib/core/MapVorbisComments.h"
#include "taglib/core/MappingHelpers.h"

#include "platform/rtl/Text.h"
#include "taglib/core/Pictures.h"

#include <type_traits>

namespace vorbismap {

std::u16string PairListValue(std::u16string_view value) {
    TStringList lines;
    lines.SetText(value);
    return lines.Text();
}

std::u16string LinesText(const TStringList& list) {
    std::u16string text;
    for (const auto& line : list.Items()) text += line + u"\r\n";
    return text;
}

void TakePictureFormat(TCoverArt& picture) {
    picture.PictureFormat = TTags::PictureStreamType(&picture.Stream);
}

namespace {
// With fields of its own to give away, each item takes over its field's texts.
template <typename TFieldList>
void Merge(TTags& tags, TFieldList& fields) {
    constexpr bool take = !std::is_const_v<TFieldList>;
    // Make room first: this format's names replace the items merged before,
    // each comment those of its own name only (a TRACK comment leaves an
    // earlier TRACKNUMBER item; a track pair's total replaces the one
    // earlier total as the pair merge does).
    if (!tags.Tags.empty()) {
        TNameSet names;
        for (const TField& f : fields) names.insert(f.Name);
        RemoveItemsNamed(tags, names);
    }
    TNumberPairMerge pairs(tags);
    for (auto& f : fields) {
        if (f.TrackPair) pairs.Add(u"TRACKNUMBER", u"TOTALTRACKS", f.Value);
        else if constexpr (take) AddItem(tags, TItemFields{std::move(f.Name), std::move(f.Value), {}, {}});
        else AddItem(tags, f.Name, f.Value);
    }
    pairs.Finish();
}
}  // namespace

void MergeFields(TTags& tags, const std::vector<TField>& fields) { Merge(tags, fields); }

void MergeFields(TTags& tags, std::vector<TField>&& fields) { Merge(tags, fields); }

}  // namespace vorbismap
