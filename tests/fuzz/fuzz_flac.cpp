// Loads arbitrary bytes as a FLAC or Ogg FLAC stream, reads every item and
// picture, then writes a changed tag into a copy and loads that again. A load
// through a stream that must be read (as a file) gives what the load from
// memory gave.
#include "taglib/containers/Flac.h"
#include "taglib/id3ape/StreamHelpers.h"
#include "tests/taglib/containers/FileLikeStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TReadMemoryStream stream(data, static_cast<std::int64_t>(size));
    TFlacTag tag;
    const int loaded = tag.LoadFromStream(stream);
    {
        TFileLikeStream file(std::vector<std::uint8_t>(data, data + size));
        TFlacTag read;
        if (read.LoadFromStream(file) != loaded || read.Count() != tag.Count() ||
            read.CoverArtCount() != tag.CoverArtCount() || read.AudioOffset() != tag.AudioOffset())
            std::abort();
        for (int i = 0; i < tag.Count(); ++i)
            if (read.Tags[static_cast<std::size_t>(i)]->Stream.Bytes() != tag.Tags[static_cast<std::size_t>(i)]->Stream.Bytes())
                std::abort();
        for (int i = 0; i < tag.CoverArtCount(); ++i)
            if (read.MetaBlocksCoverArts[static_cast<std::size_t>(i)].Data != tag.MetaBlocksCoverArts[static_cast<std::size_t>(i)].Data)
                std::abort();
    }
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
    // An empty text adds nothing; one set on an item read deletes it.
    tag.AddTextTag(u"EMPTY", u"");
    if (tag.Count() > 1) tag.Tags[0]->SetText(u"");
    if (tag.SaveToStream(copy) == 0) {
        TFlacTag back;
        back.LoadFromStream(copy);
    }
    return 0;
}
