// The description of a picture held in a METADATA_BLOCK_PICTURE comment of an
// Ogg Vorbis, Opus or Theora stream: the fields of a FLAC picture block
// without the picture data.
#pragma once

#include <cstdint>
#include <string>

struct TOpusVorbisCoverArtInfo {
    std::uint32_t PictureType = 0;
    std::u16string MIMEType;
    std::u16string Description;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint32_t ColorDepth = 0;
    std::uint32_t NoOfColors = 0;
    std::uint32_t SizeOfPictureData = 0;
};
