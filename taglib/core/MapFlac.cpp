// Between the generic items and the FLAC codec object: comment names are the
// item names; PICTURE blocks are the pictures.
#include "taglib/core/Tags.h"
#include "taglib/core/MappingHelpers.h"

#include "platform/rtl/Text.h"
#include "taglib/core/MapVorbisComments.h"

using namespace vorbismap;

namespace {
// Appends the picture of PICTURE block `index`.
bool AddFlacPicture(TTags& tags, TFlacTag& flac, int index) {
    // The block's description replaces any default: none is made first.
    TCoverArt* picture = AddNumberedCoverArtToDescribe(tags, static_cast<unsigned>(index) + 1);
    if (!picture) return false;
    TFlacTagCoverArtInfo info;
    flac.GetCoverArt(index, picture->Stream, info);
    TakeCoverArtInfo(*picture, std::move(info));
    return true;
}
}  // namespace

void TTags::LoadFlacTags() {
    TFlacTag& flac = FlacTag;
    if (!OnlyParseCoverArts) {
        // Where splitting a track pair could delete an earlier TOTALTRACKS
        // (and comments with it), the fields are read first and merged afterwards.
        MergeTextComments(*this, flac.Tags, vcfText);
    }
    if (flac.CoverArtCount() > 0) DeleteAllCoverArts();
    if (ParseCoverArts)
        for (int i = 0; i < flac.CoverArtCount(); ++i) AddFlacPicture(*this, flac, i);
}

bool TTags::LoadFlacCoverArts(TFlacTag& fromFlacTag) {
    bool added = false;
    for (int i = 0; i < fromFlacTag.CoverArtCount(); ++i)
        if (AddFlacPicture(*this, fromFlacTag, i)) added = true;
    return added;
}

void TTags::DeleteFlacFields(const TTag& item) {
    DeleteItemComments<&TFlacTag::Tags>(FlacTag, item);
}

void TTags::PrepareFlacTag() {
    TFlacTag& flac = FlacTag;
    flac.UpperCaseFieldNamesToWrite = UpperCaseFieldNamesToWrite;
    DeleteCommentsOfItems<&TFlacTag::Tags>(flac, *this);
    AddItemComments(*this, [&](const std::u16string& name) { return flac.AddTag(name); });
    flac.DeleteAllCoverArts();
    for (const auto& picture : CoverArts) {
        FillPictureMIMEType(*picture);
        picture->Stream.SetPosition(0);
        const auto info = vorbismap::CoverArtInfoOf<TFlacTagCoverArtInfo>(*picture);
        const int index = flac.AddMetaDataCoverArt(nullptr, 0);
        flac.SetCoverArt(index, picture->Stream, info);
    }
}

int TTags::SaveFlacTag(const std::filesystem::path& fileName, bool buffered, TStream* stream) {
    PrepareFlacTag();
    if (stream) {
        stream->SetPosition(0);
        return FlacTag.SaveToStream(*stream, buffered);
    }
    return FlacTag.SaveToFile(fileName, buffered);
}
