// The WAVE format chunk ("fmt "), shared by the ID3v2 codec's host reader and
// the WAV codec.
#pragma once

#include "platform/rtl/Stream.h"

#include <array>
#include <cstdint>
#include <span>

struct TChunk;

// The fields of a "fmt " chunk in file order, starting with its size field.
// The extension fields (cbSize to SubFormat) are zero unless FormatTag is
// 0xFFFE (WAVE_FORMAT_EXTENSIBLE).
struct TWaveFmt {
    std::uint32_t fmtSize = 0;
    std::uint16_t FormatTag = 0;
    std::uint16_t Channels = 0;
    std::uint32_t SamplesPerSec = 0;
    std::uint32_t AvgBytesPerSec = 0;
    std::uint16_t BlockAlign = 0;
    std::uint16_t BitsPerSample = 0;
    std::uint16_t cbSize = 0;
    std::uint16_t ValidBitsPerSample = 0;
    std::uint32_t ChannelMask = 0;
    std::array<std::uint8_t, 16> SubFormat{};

    static constexpr std::uint16_t kFormatPCM = 1;
    static constexpr std::uint16_t kFormatExtensible = 0xFFFE;
    // Bytes of the record as it lies in a file (size field included).
    static constexpr std::size_t kRecordSize = 44;

    // Fills the record from a chunk's data (its size field given apart).
    // Fields the data does not reach are zero: a short chunk never borrows
    // the bytes of the next one.
    static TWaveFmt Parse(std::uint32_t sizeField, std::span<const std::uint8_t> data);
    // Reads the data of a complete "fmt " chunk met by a walk (at most the
    // 40 bytes the record holds); the stream position is not kept.
    static TWaveFmt Read(TStream& stream, const TChunk& chunk);
};
