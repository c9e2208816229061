// Pieces of the ID3v2 codec shared between its source files.
#pragma once

#include "platform/rtl/Stream.h"
#include "taglib/id3ape/ID3v2Frames.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

// A tag or frame that cannot be encoded: over the 2^28-byte limit of the
// header, or a table of contents with more children than one byte counts.
class EID3v2Encoding : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// The payload of an "APIC" frame: encoding byte, MIME type, picture type,
// description, picture bytes.
std::vector<std::uint8_t> BuildAPICPayload(std::u16string_view description, std::span<const std::uint8_t> picture,
                                           std::u16string_view mimeType, std::uint8_t coverType,
                                           TID3v2TextEncoding encoding);

// Host files (ID3v2Hosts.cpp): removal of a tag held in a WAVE, RF64, AIFF,
// DSF or DSDIFF host. Result 2 when the file or stream is no such host or
// holds no tag.
int RemoveID3v2FromHostFile(const std::filesystem::path& fileName);
int RemoveID3v2FromHostStream(TStream& stream);
