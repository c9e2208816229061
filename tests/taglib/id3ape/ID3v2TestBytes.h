// Builders for hand-made ID3v2 tags in tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/TestSupport.h"

namespace id3test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes B(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) { return testsupport::Concat(parts); }
inline Bytes SyncSafe(std::uint32_t v) {
    return {std::uint8_t(v >> 21 & 0x7F), std::uint8_t(v >> 14 & 0x7F), std::uint8_t(v >> 7 & 0x7F), std::uint8_t(v & 0x7F)};
}
inline Bytes BE32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }

// A frame of version 2.2 (6-byte header).
inline Bytes Frame22(std::string_view id, const Bytes& data) {
    const auto n = static_cast<std::uint32_t>(data.size());
    return Cat({B(id), {std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)}, data});
}
// A frame of version 2.3: the size counts `extra` and the data.
inline Bytes Frame23(std::string_view id, const Bytes& data, std::uint16_t flags = 0, const Bytes& extra = {}) {
    return Cat({B(id), BE32(static_cast<std::uint32_t>(extra.size() + data.size())),
                {std::uint8_t(flags >> 8), std::uint8_t(flags)}, extra, data});
}
inline Bytes Frame24(std::string_view id, const Bytes& data, std::uint16_t flags = 0, const Bytes& extra = {}) {
    return Cat({B(id), SyncSafe(static_cast<std::uint32_t>(extra.size() + data.size())),
                {std::uint8_t(flags >> 8), std::uint8_t(flags)}, extra, data});
}
// A tag header plus body (and `padding` zero bytes counted in the size).
inline Bytes Tag(int major, std::uint8_t flags, const Bytes& body, std::uint32_t padding = 0) {
    Bytes out = Cat({B("ID3"), {std::uint8_t(major), 0, flags}, SyncSafe(static_cast<std::uint32_t>(body.size() + padding)), body});
    out.resize(out.size() + padding, 0);
    return out;
}
// Latin-1 text frame payload.
inline Bytes Text(std::string_view s) { return Cat({{0}, B(s)}); }

}  // namespace id3test
