// Accessors of the codec's own frames: bit rate ("SEBR"), count ("SEFC"),
// sample cache ("SESC") and album colours, with the 80-bit float converter.
#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/Text.h"
#include "taglib/id3ape/ID3v2.h"
#include "taglib/id3ape/ID3v2Frames.h"
#include "taglib/id3ape/ID3v2Internal.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

using namespace id3v2payload;

// --- 80-bit extended precision -------------------------------------------------------

namespace {

// The exponent field stores the power of two plus this bias, so 2^0 is stored as 16383.
constexpr int kExtendedBias = 16383;
// All 15 exponent bits set: the mark of infinity and NaN, and also the mask that separates the
// exponent from the sign.
constexpr std::uint16_t kExtendedMaxExponent = 0x7FFF;
// Unlike the shorter IEEE formats, this one stores the leading 1 of the significand, in bit 63.
constexpr std::uint64_t kIntegerBit = 0x8000000000000000ull;
// The integer bit and the bit below it, which makes the NaN a quiet one.
constexpr std::uint64_t kQuietNaN = 0xC000000000000000ull;

}  // namespace

// Zero passes through all branches with exponent and significand 0, so only its sign is stored.
// All NaNs are written with the same significand.
std::array<std::uint8_t, 10> ExtendedToBytes80(long double value) {
    std::uint16_t signExponent = std::signbit(value) ? 0x8000 : 0;
    std::uint64_t significand = 0;
    if (std::isnan(value)) {
        signExponent |= kExtendedMaxExponent;
        significand = kQuietNaN;
    } else if (std::isinf(value)) {
        signExponent |= kExtendedMaxExponent;
        significand = kIntegerBit;
    } else if (value != 0) {
        int exponent = 0;
        // value = m * 2^exponent with m in [0.5, 1): the significand is m * 2^64,
        // taken in two 32-bit halves so that no conversion leaves its range.
        const long double m = std::frexp(std::fabs(value), &exponent);
        // For the value 1, frexp gives m = 0.5 and exponent 1, so high is 2^31, low is 0 and the
        // significand is 0x8000000000000000. The exponent field becomes 1 - 1 + 16383 = 0x3FFF,
        // and the bytes are seven times 00, then 80 FF 3F.
        const long double high = std::floor(std::ldexp(m, 32));
        const long double low = std::floor(std::ldexp(std::ldexp(m, 32) - high, 32));
        significand = std::uint64_t(static_cast<std::uint32_t>(high)) << 32 | static_cast<std::uint32_t>(low);
        int biased = exponent - 1 + kExtendedBias;
        if (biased <= 0) {
            // Below the normal range: a denormal with the exponent field 0.
            const int shift = 1 - biased;
            // A field of 0 has the same power of two as a field of 1, so biased = 0 already needs
            // a shift by one. Shifting a 64-bit value by 64 or more is undefined in C++, hence the
            // separate case.
            significand = shift >= 64 ? 0 : significand >> shift;
            biased = 0;
        } else if (biased >= kExtendedMaxExponent) {
            // Beyond the format (only from a wider long double): infinity.
            biased = kExtendedMaxExponent;
            significand = kIntegerBit;
        }
        signExponent |= static_cast<std::uint16_t>(biased);
    }
    // Stored little-endian: the significand, then sign and exponent.
    TByteBuilder bytes(10);
    // Eight bytes and two bytes fill the ten of the result exactly.
    bytes.U64LE(significand).U16LE(signExponent);
    std::array<std::uint8_t, 10> out{};
    std::copy(bytes.Data().begin(), bytes.Data().end(), out.begin());
    return out;
}

long double Bytes80ToExtended(std::span<const std::uint8_t, 10> bytes) {
    TByteCursor fields(bytes);
    const std::uint64_t significand = fields.U64LE();
    const std::uint16_t signExponent = fields.U16LE();
    const bool negative = (signExponent & 0x8000) != 0;
    const int exponent = signExponent & kExtendedMaxExponent;
    long double value;
    if (exponent == kExtendedMaxExponent) {
        // The shift drops the integer bit, so infinity is recognised with or without it. Any other
        // bit left makes the value a NaN.
        value = (significand << 1) == 0 ? std::numeric_limits<long double>::infinity()
                                        : std::numeric_limits<long double>::quiet_NaN();
    } else if (significand == 0) {
        value = 0;
    } else {
        // Denormals use the exponent of the smallest normal number.
        const int scale = (exponent == 0 ? 1 : exponent) - kExtendedBias - 63;
        const long double whole =
            std::ldexp(static_cast<long double>(significand >> 32), 32) + static_cast<long double>(significand & 0xFFFFFFFFu);
        value = std::ldexp(whole, scale);
    }
    // Applied to zero as well, so a negative zero comes back with its sign.
    return negative ? -value : value;
}

// --- numbers as text -----------------------------------------------------------------

namespace {

// A decimal number with "." (or ",") as separator; nothing for text that is
// not one or that is not finite.
std::optional<long double> ParseDecimal(std::u16string_view text) {
    const std::u16string trimmed = Trim(text);
    std::string ascii;
    for (char16_t c : trimmed) {
        // Everything kept is ASCII, so the cast to char below loses nothing.
        if (c > 0x7F) return std::nullopt;
        // A comma is a decimal separator and not a grouping mark: "192,5" is 192.5, and "1,234" is
        // 1.234.
        ascii.push_back(c == u',' ? '.' : static_cast<char>(c));
    }
    // from_chars does not accept a leading plus sign, so it is skipped here.
    std::size_t start = !ascii.empty() && ascii[0] == '+' ? 1 : 0;
    if (start >= ascii.size()) return std::nullopt;
    long double value = 0;
    const char* first = ascii.data() + start;
    const char* last = ascii.data() + ascii.size();
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    // The whole text has to be used up, which refuses "192 kbps". from_chars also reads "inf" and
    // "nan"; the last test keeps them out.
    if (error != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The value in decimal with "." as separator, whatever the locale.
std::u16string FormatDecimal(long double value) {
    char buffer[64];
    // At most 15 significant digits: 128000 gives "128000", while 1e15 and above switch to an
    // exponent.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    if (error != std::errc()) return {};
    return std::u16string(buffer, end);
}

// The value of a bit-rate text "~value"; 0 otherwise.
long double BitRateOfText(std::u16string_view text) {
    // "~192.5" gives 192.5, but "192.5" without the mark gives 0.
    if (text.empty() || text[0] != u'~') return 0;
    return ParseDecimal(text.substr(1)).value_or(0);
}

}  // namespace

// --- bit rate --------------------------------------------------------------------------

namespace {

// The payload is an 80-bit float of this size, followed by the same bit rate as text up to the
// end.
constexpr std::size_t kSEBRValueSize = 10;

}  // namespace

long double TID3v2Frames::GetSEBR(int frameIndex) {
    const TID3v2Frame* f = Frame(frameIndex);
    if (!f || f->Payload().empty()) return 0;
    try {
        const auto payload = f->Payload();
        std::array<std::uint8_t, kSEBRValueSize> bytes{};
        // A payload shorter than ten bytes is filled up with zeros, so the copy stays within both
        // buffers.
        std::copy_n(payload.begin(), std::min(payload.size(), kSEBRValueSize), bytes.begin());
        const long double value = Bytes80ToExtended(bytes);
        // A stored 0 can mean that the bit rate is given only as text, so the text behind the
        // number gets a chance.
        if (value != 0) return value;
        return BitRateOfText(GetSEBRString(frameIndex));
    } catch (const std::exception&) {
        return 0;
    }
}

long double TID3v2Frames::GetSEBR(std::u16string_view frameID) {
    return WithExisting(frameID, 0, [&](int index) { return GetSEBR(index); });
}

// Takes the bytes behind the number, one character each, and skips zeros. A payload of ten bytes
// or fewer has no text, and the loop does not run.
std::u16string TID3v2Frames::GetSEBRString(int frameIndex) {
    const TID3v2Frame* f = Frame(frameIndex);
    if (!f) return {};
    const auto payload = f->Payload();
    std::u16string text;
    for (std::size_t i = kSEBRValueSize; i < payload.size(); ++i)
        if (payload[i] != 0) text.push_back(char16_t(payload[i]));
    return text;
}

// Writes number and text from the same value. The text has no "~", so the fallback in GetSEBR does
// not pick it up.
bool TID3v2Frames::SetSEBR(int frameIndex, long double bitRateValue) {
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        b.Bytes(ExtendedToBytes80(bitRateValue));
        b.Low8(FormatDecimal(bitRateValue), false);
        return true;
    });
}

bool TID3v2Frames::SetSEBR(std::u16string_view frameID, long double bitRateValue) {
    return ForWriting(frameID, [&](int index) { return SetSEBR(index, bitRateValue); });
}

bool TID3v2Frames::SetSEBR(int frameIndex, std::u16string_view bitRateStr) {
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        // The text is kept as given even if it holds no usable number: "VBR" is stored behind ten
        // zero bytes, and GetSEBR then returns 0 for it.
        b.Bytes(ExtendedToBytes80(BitRateOfText(bitRateStr)));
        b.Low8(bitRateStr, false);
        return true;
    });
}

bool TID3v2Frames::SetSEBR(std::u16string_view frameID, std::u16string_view bitRateStr) {
    return ForWriting(frameID, [&](int index) { return SetSEBR(index, bitRateStr); });
}

// --- count ------------------------------------------------------------------------------

std::int64_t TID3v2Frames::GetSEFC(int frameIndex) {
    const TID3v2Frame* f = Frame(frameIndex);
    // -1 means that there is no readable count, in contrast to 0 for text that is not a number.
    if (!f || f->Payload().empty()) return -1;
    try {
        const auto payload = f->Payload();
        const auto rest = payload.subspan(1);
        std::u16string text;
        // The first byte names the text encoding. Only Latin-1 (0) and UTF-16 (1) are known here.
        switch (payload[0]) {
            case 0: text = Latin1ToString(rest); break;
            case 1: text = Utf16LEBytesToString(rest); break;
            default: return -1;
        }
        // Text that is no 64-bit number (overflow included) counts as 0.
        return TryStrToInt64(text).value_or(0);
    } catch (const std::exception&) {
        return -1;
    }
}

bool TID3v2Frames::SetSEFC(int frameIndex, std::int64_t sefc) {
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        // Encoding 0, which GetSEFC reads back through its Latin-1 case.
        b.Byte(0);
        b.Low8(IntToStr(sefc), false);
        return true;
    });
}

// --- sample cache ----------------------------------------------------------------------

namespace {

constexpr std::uint32_t kSESCMarker = 0x55555555;
constexpr std::uint8_t kSESCVersion = 2;
// Counts the bytes behind the size field, which in this version are just the four of the channel
// count.
constexpr std::uint32_t kSESCHeaderSize = 4;

}  // namespace

TID3v2SampleCache TID3v2Frames::GetSampleCache(int frameIndex, bool forceDecompression, std::uint8_t& version,
                                               int& channels) {
    TID3v2Frame* f = Frame(frameIndex);
    // This early return leaves version and channels as the caller passed them.
    if (!f || f->Stream.Size() == 0) return {};
    // The values for data without a header; a header read below replaces them.
    version = 1;
    channels = 2;
    TID3v2SampleCache samples;
    try {
        // Unsynchronisation is applied last on writing, so it has to be undone before
        // decompressing. Both calls change the frame itself, not a copy.
        if (f->Unsynchronised) f->RemoveUnsynchronisation();
        if (f->Compressed || forceDecompression) f->DeCompress();
        TStream& s = f->Stream;
        s.SetPosition(0);
        std::uint8_t marker[4]{};
        const bool haveMarker = ReadZeroFilled(s, marker, 4) == 4 && marker[0] == 0x55 && marker[1] == 0x55 &&
                                marker[2] == 0x55 && marker[3] == 0x55;
        static_assert(kSESCMarker == 0x55555555);
        if (haveMarker) {
            // The version is reported even when it is not the known one. In that case channels
            // stays 2, and everything behind the size field counts as samples.
            version = s.ReadU8();
            const std::uint32_t headerSize = s.ReadU32LE();
            // The lower limit on headerSize also keeps the unsigned subtraction below from
            // wrapping around.
            if (version == kSESCVersion && headerSize >= kSESCHeaderSize) {
                channels = static_cast<std::int32_t>(s.ReadU32LE());
                // Skipping past the end leaves no samples.
                const std::int64_t skip = std::min<std::int64_t>(headerSize - kSESCHeaderSize, s.Remaining());
                s.Seek(skip, TSeekOrigin::soCurrent);
            }
        } else {
            // Without the header the whole payload is samples.
            s.SetPosition(0);
        }
        samples = ReadRest(s);
    } catch (const std::exception&) {
        samples.clear();
    }
    // Outside the try block, so the stream is rewound after a failure too.
    f->Stream.SetPosition(0);
    return samples;
}

bool TID3v2Frames::SetSampleCache(int frameIndex, const TID3v2SampleCache& sesc, int channels) {
    TID3v2Frame* f = Frame(frameIndex);
    if (!f) return false;
    try {
        TBuilder b;
        // The header takes 4 + 1 + 4 + 4 = 13 bytes, in the order in which GetSampleCache reads
        // them, with the samples behind it.
        b.U32LE(kSESCMarker);
        b.Byte(kSESCVersion);
        b.U32LE(kSESCHeaderSize);
        b.U32LE(static_cast<std::uint32_t>(channels));
        b.Bytes(sesc);
        // The plain payload has to be in place first, because Compress works on what the frame
        // holds.
        f->SetPayload(b.Data);
        // A frame that does not compress is still a valid frame, stored plain.
        f->Compress();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// --- album colours ----------------------------------------------------------------------

bool TID3v2Frames::GetAlbumColors(int frameIndex, std::uint32_t& titleColor, std::uint32_t& textColor) {
    const TID3v2Frame* f = Frame(frameIndex);
    if (!f) return false;
    const auto payload = f->Payload();
    // Two colours of four bytes each. A shorter payload is refused before either output is
    // written, so both keep the caller's values.
    if (payload.size() < 8) return false;
    TByteCursor colors(payload);
    titleColor = colors.U32LE();
    textColor = colors.U32LE();
    return true;
}

bool TID3v2Frames::GetAlbumColors(std::u16string_view frameID, std::uint32_t& titleColor, std::uint32_t& textColor) {
    return WithExisting(frameID, false, [&](int index) { return GetAlbumColors(index, titleColor, textColor); });
}

bool TID3v2Frames::SetAlbumColors(int frameIndex, std::uint32_t titleColor, std::uint32_t textColor) {
    return WriteNewPayload(frameIndex, [&](TBuilder& b) {
        // Title first, then text, both little-endian: GetAlbumColors relies on this order.
        b.U32LE(titleColor);
        b.U32LE(textColor);
        return true;
    });
}

bool TID3v2Frames::SetAlbumColors(std::u16string_view frameID, std::uint32_t titleColor, std::uint32_t textColor) {
    return ForWriting(frameID, [&](int index) { return SetAlbumColors(index, titleColor, textColor); });
}
