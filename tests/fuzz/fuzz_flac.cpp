// Loads arbitrary bytes as a FLAC or Ogg FLAC stream, reads every item and
// picture, then writes a changed tag into a copy and loads that again.
#include "taglib/containers/Flac.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TReadMemoryStream stream(data, static_cast<std::int64_t>(size));
    TFlacTag tag;
    tag.LoadFromStream(stream);
    for (auto& item : tag.Tags) {
        (void)item->GetText().size();
        TStringList list;
        item->GetList(list);
    }
    for (int i = 0; i < tag.CoverArtCount(); ++i) {
        TMemoryStream picture;
        TFlacTagCoverArtInfo info;
        tag.GetCoverArt(i, picture, info);
    }
    (void)tag.Playtime();
    (void)tag.Ratio();
    TMemoryStream copy(std::vector<std::uint8_t>(data, data + size));
    tag.AddTextTag(u"FUZZ", u"value");
    if (tag.SaveToStream(copy) == 0) {
        TFlacTag back;
        back.LoadFromStream(copy);
    }
    return 0;
}
