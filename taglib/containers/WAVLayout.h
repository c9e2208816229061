// The top-level chunks of a RIFF WAVE or RF64 stream as the WAV codec sees
// them. Internal to the codec.
#pragma once

#include "platform/rtl/Stream.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace wavchunks {

struct TChunk {
    std::array<std::uint8_t, 4> Id{};
    // The list type of a "LIST" chunk (zero otherwise).
    std::array<std::uint8_t, 4> ListType{};
    std::int64_t HeaderPos = 0;
    std::int64_t DataPos = 0;
    // The data length (RF64 "data": the 64-bit length from ds64).
    std::uint64_t Size = 0;
    // Header, data and pad byte as far as the stream holds them.
    std::int64_t Total = 0;
    // The data lies inside the stream (a pad byte missing at its very end
    // is allowed).
    bool Fits = true;

    bool Is(std::string_view id) const;
    bool IsList(std::string_view type) const { return Is("LIST") && std::string_view(
        reinterpret_cast<const char*>(ListType.data()), 4) == type; }
};

struct TLayout {
    // Offset of the RIFF header (behind a leading ID3v2 tag).
    std::int64_t H = 0;
    bool RF64 = false;
    bool Wave = false;
    std::uint32_t SizeField = 0;
    // The RIFF size: the size field, or for RF64 the ds64 value.
    std::uint64_t RiffSize = 0;
    bool HasDs64 = false;
    std::uint64_t Ds64DataSize = 0;
    std::uint64_t Ds64SampleCount = 0;
    // Where the chunks after the header (and ds64) start.
    std::int64_t ChunksStart = 0;
    // Where the walk stopped: the end of the RIFF data or of the stream.
    std::int64_t WalkEnd = 0;
    std::vector<TChunk> Chunks;
    // Every chunk walked fits the stream.
    bool Fits = true;

    const TChunk* Find(std::string_view id) const;
};

// Reads the header at H (RIFF or RF64, the form type, ds64) and walks the
// chunks up to the end of the RIFF data, bounded by the stream. Magic other
// than RIFF/RF64: Wave stays false and no chunk is walked.
TLayout ReadLayout(TStream& stream, std::int64_t h);

}  // namespace wavchunks
