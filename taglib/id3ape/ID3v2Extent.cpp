// Where an ID3v2 tag at the start of a file really ends. Writers replace or
// cut exactly that much, so a header that claims more than its frames and
// padding (into the audio, or past the end of the file) costs no audio.
#include "platform/rtl/ByteCursor.h"
#include "taglib/id3ape/EndTags.h"
#include "taglib/id3ape/ID3v2Internal.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace {

constexpr std::int64_t kTagHeaderSize = 10;
constexpr std::int64_t kPaddingScanBlock = 64 * 1024;

// The bytes at `at` read as a frame identifier, or zero (padding): a place
// where a frame may end.
bool FrameMayEndAt(TStream& stream, std::int64_t at, std::int64_t limit) {
    if (at == limit) return true;
    if (at > limit || limit - at < 4) return false;
    TFrameID id{};
    if (!ReadExactAt(stream, at, id.data(), 4)) return false;
    return id[0] == 0 || IsValidFrameID4(id);
}

// Skips an extended header at `pos`; nullopt when its size does not fit.
std::optional<std::int64_t> SkipExtendedHeader(TStream& stream, std::int64_t pos, std::int64_t limit, int version) {
    std::array<std::uint8_t, 4> raw{};
    if (limit - pos < 4 || !ReadExactAt(stream, pos, raw.data(), 4)) return pos;
    TFrameID probe{};
    std::copy(raw.begin(), raw.end(), probe.begin());
    // The flag is set but a frame follows directly, as the loader reads it.
    if (IsValidFrameID4(probe)) return pos;
    TByteCursor cursor(raw);
    if (version == 3) {
        const std::uint32_t size = cursor.U32BE();
        if (size < 2 || size > static_cast<std::uint64_t>(limit - pos - 4)) return std::nullopt;
        return pos + 4 + size;
    }
    const std::uint32_t size = cursor.SyncSafe32();
    if (size < 6 || size > static_cast<std::uint64_t>(limit - pos)) return std::nullopt;
    return pos + size;
}

// Where the frames from `pos` end (an invalid identifier or too few bytes
// for one); nullopt when a frame claims more bytes than are left before
// `limit`, since nothing then tells where it ends.
std::optional<std::int64_t> FramesEnd(TStream& stream, std::int64_t pos, std::int64_t limit, int version,
                                      bool extendedHeader) {
    if (extendedHeader && version >= 3) {
        const auto afterHeader = SkipExtendedHeader(stream, pos, limit, version);
        if (!afterHeader) return std::nullopt;
        pos = *afterHeader;
    }
    const std::int64_t idLength = version == 2 ? 3 : 4;
    const std::int64_t headerLength = version == 2 ? 6 : 10;
    while (limit - pos >= idLength) {
        std::array<std::uint8_t, 10> header{};
        if (!ReadExactAt(stream, pos, header.data(), idLength)) return pos;
        TFrameID id{};
        std::copy_n(header.begin(), idLength, id.begin());
        if (!(version == 2 ? IsValidFrameID3(id) : IsValidFrameID4(id))) return pos;
        if (limit - pos < headerLength || !ReadExactAt(stream, pos, header.data(), headerLength)) return std::nullopt;
        TByteCursor cursor(header);
        cursor.Skip(static_cast<std::size_t>(idLength));
        const std::int64_t dataStart = pos + headerLength;
        std::uint64_t size = 0;
        if (version == 2) {
            size = cursor.U24BE();
        } else if (version == 3) {
            size = cursor.U32BE();
        } else {
            // Plain 32-bit sizes in a 2.4 tag are read as the loader reads them.
            const std::uint32_t plain = cursor.U32BEAt(4);
            size = cursor.SyncSafe32();
            if (plain != size && !FrameMayEndAt(stream, dataStart + static_cast<std::int64_t>(size), limit) &&
                FrameMayEndAt(stream, dataStart + plain, limit))
                size = plain;
        }
        if (size > static_cast<std::uint64_t>(limit - dataStart)) return std::nullopt;
        pos = dataStart + static_cast<std::int64_t>(size);
    }
    return pos;
}

// The offset in `raw` of the decoded byte `decoded` once unsynchronisation
// (FF 00 read as FF) is removed.
std::int64_t RawOffsetOfDecoded(const std::vector<std::uint8_t>& raw, std::int64_t decoded) {
    bool lastWasFF = false;
    std::int64_t count = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const bool dropped = lastWasFF && raw[i] == 0x00;
        lastWasFF = raw[i] == 0xFF;
        if (dropped) continue;
        if (count == decoded) return static_cast<std::int64_t>(i);
        ++count;
    }
    return static_cast<std::int64_t>(raw.size());
}

// The first byte in [from, to) that is not zero; nullopt when all are.
std::optional<std::int64_t> FirstNonZero(TStream& stream, std::int64_t from, std::int64_t to) {
    std::vector<std::uint8_t> block;
    for (std::int64_t pos = from; pos < to;) {
        const std::int64_t n = std::min(kPaddingScanBlock, to - pos);
        block.resize(static_cast<std::size_t>(n));
        if (!ReadExactAt(stream, pos, block.data(), n)) return pos;
        const auto hit = std::find_if(block.begin(), block.end(), [](std::uint8_t b) { return b != 0; });
        if (hit != block.end()) return pos + (hit - block.begin());
        pos += n;
    }
    return std::nullopt;
}

// What may follow a tag directly: the end of the file, an MPEG frame, or
// another tag.
bool TagMayEndAt(TStream& stream, std::int64_t at) {
    const std::int64_t size = stream.Size();
    if (at == size) return true;
    std::array<std::uint8_t, 11> next{};
    const std::int64_t n = std::min<std::int64_t>(11, size - at);
    if (!ReadExactAt(stream, at, next.data(), n)) return false;
    if (n >= 2 && next[0] == 0xFF && (next[1] & 0xE0) == 0xE0) return true;
    const std::string_view bytes(reinterpret_cast<const char*>(next.data()), static_cast<std::size_t>(n));
    for (const std::string_view marker : {"ID3", "TAG", "APETAGEX", "LYRICSBEGIN"})
        if (bytes.starts_with(marker)) return true;
    return false;
}

}  // namespace

namespace {

std::optional<std::int64_t> LeadingTagLengthIn(TStream& stream) {
    std::array<std::uint8_t, kTagHeaderSize> header{};
    if (!ReadExactAt(stream, 0, header.data(), kTagHeaderSize) || std::memcmp(header.data(), "ID3", 3) != 0) {
        // Fewer than ten bytes starting with "ID3" are a tag cut short: all of it goes.
        stream.SetPosition(0);
        std::uint8_t magic[3]{};
        return ReadZeroFilled(stream, magic, 3) == 3 && std::memcmp(magic, "ID3", 3) == 0 ? stream.Size() : 0;
    }
    TByteCursor cursor(header);
    cursor.Skip(3);
    const int version = cursor.U8();
    cursor.Skip(1);
    const std::uint8_t flags = cursor.U8();
    const std::int64_t size = stream.Size();
    std::int64_t claimed = kTagHeaderSize + cursor.SyncSafe32();
    const std::int64_t limit = std::min(claimed, size);
    std::int64_t claimedWithFooter = claimed;
    // The footer of a 2.4 tag belongs to the tag it closes.
    if (version == 4 && (flags & 0x10) && claimed + 10 <= size && BytesAtEqual(stream, claimed, "3DI"))
        claimedWithFooter += 10;

    std::optional<std::int64_t> framesEnd;
    if (version >= 2 && version <= 4) {
        const bool extendedHeader = version >= 3 && (flags & 0x40);
        if (version <= 3 && (flags & 0x80)) {
            // Unsynchronisation covers the whole body, frame headers included.
            std::vector<std::uint8_t> raw(static_cast<std::size_t>(limit - kTagHeaderSize));
            if (!ReadExactAt(stream, kTagHeaderSize, raw.data(), static_cast<std::int64_t>(raw.size())))
                return std::nullopt;
            TMemoryStream decoded(RemoveUnsynchronisationFromBytes(raw));
            if (const auto end = FramesEnd(decoded, 0, decoded.Size(), version, extendedHeader))
                framesEnd = kTagHeaderSize + RawOffsetOfDecoded(raw, *end);
        }
        // Also the reading of writers that count the stored bytes.
        if (!framesEnd) framesEnd = FramesEnd(stream, kTagHeaderSize, limit, version, extendedHeader);
    }
    if (!framesEnd) {
        // The frames do not tell where the tag ends: the header's size is
        // taken only where what follows it confirms it.
        if (claimedWithFooter <= size && TagMayEndAt(stream, claimedWithFooter)) return claimedWithFooter;
        return std::nullopt;
    }
    // Padding is zero bytes; anything else where it should be (an MPEG
    // frame, another tag) is where the tag really ends.
    const auto stop = FirstNonZero(stream, *framesEnd, limit);
    if (!stop && claimed <= size) return claimedWithFooter;
    return stop.value_or(limit);
}

}  // namespace

std::optional<std::int64_t> LeadingTagLength(TStream& stream) {
    // The walk reads every frame header: through a buffer rather than a
    // system call each, or a tag of many small frames takes seconds.
    TBufferedStream buffered(stream);
    return LeadingTagLengthIn(buffered);
}
