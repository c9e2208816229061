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
    TCoverArt* picture = tags.AddCoverArt(u"Cover art " + IntToStr(index + 1));
    if (!picture) return false;
    TFlacTagCoverArtInfo info;
    flac.GetCoverArt(index, picture->Stream, info);
    picture->CoverType = info.PictureType;
    picture->MIMEType = info.MIMEType;
    picture->Description = info.Description;
    picture->Width = info.Width;
    picture->Height = info.Height;
    picture->ColorDepth = info.ColorDepth;
    picture->NoOfColors = info.NoOfColors;
    TakePictureFormat(*picture);
    return true;
}
}  // namespace

void TTags::LoadFlacTags() {
    TFlacTag& flac = FlacTag;
    if (!OnlyParseCoverArts) {
        // The fields are read first and merged afterwards: splitting a track
        // pair deletes an earlier TOTALTRACKS, which may delete comments.
        std::vector<TField> fields;
        for (auto& c : flac.Tags) {
            if (c->Format != vcfText) continue;
            if (IsPairListName(c->Name)) {
                TStringList list;
                c->GetList(list);
                fields.push_back({c->Name, LinesText(list), false});
                continue;
            }
            const std::u16string text = c->GetText();
            fields.push_back({c->Name, text, IsTrackName(c->Name) && text.find(u'/') != std::u16string::npos});
        }
        MergeFields(*this, fields);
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
    for (const auto& item : Tags) {
        const std::u16string value = IsPairListName(item->Name) ? PairListValue(item->Value) : item->Value;
        flac.AddTag(item->Name)->SetText(value);
    }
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
