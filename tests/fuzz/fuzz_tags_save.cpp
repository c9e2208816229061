// Loads arbitrary bytes through every codec, edits the items, saves them
// back into the same bytes and loads the result again.
#include "taglib/core/Tags.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the options; the rest is the file.
    const std::uint8_t options = data[0];
    TMemoryStream file(std::vector<std::uint8_t>(data + 1, data + size));
    if (file.Size() == 0) return 0;

    TTags tags;
    tags.ParseCoverArts = (options & 1) != 0;
    tags.ID3v2Tag.ParseCoverArts = tags.ParseCoverArts;
    tags.OnlyParseCoverArts = (options & 2) != 0;
    tags.ID3v2WriteUTF8Text = (options & 4) != 0;
    tags.LoadFromStream(file, (options & 8) != 0);
    // Deleting an item deletes its fields in every codec object.
    if ((options & 16) && tags.Count() > 0) tags.Delete(0);
    // ...also one after another, while the comment lists they come from are
    // walked and emptied (track pairs, totals, empty numbers).
    if (options & 128)
        while (tags.Count() > 0) tags.Delete(tags.Count() - 1);
    tags.SetText(u"TITLE", u"fuzz");
    tags.SetText(u"TOTALTRACKS", u"9");
    const TTagType types[] = {ttAutomatic, ttID3v2, ttAPEv2, ttID3v1};
    tags.SaveToStream(file, (options & 8) != 0, types[(options >> 5) & 3]);

    TTags again;
    again.LoadFromStream(file, true);
    for (const auto& item : again.Tags) (void)item->Value.size();
    return 0;
}
