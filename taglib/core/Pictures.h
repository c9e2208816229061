// Picture formats from MIME types and from the pictures' first bytes.
#pragma once

#include "platform/rtl/Stream.h"
#include "taglib/common/PictureFormats.h"  // MIMETypeToPictureFormat
#include "taglib/containers/OggCoverArtInfo.h"
#include "taglib/core/TagTypes.h"

#include <string>
#include <string_view>

// The picture-type number (0..20) whose name equals the text, ignoring the
// case of ASCII letters; 0 when no name does.
int PictureTypeFromText(std::u16string_view text);

// Decodes the value of a METADATA_BLOCK_PICTURE comment: Base64 text (taken
// as bytes of the ANSI code page) holding a FLAC picture block. The picture
// bytes are written into stream at its position and the stream is then set
// to 0. Returns false, with info filled as far as the block could be read,
// when the text is not Base64 or the block is short or damaged; no length
// from the block is trusted beyond the bytes that follow it.
bool DecodeMetadataBlockPicture(std::u16string_view text, TStream& stream, TOpusVorbisCoverArtInfo& info);
