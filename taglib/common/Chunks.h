// Chunked containers: RIFF WAVE, RF64, AIFF/AIFC and DSDIFF. One walker reads
// their chunk headers for every codec that looks inside them.
//
// A chunk is an identifier of 4 bytes, a size field (32-bit little-endian,
// 32-bit big-endian or 64-bit big-endian), the data, and one pad byte when the
// data size is odd. The walk stays inside its parent (the form) and inside the
// bytes the stream really holds, and every step moves forward: a chunk whose
// data runs past either end is reported once, marked incomplete, and ends the
// walk.
#pragma once

#include "platform/rtl/Stream.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How a container stores the size of a chunk.
enum class TChunkSizeField : std::int32_t {
    LE32,  // RIFF WAVE, RF64
    BE32,  // AIFF, AIFC
    BE64,  // DSDIFF
};

// Bytes in front of a chunk's data: 8, or 12 for 64-bit sizes.
std::int64_t ChunkHeaderSize(TChunkSizeField sizes);

// The 64-bit sizes of an RF64 file (its "ds64" chunk). A 32-bit size field
// of 0xFFFFFFFF stands for the size given here.
struct TDs64 {
    std::int64_t Offset = -1;        // of the "ds64" chunk header; -1 when there is none
    std::uint64_t RiffSize = 0;      // bytes after the form's size field
    std::uint64_t DataSize = 0;      // of the "data" chunk
    std::uint64_t SampleCount = 0;   // sample frames
    // Further chunks whose size field holds 0xFFFFFFFF.
    std::vector<std::pair<std::string, std::uint64_t>> Table;

    bool Present() const { return Offset >= 0; }
    // The 64-bit size of a chunk whose 32-bit field is 0xFFFFFFFF; nullopt
    // when the table does not give one.
    std::optional<std::uint64_t> SizeOf(std::string_view id) const;
};

// One chunk met by a walk. Offsets are absolute stream positions.
struct TChunk {
    std::string Id;                 // 4 bytes
    std::int64_t Offset = 0;        // first byte of the header
    std::int64_t DataOffset = 0;    // first byte of the data
    std::uint64_t SizeField = 0;    // the size as stored
    std::uint64_t Size = 0;         // data bytes (an RF64 0xFFFFFFFF field replaced)
    // The data lies wholly inside the parent and the stream. Only then are
    // DataEnd and End meaningful.
    bool Complete = false;

    bool Is(std::string_view id) const { return Id == id; }
    // First byte behind the data (before any pad byte).
    std::int64_t DataEnd() const { return DataOffset + static_cast<std::int64_t>(Size); }
    // Where the next chunk starts: behind the data and its pad byte.
    std::int64_t End() const { return DataEnd() + static_cast<std::int64_t>(Size & 1); }
};

// Reads the chunk headers of [begin, end) one after another. The end is
// clipped to the stream's size when the walker is made.
class TChunkWalker {
public:
    TChunkWalker(TStream& stream, TChunkSizeField sizes, std::int64_t begin, std::int64_t end);

    // Gives the 64-bit sizes for 32-bit fields of 0xFFFFFFFF (RF64).
    void UseDs64(const TDs64& ds64) { FDs64 = &ds64; }

    // Reads the next chunk header (the stream is left at its data). False
    // when less than a header is left before the end, or after an
    // incomplete chunk.
    bool Next(TChunk& chunk);
    // Finds the next chunk with this identifier; false when the walk ends.
    bool Find(std::string_view id, TChunk& chunk);

    // Where the walk stands: behind the last complete chunk, so also where a
    // new chunk would go (the pad byte of an odd last chunk counted even when
    // the stream lacks it).
    std::int64_t Position() const { return FPosition; }
    std::int64_t End() const { return FEnd; }
    // True when the walk ended at an incomplete chunk.
    bool Broken() const { return FBroken; }

private:
    TStream& FStream;
    TChunkSizeField FSizes;
    std::int64_t FPosition;
    std::int64_t FEnd;
    const TDs64* FDs64 = nullptr;
    bool FBroken = false;
};

// The kinds of chunked container.
enum class TChunkFormKind : std::int32_t { None, RIFF, RF64, AIFF, DSDIFF };

// The head of a chunked container: "RIFF"/"RF64" + size + "WAVE",
// "FORM" + size + "AIFF"/"AIFC", "FRM8" + 64-bit size + "DSD ".
struct TChunkForm {
    TChunkFormKind Kind = TChunkFormKind::None;
    std::int64_t Start = 0;         // stream offset of the magic
    std::string FormType;           // "WAVE", "AIFF", "AIFC", "DSD "
    TChunkSizeField Sizes = TChunkSizeField::LE32;
    std::uint64_t SizeField = 0;    // the form size as stored
    std::uint64_t FormSize = 0;     // bytes after the size field (RF64: from "ds64")
    std::int64_t SizeFieldOffset = 0;  // where the form size is stored (RF64: inside "ds64")
    std::int64_t ChunksBegin = 0;   // first chunk (behind "ds64" for RF64)
    // Where the form ends as its size states it; a walk also stops at the
    // stream's end.
    std::int64_t DeclaredEnd = 0;
    TDs64 Ds64;

    // A walker over the form's chunks, bounded by the form and the stream.
    TChunkWalker Walk(TStream& stream) const;
};

// Reads the head of a chunked container at `start`; nullopt when the bytes
// there are no such head (or an RF64 file lacks a readable "ds64"). The
// stream position is not kept.
std::optional<TChunkForm> ReadChunkForm(TStream& stream, std::int64_t start = 0);

// The header of a chunk: identifier (4 bytes) and size in the given field.
std::vector<std::uint8_t> BuildChunkHeader(TChunkSizeField sizes, std::string_view id, std::uint64_t size);
