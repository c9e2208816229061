#include "taglib/core/ResultCodes.h"

#include "taglib/core/Detection.h"

#include "taglib/core/TagTypes.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

constexpr int X = tagsUnknownError;

struct TMapRow {
    const char* Name;
    int (*Map)(int);
    // Codes for the codec numbers 0..14; every other number maps to X.
    std::array<int, 15> Codes;
};

// A codec's read-only refusal is 14 in every map (WMA 6, ID3v1 6, ID3v2 12,
// WAV 12, APEv2 10, Ogg 11, FLAC 10), as is WMA's "file changed" (8); FLAC's
// damaged blocks (11) are 8 and its block over 16 MiB (12) is 13.
const TMapRow kRows[] = {
    {"WMA", WMAResultToTagsResult, {0, 2, 15, 16, 17, 18, 14, 7, 14, X, X, X, X, X, X}},
    {"ID3v1", ID3v1ResultToTagsResult, {0, X, X, 5, 6, 7, 14, X, X, X, X, X, X, X, X}},
    {"ID3v2", ID3v2ResultToTagsResult, {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 14, 8, 13}},
    {"WAV", WAVResultToTagsResult, {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 14, X, X}},
    {"MP4", MP4ResultToTagsResult, {0, 1, 3, 4, 5, 6, 7, 13, 9, 10, 14, 19, 20, X, X}},
    {"APEv2", APEv2ResultToTagsResult, {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 14, X, X, X, X}},
    {"Ogg", OggResultToTagsResult, {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 14, 14, X, X, X}},
    {"Flac", FlacResultToTagsResult, {0, 1, 3, 4, 5, 6, 7, 9, 10, 14, 14, 8, 13, X, X}},
};

}  // namespace

TEST(ResultCodes, EveryMapForEveryCodecNumber) {
    for (const auto& row : kRows) {
        for (int n = 0; n <= 20; ++n) {
            const int expected = n < static_cast<int>(row.Codes.size()) ? row.Codes[static_cast<std::size_t>(n)] : X;
            EXPECT_EQ(row.Map(n), expected) << row.Name << " " << n;
        }
        for (const int n : {-1, -65535, 21, 255, 0xFFFF, 0x7FFFFFFF, static_cast<int>(0x80000000u)}) {
            EXPECT_EQ(row.Map(n), X) << row.Name << " " << n;
        }
    }
}

TEST(TagTypesByExtension, GroupsCaseAndOthers) {
    const std::uint16_t wav = TagTypeBit(ttWAV) | TagTypeBit(ttID3v2);
    const std::uint16_t ape = TagTypeBit(ttAPEv2);
    const std::uint16_t mp4 = TagTypeBit(ttMP4);
    const std::uint16_t wma = TagTypeBit(ttWMA);
    const std::uint16_t flac = TagTypeBit(ttFlac);
    const std::uint16_t ogg = TagTypeBit(ttOpusVorbis);
    const std::uint16_t id3 = TagTypeBit(ttID3v2);
    ASSERT_EQ(wav, 0x120);
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"a.wav", wav},   {"a.WAVE", wav},    {"a.rf64", wav},   {"a.Bwf", wav},
        {"a.ape", ape},   {"a.mpc", ape},     {"a.wv", ape},     {"a.ofr", ape},
        {"a.mp4", mp4},   {"a.m4a", mp4},     {"a.M4B", mp4},    {"a.alac", mp4},
        {"a.wma", wma},   {"a.wmv", wma},     {"a.asf", wma},
        {"a.flac", flac}, {"a.fla", flac},    {"a.flc", flac},   {"a.oga", flac},
        {"a.ogg", ogg},   {"a.opus", ogg},    {"a.OGV", ogg},
        {"a.mpg", id3},   {"a.mp1", id3},     {"a.mp2", id3},    {"a.mP3", id3},
        {"a.mpa", id3},   {"a.aiff", id3},    {"a.aif", id3},    {"a.aifc", id3},
        {"a.afc", id3},   {"a.dsf", id3},     {"a.dff", id3},
        // Others, and names where only part looks like an extension.
        {"a.txt", ape},   {"noextension", ape}, {"a.", ape},     {"a.mp3.bak", ape},
        {"a.mp33", ape},  {"a.m4", ape},      {"mp3", ape},
        {"/music/album.flac/track", ape},     // the dot is in a folder name
        {"/music/album/track.mp3", id3},
        {".mp3", id3},                        // a name that is only an extension
        {"a.tar.ogg", ogg},                   // the last dot counts
        {"caf\xC3\xA9.Flac", flac},
        {"bad\xFF\xFE.wav", wav},             // a name that is not UTF-8
        {"a.\xFF", ape},
    };
    for (const auto& [name, formats] : cases) {
        EXPECT_EQ(TagTypesByExtension(std::filesystem::path(name)), formats) << name;
    }
}
