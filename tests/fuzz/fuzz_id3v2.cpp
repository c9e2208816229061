// Loads arbitrary bytes as an ID3v2 tag held in memory, decodes its frames,
// and writes it back as 2.3 and 2.4.
#include "taglib/id3ape/ID3v2.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TID3v2Tag tag;
    tag.LoadFromMemory(data, static_cast<std::int64_t>(size));
    tag.DeCompressAllFrames();
    tag.AcceptPartialRead();
    tag.SetAllFrameDataStreams();
    tag.PaddingToWrite = 16;
    for (TID3v2SaveVersion version : {sfid3v23, sfid3v24}) {
        tag.WriteVersion = version;
        TMemoryStream out;
        tag.SaveToStream(out, false);
    }
    (void)tag.CalculateTagCRC32();
    return 0;
}
