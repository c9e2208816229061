// One reader and one writer for the binary fields of every tag format: a
// cursor over a span of bytes with named byte order that throws on a short
// read, and a builder that appends in the same vocabulary. Codecs parse and
// build through these instead of writing their own shifts.
#pragma once

#include "platform/rtl/Stream.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Reads fields from a span, front to back. Every read checks the bytes left
// and throws EReadError rather than run past the end.
class TByteCursor {
public:
    TByteCursor() = default;
    explicit TByteCursor(std::span<const std::uint8_t> data) : FData(data) {}
    TByteCursor(const void* data, std::size_t size)
        : FData(static_cast<const std::uint8_t*>(data), size) {}
    TByteCursor(const std::vector<std::uint8_t>& data) : FData(data.data(), data.size()) {}
    // The cursor only views its bytes: a temporary would be gone before the reads.
    TByteCursor(std::vector<std::uint8_t>&&) = delete;

    std::size_t Remaining() const { return FData.size() - FPos; }
    std::size_t Position() const { return FPos; }
    std::size_t Size() const { return FData.size(); }
    bool AtEnd() const { return FPos >= FData.size(); }
    std::span<const std::uint8_t> Data() const { return FData; }
    // The bytes not read yet, without moving.
    std::span<const std::uint8_t> Rest() const { return FData.subspan(FPos); }

    // Moves to an absolute offset inside the span (the end is allowed).
    void Seek(std::size_t pos) {
        if (pos > FData.size()) throw EReadError("seek past the end of the data");
        FPos = pos;
    }
    void Skip(std::size_t n) { Need(n); FPos += n; }
    // The next n bytes as a view; the cursor moves past them.
    std::span<const std::uint8_t> Take(std::size_t n) {
        Need(n);
        auto out = FData.subspan(FPos, n);
        FPos += n;
        return out;
    }
    // A cursor over the next n bytes, for a nested structure with its own size.
    TByteCursor Sub(std::size_t n) { return TByteCursor(Take(n)); }
    std::vector<std::uint8_t> TakeVector(std::size_t n) {
        auto s = Take(n);
        return std::vector<std::uint8_t>(s.begin(), s.end());
    }
    // The next n bytes as a string of single bytes (identifiers, Latin-1 text).
    std::string TakeString(std::size_t n) {
        auto s = Take(n);
        return std::string(reinterpret_cast<const char*>(s.data()), s.size());
    }
    void Read(void* out, std::size_t n) {
        auto s = Take(n);
        if (n) std::memcpy(out, s.data(), n);
    }
    // Does the data continue with these bytes? Does not move.
    bool StartsWith(std::string_view magic) const {
        return Remaining() >= magic.size() &&
               std::memcmp(FData.data() + FPos, magic.data(), magic.size()) == 0;
    }

    std::uint8_t U8() { Need(1); return FData[FPos++]; }
    std::uint16_t U16BE() { return static_cast<std::uint16_t>(BE(2)); }
    std::uint16_t U16LE() { return static_cast<std::uint16_t>(LE(2)); }
    std::uint32_t U24BE() { return static_cast<std::uint32_t>(BE(3)); }
    std::uint32_t U24LE() { return static_cast<std::uint32_t>(LE(3)); }
    std::uint32_t U32BE() { return static_cast<std::uint32_t>(BE(4)); }
    std::uint32_t U32LE() { return static_cast<std::uint32_t>(LE(4)); }
    std::uint64_t U64BE() { return BE(8); }
    std::uint64_t U64LE() { return LE(8); }
    std::int16_t I16BE() { return static_cast<std::int16_t>(U16BE()); }
    std::int16_t I16LE() { return static_cast<std::int16_t>(U16LE()); }
    std::int32_t I32BE() { return static_cast<std::int32_t>(U32BE()); }
    std::int32_t I32LE() { return static_cast<std::int32_t>(U32LE()); }
    std::int64_t I64BE() { return static_cast<std::int64_t>(U64BE()); }
    std::int64_t I64LE() { return static_cast<std::int64_t>(U64LE()); }
    // A big-endian unsigned number of 1 to 8 bytes (MP4 integers come in any width).
    std::uint64_t UBE(std::size_t width) {
        if (width == 0 || width > 8) throw EReadError("integer width out of range");
        return BE(width);
    }
    std::uint64_t ULE(std::size_t width) {
        if (width == 0 || width > 8) throw EReadError("integer width out of range");
        return LE(width);
    }
    // Seven bits per byte, high bit clear in each (ID3v2 sizes).
    std::uint32_t SyncSafe32() { return static_cast<std::uint32_t>(SyncSafe(4)); }
    // The same over 1 to 9 bytes; the high bit of each byte is ignored.
    std::uint64_t SyncSafe(std::size_t width) {
        if (width == 4) {
            // The usual width (every ID3v2 size): the four bytes as one number,
            // their low seven bits each put together.
            const std::uint32_t w = U32BE();
            return (w & 0x7F) | (w & 0x7F00) >> 1 | (w & 0x7F0000) >> 2 | (w & 0x7F000000) >> 3;
        }
        if (width == 0 || width > 9) throw EReadError("integer width out of range");
        std::uint64_t v = 0;
        for (auto b : Take(width)) v = (v << 7) | (b & 0x7F);
        return v;
    }
    // A number of 7 bits a byte, most significant first, the high bit set on
    // every byte but the last; at most maxBytes bytes (more is an error).
    // `used` receives the count of bytes read.
    std::uint64_t VarUInt7(std::size_t maxBytes, std::size_t* used = nullptr) {
        if (maxBytes == 0 || maxBytes > 9) throw EReadError("integer width out of range");
        std::uint64_t v = 0;
        for (std::size_t n = 1;; ++n) {
            if (n > maxBytes) throw EReadError("variable-length number too long");
            const std::uint8_t b = U8();
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) {
                if (used) *used = n;
                return v;
            }
        }
    }
    // A big-endian unsigned number of any width: the low 64 bits of it.
    std::uint64_t UBELow64(std::size_t width) {
        auto s = Take(width);
        if (s.size() > 8) s = s.last(8);
        std::uint64_t v = 0;
        for (auto b : s) v = (v << 8) | b;
        return v;
    }

    // Field readers at an absolute offset, for headers read as a whole; the
    // cursor does not move.
    std::uint16_t U16BEAt(std::size_t at) const { return static_cast<std::uint16_t>(BEAt(at, 2)); }
    std::uint16_t U16LEAt(std::size_t at) const { return static_cast<std::uint16_t>(LEAt(at, 2)); }
    std::uint32_t U24BEAt(std::size_t at) const { return static_cast<std::uint32_t>(BEAt(at, 3)); }
    std::uint32_t U32BEAt(std::size_t at) const { return static_cast<std::uint32_t>(BEAt(at, 4)); }
    std::uint32_t U32LEAt(std::size_t at) const { return static_cast<std::uint32_t>(LEAt(at, 4)); }
    std::uint64_t U64BEAt(std::size_t at) const { return BEAt(at, 8); }
    std::uint64_t U64LEAt(std::size_t at) const { return LEAt(at, 8); }

private:
    void Need(std::size_t n) const {
        if (n > Remaining()) throw EReadError("data ends before the field");
    }
    std::uint64_t BE(std::size_t n) {
        std::uint64_t v = BEAt(FPos, n);
        FPos += n;
        return v;
    }
    std::uint64_t LE(std::size_t n) {
        std::uint64_t v = LEAt(FPos, n);
        FPos += n;
        return v;
    }
    // The widths of 2, 4 and 8 bytes, which most fields have, load as one
    // number (a loop over the bytes costs several times as much).
    template <typename T>
    static T Load(const std::uint8_t* p) {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    std::uint64_t BEAt(std::size_t at, std::size_t n) const {
        if (at > FData.size() || n > FData.size() - at) throw EReadError("data ends before the field");
        const std::uint8_t* p = FData.data() + at;
        if constexpr (std::endian::native == std::endian::little) {
            switch (n) {
                case 2: return __builtin_bswap16(Load<std::uint16_t>(p));
                case 4: return __builtin_bswap32(Load<std::uint32_t>(p));
                case 8: return __builtin_bswap64(Load<std::uint64_t>(p));
                default: break;
            }
        }
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
        return v;
    }
    std::uint64_t LEAt(std::size_t at, std::size_t n) const {
        if (at > FData.size() || n > FData.size() - at) throw EReadError("data ends before the field");
        const std::uint8_t* p = FData.data() + at;
        if constexpr (std::endian::native == std::endian::little) {
            switch (n) {
                case 2: return Load<std::uint16_t>(p);
                case 4: return Load<std::uint32_t>(p);
                case 8: return Load<std::uint64_t>(p);
                default: break;
            }
        }
        std::uint64_t v = 0;
        for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
        return v;
    }

    std::span<const std::uint8_t> FData;
    std::size_t FPos = 0;
};

// Appends fields to a growing byte vector, in the same vocabulary as the
// cursor. Patch* overwrite a field written earlier (sizes known only later).
class TByteBuilder {
public:
    TByteBuilder() = default;
    explicit TByteBuilder(std::size_t reserve) { FData.reserve(reserve); }

    std::size_t Size() const { return FData.size(); }
    const std::vector<std::uint8_t>& Data() const { return FData; }
    std::vector<std::uint8_t>& Data() { return FData; }
    std::vector<std::uint8_t> Release() { return std::move(FData); }

    TByteBuilder& U8(std::uint8_t v) { FData.push_back(v); return *this; }
    TByteBuilder& U16BE(std::uint16_t v) { return BE(v, 2); }
    TByteBuilder& U16LE(std::uint16_t v) { return LE(v, 2); }
    TByteBuilder& U24BE(std::uint32_t v) { return BE(v, 3); }
    TByteBuilder& U24LE(std::uint32_t v) { return LE(v, 3); }
    TByteBuilder& U32BE(std::uint32_t v) { return BE(v, 4); }
    TByteBuilder& U32LE(std::uint32_t v) { return LE(v, 4); }
    TByteBuilder& U64BE(std::uint64_t v) { return BE(v, 8); }
    TByteBuilder& U64LE(std::uint64_t v) { return LE(v, 8); }
    TByteBuilder& UBE(std::uint64_t v, std::size_t width) { return BE(v, width); }
    TByteBuilder& ULE(std::uint64_t v, std::size_t width) { return LE(v, width); }
    // Values above 2^28 - 1 do not fit; callers check before they build.
    TByteBuilder& SyncSafe32(std::uint32_t v) { return SyncSafe(v, 4); }
    // Seven bits a byte over `width` bytes, most significant first; the bits
    // that do not fit are dropped.
    TByteBuilder& SyncSafe(std::uint64_t v, std::size_t width) {
        for (std::size_t i = width; i-- > 0;)
            FData.push_back(7 * i < 64 ? static_cast<std::uint8_t>((v >> (7 * i)) & 0x7F) : 0);
        return *this;
    }
    TByteBuilder& Bytes(const void* data, std::size_t n) {
        auto p = static_cast<const std::uint8_t*>(data);
        FData.insert(FData.end(), p, p + n);
        return *this;
    }
    TByteBuilder& Bytes(std::span<const std::uint8_t> s) { return Bytes(s.data(), s.size()); }
    TByteBuilder& Bytes(std::string_view s) { return Bytes(s.data(), s.size()); }
    TByteBuilder& Fill(std::uint8_t v, std::size_t n) { FData.insert(FData.end(), n, v); return *this; }

    void PatchU16BE(std::size_t at, std::uint16_t v) { PatchBE(at, v, 2); }
    void PatchU16LE(std::size_t at, std::uint16_t v) { PatchLE(at, v, 2); }
    void PatchU24BE(std::size_t at, std::uint32_t v) { PatchBE(at, v, 3); }
    void PatchU32BE(std::size_t at, std::uint32_t v) { PatchBE(at, v, 4); }
    void PatchU32LE(std::size_t at, std::uint32_t v) { PatchLE(at, v, 4); }
    void PatchU64BE(std::size_t at, std::uint64_t v) { PatchBE(at, v, 8); }
    void PatchU64LE(std::size_t at, std::uint64_t v) { PatchLE(at, v, 8); }

private:
    TByteBuilder& BE(std::uint64_t v, std::size_t n) {
        for (std::size_t i = n; i-- > 0;) FData.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    TByteBuilder& LE(std::uint64_t v, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) FData.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    void PatchBE(std::size_t at, std::uint64_t v, std::size_t n) {
        if (at > FData.size() || n > FData.size() - at) throw EWriteError("patch outside the built data");
        for (std::size_t i = 0; i < n; ++i) FData[at + i] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
    }
    void PatchLE(std::size_t at, std::uint64_t v, std::size_t n) {
        if (at > FData.size() || n > FData.size() - at) throw EWriteError("patch outside the built data");
        for (std::size_t i = 0; i < n; ++i) FData[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    std::vector<std::uint8_t> FData;
};
