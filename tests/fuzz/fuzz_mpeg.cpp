// Loads arbitrary bytes as a file that may hold an ID3v2 tag and MPEG audio,
// so that the frame search and the encoder headers see every kind of input.
#include "taglib/id3ape/ID3v2.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TID3v2Tag tag;
    tag.UseTLENForPlaytime = size > 0 && (data[0] & 1);
    TMemoryStream stream(std::vector<std::uint8_t>(data, data + size));
    tag.LoadFromStream(stream, size > 1 && (data[1] & 1));
    // Whatever the bytes claim, the properties stay finite and non-negative.
    if (!std::isfinite(tag.PlayTime()) || tag.PlayTime() < 0 || tag.SampleCount() < 0 || tag.BitRate() < 0 ||
        !std::isfinite(tag.GetFramePlayTime()))
        std::abort();
    return 0;
}
