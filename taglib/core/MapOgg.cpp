// Between the generic items and the Ogg comment codec object: comment names
// are the item names; METADATA_BLOCK_PICTURE items are the pictures.
#include "taglib/core/Tags.h"
#include "taglib/core/MappingHelpers.h"

#include "platform/rtl/Text.h"
#include "taglib/core/MapVorbisComments.h"

#include <algorithm>

using namespace vorbismap;

namespace {
// Appends the picture of comment item `index`, named like the item.
bool AddOggPicture(TTags& tags, TOpusTag& ogg, int index) {
    // The item's description replaces any default: none is made first.
    TCoverArt* picture = AddCoverArtToDescribe(tags, ogg.Frames[static_cast<std::size_t>(index)]->Name);
    if (!picture) return false;
    TOpusVorbisCoverArtInfo info;
    ogg.TakeCoverArtFromFrame(index, picture->Stream, info);
    TakeCoverArtInfo(*picture, info);
    return true;
}
}  // namespace

void TTags::LoadOggVorbisAndOpusTags() {
    TOpusTag& ogg = OggVorbisAndOpusTag;
    // Dropping the pictures touches no item: the items may be merged after it.
    if (std::any_of(ogg.Frames.begin(), ogg.Frames.end(), [](const auto& f) { return f->IsCoverArt(); }))
        DeleteAllCoverArts();
    if (!OnlyParseCoverArts) MergeTextComments(*this, ogg.Frames, otffText);
    if (ParseCoverArts)
        for (int i = 0; i < ogg.Count(); ++i)
            if (ogg.Frames[static_cast<std::size_t>(i)]->IsCoverArt()) AddOggPicture(*this, ogg, i);
}

bool TTags::LoadOggVorbisAndOpusCoverArts(TOpusTag& fromOggTag) {
    bool added = false;
    for (int i = 0; i < fromOggTag.Count(); ++i)
        if (fromOggTag.Frames[static_cast<std::size_t>(i)]->IsCoverArt() && AddOggPicture(*this, fromOggTag, i))
            added = true;
    return added;
}

void TTags::DeleteOggFields(const TTag& item) {
    DeleteItemComments<&TOpusTag::Frames>(OggVorbisAndOpusTag, item);
}

void TTags::PrepareOggVorbisAndOpusTag() {
    TOpusTag& ogg = OggVorbisAndOpusTag;
    ogg.UpperCaseFieldNamesToWrite = UpperCaseFieldNamesToWrite;
    DeleteCommentsOfItems<&TOpusTag::Frames>(ogg, *this);
    AddItemComments(*this, [&](const std::u16string& name) { return ogg.AddFrame(name); });
    // Pictures loaded without their bytes are not there to be written: the
    // file's pictures stay unless pictures were given.
    if (!ParseCoverArts && CoverArts.empty()) return;
    ogg.DeleteAllCoverArts();
    for (const auto& picture : CoverArts) {
        FillPictureMIMEType(*picture);
        picture->Stream.SetPosition(0);
        const auto info = vorbismap::CoverArtInfoOf<TOpusVorbisCoverArtInfo>(*picture);
        ogg.AddCoverArtFrame(&picture->Stream, info);
    }
}

int TTags::SaveOggVorbisAndOpusTag(const std::filesystem::path& fileName, TStream* stream) {
    PrepareOggVorbisAndOpusTag();
    if (stream) {
        stream->SetPosition(0);
        return OggVorbisAndOpusTag.SaveToStream(*stream);
    }
    return OggVorbisAndOpusTag.SaveToFile(fileName);
}
