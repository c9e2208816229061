#include "platform/rtl/Base64.h"

#include <array>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define BASE64_SSSE3 1
#endif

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

#ifdef BASE64_SSSE3
// Sixteen characters at a time while all of them are of the alphabet; stops
// at the first block holding anything else, which the byte-wise path takes.
// Needs 4 bytes of room behind the 12 it writes per block. Returns the
// characters done.
__attribute__((target("ssse3"))) std::size_t DecodeBlocks(const std::uint8_t* in, std::size_t n,
                                                           std::uint8_t* out) {
    // Invalid characters: those whose low-nibble and high-nibble classes meet.
    const __m128i lutLo = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                        0x1B, 0x1B, 0x1B, 0x1A);
    const __m128i lutHi = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                        0x10, 0x10, 0x10, 0x10);
    // What to add to a character, by its high nibble ("/" one below), to get its value.
    const __m128i lutRoll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i mask2F = _mm_set1_epi8(0x2F);
    const __m128i pairs = _mm_set1_epi32(0x01400140);
    const __m128i quads = _mm_set1_epi32(0x00011000);
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    std::size_t i = 0;
    for (; i + 24 <= n; i += 16, out += 12) {
        const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i hiNibbles = _mm_and_si128(_mm_srli_epi32(text, 4), mask2F);
        const __m128i loNibbles = _mm_and_si128(text, mask2F);
        const __m128i lo = _mm_shuffle_epi8(lutLo, loNibbles);
        const __m128i hi = _mm_shuffle_epi8(lutHi, hiNibbles);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(lo, hi), _mm_setzero_si128())) != 0xFFFF) break;
        const __m128i slash = _mm_cmpeq_epi8(text, mask2F);
        const __m128i roll = _mm_shuffle_epi8(lutRoll, _mm_add_epi8(slash, hiNibbles));
        const __m128i values = _mm_add_epi8(text, roll);
        const __m128i merged = _mm_madd_epi16(_mm_maddubs_epi16(values, pairs), quads);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(merged, order));
    }
    return i;
}

const bool kHaveSSSE3 = __builtin_cpu_supports("ssse3");
#endif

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
#ifdef BASE64_SSSE3
    if (kHaveSSSE3) {
        i = DecodeBlocks(text.data(), text.size(), out.data());
        written = i / 4 * 3;
    }
#endif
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
