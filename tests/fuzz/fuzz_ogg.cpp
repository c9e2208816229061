// Loads arbitrary bytes as an Ogg Vorbis, Opus or Theora stream with its play
// time, reads every item and picture, then writes a changed comment header
// into a copy and loads that again.
#include "taglib/containers/Ogg.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TReadMemoryStream stream(data, static_cast<std::int64_t>(size));
    TOpusTag tag;
    tag.ParsePlayTime = true;
    tag.DeepOpusBitRateScan = (size & 1) != 0;
    tag.LoadFromStream(stream);
    for (int i = 0; i < tag.Count(); ++i) {
        (void)tag.Frames[static_cast<std::size_t>(i)]->GetText().size();
        TMemoryStream picture;
        TOpusVorbisCoverArtInfo info;
        tag.GetCoverArtFromFrame(i, picture, info);
        TMemoryStream taken;
        tag.TakeCoverArtFromFrame(i, taken, info);
    }
    TMemoryStream copy(std::vector<std::uint8_t>(data, data + size));
    tag.AddTextFrame(u"FUZZ", u"value");
    tag.WritePadding = (size & 2) != 0;
    if (tag.SaveToStream(copy) == 0) {
        TOpusTag back;
        back.LoadFromStream(copy);
    }
    return 0;
}
