// Content detection on arbitrary bytes, and METADATA_BLOCK_PICTURE decoding
// both of the bytes as text and of the bytes as a picture block.
#include "taglib/core/Detection.h"
#include "taglib/core/Pictures.h"
#include "taglib/id3ape/StreamHelpers.h"

#include "platform/rtl/Base64.h"
#include "platform/rtl/Text.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TReadMemoryStream stream(data, static_cast<std::int64_t>(size));
    const int kind = DetectAudioFormat(stream);
    if (kind < dafUnknown || kind > dafWavPack) __builtin_trap();

    const std::span<const std::uint8_t> bytes(data, size);
    TOpusVorbisCoverArtInfo info;
    {
        TMemoryStream picture;
        DecodeMetadataBlockPicture(Latin1ToString(bytes), picture, info);
    }
    {
        TMemoryStream picture;
        if (DecodeMetadataBlockPicture(U16(Base64Encode(bytes)), picture, info) &&
            picture.Size() != static_cast<std::int64_t>(info.SizeOfPictureData))
            __builtin_trap();
    }
    return 0;
}
