// Treats arbitrary bytes as a host file (WAVE, RF64, AIFF, DSF, DSDIFF):
// loads its tag and properties, saves a tag into a copy, removes it again.
#include "taglib/id3ape/ID3v2.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    {
        TMemoryStream stream(bytes);
        TID3v2Tag tag;
        tag.LoadFromStream(stream, false);
    }
    TMemoryStream stream(bytes);
    TID3v2Tag tag;
    tag.SetText(u"TIT2", u"fuzz", teANSI);
    tag.PaddingToWrite = static_cast<std::uint32_t>(size & 63);
    if (tag.SaveToStream(stream, false) == id3v2Success) {
        TID3v2Tag back;
        back.LoadFromStream(stream, false);
        RemoveID3v2FromStream(stream);
    }
    return 0;
}
