// Loads arbitrary bytes as the end of a file through the APEv2 codec, reads
// every item the ways the container does, then saves and removes the tag on
// a copy.
#include "taglib/id3ape/APEv2.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TReadMemoryStream stream(data, static_cast<std::int64_t>(size));
    TAPEv2Tag tag;
    tag.LoadFromStream(stream);
    for (int i = 0; i < tag.Count(); ++i) {
        TAPEv2Frame& frame = *tag.Frames[static_cast<std::size_t>(i)];
        (void)frame.GetText().size();
        TStringList list;
        frame.GetList(list);
        if (frame.IsCoverArt()) {
            TMemoryStream picture;
            TAPEv2PictureFormat format{};
            std::u16string description;
            tag.GetCoverArtFromFrame(i, picture, format, description);
        }
    }
    TMemoryStream copy(std::vector<std::uint8_t>(data, data + size));
    tag.AddTextFrame(u"Fuzz", u"value");
    tag.SaveToStream(copy);
    TAPEv2Tag back;
    back.LoadFromStream(copy);
    TMemoryStream again(std::vector<std::uint8_t>(data, data + size));
    RemoveAPEv2FromStream(again);
    return 0;
}
