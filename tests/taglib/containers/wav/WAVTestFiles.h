// Small WAV files built byte by byte for the tests, and the checks the tests
// share.
#pragma once

#include "platform/rtl/ByteCursor.h"
#include "taglib/containers/WAV.h"

#include <cstdint>
#include <string>
#include <vector>

namespace wavtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A chunk with its size field and pad byte; `size` overrides the stored size.
inline Bytes Chunk(const std::string& id, const Bytes& data, std::int64_t size = -1) {
    TByteBuilder b;
    b.Bytes(id).U32LE(static_cast<std::uint32_t>(size < 0 ? static_cast<std::int64_t>(data.size()) : size)).Bytes(data);
    if (data.size() & 1) b.U8(0);
    return b.Release();
}

inline Bytes FmtPCM(std::uint32_t rate = 8000, std::uint16_t channels = 1, std::uint16_t bits = 16) {
    const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
    TByteBuilder b;
    b.U16LE(1).U16LE(channels).U32LE(rate).U32LE(rate * align).U16LE(align).U16LE(bits);
    return Chunk("fmt ", b.Release());
}

inline Bytes Audio(std::size_t n) {
    Bytes a(n);
    for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return a;
}

// "RIFF", the size of what follows, "WAVE" and the chunks; `size` overrides.
inline Bytes Riff(const Bytes& chunks, std::int64_t size = -1) {
    TByteBuilder b;
    b.Bytes("RIFF").U32LE(static_cast<std::uint32_t>(size < 0 ? static_cast<std::int64_t>(chunks.size() + 4) : size))
        .Bytes("WAVE").Bytes(std::span<const std::uint8_t>(chunks));
    return b.Release();
}

inline Bytes InfoList(const std::vector<std::pair<std::string, Bytes>>& items) {
    Bytes body = Str("INFO");
    for (const auto& [id, data] : items) {
        const Bytes c = Chunk(id, data);
        body.insert(body.end(), c.begin(), c.end());
    }
    return Chunk("LIST", body);
}

// A plain PCM file: fmt, the chunks given, then data.
inline Bytes SimpleWave(const Bytes& middle = {}, std::size_t audio = 400) {
    return Riff(Cat({FmtPCM(), middle, Chunk("data", Audio(audio))}));
}

// The top-level chunk ids of a RIFF image, in order, with a check that every
// size adds up: the RIFF size covers exactly the chunks behind it.
struct TWalk {
    std::vector<std::string> Ids;
    bool SizesAgree = false;
};
inline TWalk WalkRiff(const Bytes& file, std::size_t h = 0) {
    TWalk w;
    TByteCursor c(file);
    c.Seek(h);
    const std::string magic = c.TakeString(4);
    std::uint64_t riff = c.U32LE();
    c.Skip(4);
    std::size_t end = h + 8 + static_cast<std::size_t>(riff);
    std::uint64_t ds64Data = 0;
    while (c.Position() + 8 <= std::min(end, file.size())) {
        const std::string id = c.TakeString(4);
        std::uint64_t size = c.U32LE();
        if (id == "ds64" && magic == "RF64") {
            TByteCursor d(c.Rest());
            riff = d.U64LE();
            ds64Data = d.U64LE();
            end = h + 8 + static_cast<std::size_t>(riff);
        }
        if (id == "data" && size == 0xFFFFFFFF) size = ds64Data;
        w.Ids.push_back(id);
        if (size + (size & 1) > c.Remaining()) return w;
        c.Skip(static_cast<std::size_t>(size + (size & 1)));
    }
    w.SizesAgree = c.Position() == end && end <= file.size();
    return w;
}

}  // namespace wavtest
