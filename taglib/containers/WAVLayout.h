// The top-level chunks of a RIFF WAVE or RF64 stream as the WAV codec sees
// them, read through the shared chunk walker. Internal to the codec.
#pragma once

#include "platform/rtl/Stream.h"
#include "taglib/common/Chunks.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wavchunks {

struct TWavChunk {
    TChunk Chunk;
    // The list type of a "LIST" chunk (empty otherwise).
    std::string ListType;
    // Header, data and pad byte as far as the stream holds them.
    std::int64_t Total = 0;

    bool Is(std::string_view id) const { return Chunk.Is(id); }
    bool IsList(std::string_view type) const { return Chunk.Is("LIST") && ListType == type; }
};

struct TLayout {
    // Offset of the RIFF header (behind a leading ID3v2 tag).
    std::int64_t H = 0;
    // The head; none when the stream holds no RIFF/RF64 WAVE at H.
    std::optional<TChunkForm> Form;
    std::vector<TWavChunk> Chunks;
    // Every chunk of the form lies inside the stream.
    bool Fits = true;

    bool Wave() const { return Form.has_value(); }
    bool RF64() const { return Form && Form->Kind == TChunkFormKind::RF64; }
    const TWavChunk* Find(std::string_view id) const;
};

// Reads the head at H and walks the form's chunks, bounded by the form and
// the stream.
TLayout ReadLayout(TStream& stream, std::int64_t h);

}  // namespace wavchunks
