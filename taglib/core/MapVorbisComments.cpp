#include "taglib/core/MapVorbisComments.h"

#include "platform/rtl/Text.h"
#include "taglib/core/Pictures.h"

namespace vorbismap {

bool IsTrackName(std::u16string_view name) {
    return SameTextAscii(name, u"TRACKNUMBER") || SameTextAscii(name, u"TRACK");
}

bool IsPairListName(std::u16string_view name) { return SameTextAscii(name, u"TIPL") || SameTextAscii(name, u"TMCL"); }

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

void CompleteMIMEType(TCoverArt& picture) {
    if (!picture.MIMEType.empty()) return;
    if (picture.PictureFormat == tpfUnknown) TakePictureFormat(picture);
    switch (picture.PictureFormat) {
        case tpfJPEG: picture.MIMEType = u"image/jpeg"; break;
        case tpfPNG: picture.MIMEType = u"image/png"; break;
        case tpfBMP: picture.MIMEType = u"image/bmp"; break;
        case tpfGIF: picture.MIMEType = u"image/gif"; break;
        default: break;
    }
}

void MergeFields(TTags& tags, const std::vector<TField>& fields) {
    // Make room first: this format's names replace the items merged before.
    for (const TField& f : fields) {
        if (f.TrackPair || IsTrackName(f.Name)) {
            tags.RemoveItemsNamed(u"TRACKNUMBER");
            tags.RemoveItemsNamed(u"TRACK");
        }
        tags.RemoveItemsNamed(f.Name);
    }
    for (const TField& f : fields) {
        if (f.TrackPair) tags.AddNumberPair(u"TRACKNUMBER", u"TOTALTRACKS", f.Value);
        else tags.AddItem(f.Name, f.Value);
    }
}

}  // namespace vorbismap
