// Loads arbitrary bytes as the end of a file through the ID3v1 codec (with its
// Lyrics3 v2 block), then saves with and without a block and removes the tag
// on copies.
#include "taglib/id3ape/ID3v1.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TReadMemoryStream stream(data, static_cast<std::int64_t>(size));
    TID3v1Tag tag;
    tag.LoadFromStream(stream);
    (void)tag.GetLyrics().size();
    const std::vector<std::uint8_t> bytes(data, data + size);
    TMemoryStream withLyrics(bytes);
    tag.SetLyrics(u"fuzz");
    tag.SaveToStream(withLyrics, true);
    TID3v1Tag back;
    back.LoadFromStream(withLyrics);
    TMemoryStream plain(bytes);
    tag.SaveToStream(plain, false);
    TMemoryStream removed(bytes);
    RemoveID3v1FromStream(removed);
    return 0;
}
