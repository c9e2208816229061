// Enumerations and result codes shared across the tag library. Every value is
// stored in 32 bits; the numbers cross interfaces, so the enums are unscoped.
#pragma once

#include "taglib/common/PictureFormats.h"

#include <array>
#include <cstdint>
#include <string_view>

enum TTagType : std::int32_t {
    ttNone = 0,
    ttAutomatic = 1,
    ttAPEv2 = 2,
    ttFlac = 3,
    ttID3v1 = 4,
    ttID3v2 = 5,
    ttMP4 = 6,
    ttOpusVorbis = 7,
    ttWAV = 8,
    ttWMA = 9,
    ttMP4Xtra = 10,
    ttLyrics2 = 11,
    ttMKV = 12,
};

// The bit of a format in a set of formats.
constexpr std::uint32_t TagTypeBit(TTagType t) { return 1u << static_cast<unsigned>(t); }

// What an item stands for in ID3v2 terms.
enum TExtTagType : std::int32_t {
    ettUnknown = 0,
    ettTXXX = 1,
    ettWXXX = 2,
};

// Merge order: index 0 has the highest priority and is merged last.
using TTagPriority = std::array<TTagType, 9>;

// Picture-type numbers 0..20, named as the ID3v2 picture types.
constexpr std::array<std::u16string_view, 21> CoverArtTypeNames = {
    u"Other",
    u"32x32 pixels 'file icon' (PNG only)",
    u"Other file icon",
    u"Cover (front)",
    u"Cover (back)",
    u"Leaflet page",
    u"Media (e.g. label side of CD)",
    u"Lead artist/lead performer/soloist",
    u"Artist/performer",
    u"Conductor",
    u"Band/Orchestra",
    u"Composer",
    u"Lyricist/text writer",
    u"Recording Location",
    u"During recording",
    u"During performance",
    u"Movie/video screen capture",
    u"A bright coloured fish",
    u"Illustration",
    u"Band/artist logotype",
    u"Publisher/Studio logotype",
};

// The library's one set of load/save/remove results.
enum TTagsResultCode : std::int32_t {
    tagsSuccess = 0,
    tagsNoTag = 1,
    tagsFileNotFoundOrNoData = 2,
    tagsNothingToWrite = 3,
    tagsCodec3 = 4,
    // The code no codec number reaches in practice (no codec returns its
    // number 3): the new bytes were written in place, but flushing or
    // closing the file failed, so they are not known to be on the disk.
    tagsWrittenNotOnDisk = 4,
    tagsCannotOpen = 5,
    tagsException = 6,
    tagsWriteFailed = 7,
    tagsBadStructure = 8,
    tagsUnsupportedVersion = 9,
    tagsWrongKind = 10,
    tagsBASSNotLoaded = 11,
    tagsBASSNoEntryPoint = 12,
    tagsSizeOverflow = 13,
    tagsNoExclusiveAccess = 14,
    tagsWMARuntimeMissing = 15,
    tagsWMAEditorFailed = 16,
    tagsWMANoHeaderInfo = 17,
    tagsWMAAttributeCountFailed = 18,
    tagsMP4ChunkOffset32Failed = 19,
    tagsMP4ChunkOffset64Failed = 20,
    tagsUnknownError = 0xFFFF,
};
