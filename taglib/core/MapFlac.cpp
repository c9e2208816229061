// Between the generic items and the FLAC codec object: comment names are the
// item names; PICTURE blocks are the pictures.
#include "taglib/core/Tags.h"
#include "taglib/core/MappingHelpers.h"

#include "platform/rtl/Text.h"
#include "taglib/core/MapVorbisComments.h"
#include "taglib/containers/VorbisComments.h"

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

// Appends the picture of comment `index` (METADATA_BLOCK_PICTURE, as Ogg
// FLAC writers keep covers), named like the comment; none for a comment that
// holds no picture.
bool AddFlacCommentPicture(TTags& tags, TFlacTag& flac, int index) {
    TMemoryStream stream;
    TFlacTagCoverArtInfo info;
    if (!flac.GetCoverArtFromComment(index, stream, info)) return false;
    TCoverArt* picture = AddCoverArtToDescribe(tags, flac.Tags[static_cast<std::size_t>(index)]->Name);
    if (!picture) return false;
    picture->Stream = std::move(stream);
    TakeCoverArtInfo(*picture, std::move(info));
    return true;
}

// The pictures of the blocks, then those of the comments.
bool AddFlacPictures(TTags& tags, TFlacTag& flac) {
    bool added = false;
    for (int i = 0; i < flac.CoverArtCount(); ++i)
        if (AddFlacPicture(tags, flac, i)) added = true;
    for (int i = 0; i < flac.Count(); ++i)
        if (flac.IsCoverArtComment(i) && AddFlacCommentPicture(tags, flac, i)) added = true;
    return added;
}
}  // namespace

void TTags::LoadFlacTags() {
    TFlacTag& flac = FlacTag;
    if (!OnlyParseCoverArts) {
        // Where splitting a track pair could delete an earlier TOTALTRACKS
        // (and comments with it), the fields are read first and merged
        // afterwards. Picture comments are pictures, not items.
        MergeTextComments(*this, flac.Tags, vcfText, &IsPictureCommentName);
    }
    if (flac.CoverArtCount() > 0 || flac.HasCoverArtComments()) DeleteAllCoverArts();
    if (ParseCoverArts) AddFlacPictures(*this, flac);
}

bool TTags::LoadFlacCoverArts(TFlacTag& fromFlacTag) { return AddFlacPictures(*this, fromFlacTag); }

void TTags::DeleteFlacFields(const TTag& item) {
    DeleteItemComments<&TFlacTag::Tags>(FlacTag, item);
}

void TTags::PrepareFlacTag() {
    TFlacTag& flac = FlacTag;
    flac.UpperCaseFieldNamesToWrite = UpperCaseFieldNamesToWrite;
    // Pictures loaded without their bytes are not there to be written: the
    // file's pictures stay unless pictures were given.
    const bool writePictures = ParseCoverArts || !CoverArts.empty();
    // A file whose pictures are all comments (as the writers of Ogg FLAC keep
    // them, and read them) gets its pictures as comments again.
    const bool asComments = flac.CoverArtCount() == 0 && flac.HasCoverArtComments();
    if (writePictures) flac.DeleteCoverArtComments();
    DeleteCommentsOfItems<&TFlacTag::Tags>(flac, *this);
    AddItemComments(*this, [&](const std::u16string& name) { return flac.AddTag(name); });
    if (!writePictures) return;
    flac.DeleteAllCoverArts();
    for (const auto& picture : CoverArts) {
        FillPictureMIMEType(*picture);
        picture->Stream.SetPosition(0);
        const auto info = vorbismap::CoverArtInfoOf<TFlacTagCoverArtInfo>(*picture);
        if (asComments) {
            flac.AddCoverArtComment(picture->Stream, info);
            continue;
        }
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
