/*
 * Turns the body of a "fmt " chunk into a TWaveFmt: Read fetches it from the stream and hands it
 * to Parse, which decodes the little-endian fields in file order.
 */
#include "taglib/common/WaveFormat.h"

#include "platform/rtl/ByteCursor.h"
#include "taglib/common/Chunks.h"

#include <algorithm>
#include <cstring>

TWaveFmt TWaveFmt::Parse(std::uint32_t sizeField, std::span<const std::uint8_t> data) {
    // Missing fields read as zero: copy what there is into a zeroed record.
    std::uint8_t raw[kRecordSize - 4] = {};
    // An empty span may carry a null pointer, which memcpy must not get even for zero bytes.
    if (!data.empty()) std::memcpy(raw, data.data(), std::min(data.size(), sizeof raw));
    TByteCursor c(raw, sizeof raw);
    TWaveFmt f;
    f.fmtSize = sizeField;
    f.FormatTag = c.U16LE();
    f.Channels = c.U16LE();
    f.SamplesPerSec = c.U32LE();
    f.AvgBytesPerSec = c.U32LE();
    f.BlockAlign = c.U16LE();
    f.BitsPerSample = c.U16LE();
    // For other tags the bytes behind BitsPerSample are ignored, even when the chunk has them.
    if (f.FormatTag == kFormatExtensible) {
        f.cbSize = c.U16LE();
        f.ValidBitsPerSample = c.U16LE();
        f.ChannelMask = c.U32LE();
        c.Read(f.SubFormat.data(), f.SubFormat.size());
    }
    return f;
}

TWaveFmt TWaveFmt::Read(TStream& stream, const TChunk& chunk) {
    std::uint8_t raw[kRecordSize - 4] = {};
    // Compared in 64 bits before narrowing, so a huge size cannot wrap: 16 stays 16, 1000 becomes
    // 40.
    const auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(chunk.Size, sizeof raw));
    stream.SetPosition(chunk.DataOffset);
    stream.ReadBuffer(raw, n);
    return Parse(static_cast<std::uint32_t>(chunk.SizeField), std::span<const std::uint8_t>(raw, static_cast<std::size_t>(n)));
}
