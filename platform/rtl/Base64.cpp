#include "platform/rtl/Base64.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::int8_t kPad = -2;
constexpr std::int8_t kSkip = -1;

// Value of each byte: 0..63 for the alphabet, kPad for "=", kSkip otherwise.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = kSkip;
    for (int i = 0; i < 64; ++i) table[static_cast<std::uint8_t>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    table[static_cast<std::uint8_t>('=')] = kPad;
    return table;
}
constexpr auto kDecodeTable = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t(bytes[i]) << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

bool Base64Decode(std::span<const std::uint8_t> text, std::vector<std::uint8_t>& out) {
    out.clear();
    out.reserve(text.size() / 4 * 3 + 3);
    std::int8_t group[4];
    int filled = 0;
    // Turns a group of 2 to 4 collected values into 1 to 3 bytes; false when
    // its padding is misplaced.
    auto flush = [&]() -> bool {
        if (group[0] == kPad || group[1] == kPad) return false;
        int dataCount = 2;
        if (filled > 2 && group[2] != kPad) {
            dataCount = 3;
            if (filled > 3 && group[3] != kPad) dataCount = 4;
        } else if (filled > 3 && group[3] != kPad) {
            return false;  // "xx=x": data behind the padding
        }
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = v << 6 | (k < dataCount ? static_cast<std::uint32_t>(group[k]) : 0u);
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (dataCount >= 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (dataCount == 4) out.push_back(static_cast<std::uint8_t>(v));
        return true;
    };
    // Groups of four alphabet characters, the bulk of any text, are decoded
    // directly; from the first padding or skipped character on, one by one.
    std::size_t i = 0;
    std::size_t written = 0;
    out.resize(text.size() / 4 * 3);
    for (; i + 4 <= text.size(); i += 4) {
        const int a = kDecodeTable[text[i]], b = kDecodeTable[text[i + 1]];
        const int c = kDecodeTable[text[i + 2]], d = kDecodeTable[text[i + 3]];
        if ((a | b | c | d) < 0) break;
        const auto v = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
        out[written] = static_cast<std::uint8_t>(v >> 16);
        out[written + 1] = static_cast<std::uint8_t>(v >> 8);
        out[written + 2] = static_cast<std::uint8_t>(v);
        written += 3;
    }
    out.resize(written);
    for (const std::uint8_t c : text.subspan(i)) {
        const std::int8_t v = kDecodeTable[c];
        if (v == kSkip) continue;
        group[filled++] = v;
        if (filled == 4) {
            if (!flush()) {
                out.clear();
                return false;
            }
            filled = 0;
        }
    }
    if (filled == 1 || (filled > 1 && !flush())) {
        out.clear();
        return false;
    }
    return true;
}

bool Base64Decode(std::string_view text, std::vector<std::uint8_t>& out) {
    return Base64Decode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                        out);
}
