/*
 * Finds the markers near the end of a file or stream and rewrites what lies from a given offset to
 * the end. The ID3v1 and Lyrics3 searches run on a TStreamTail, which answers from memory where it
 * can and from the stream otherwise; the overloads taking a TStream pass a tail that holds
 * nothing. The offset found is what ReplaceStreamTail and ReplaceFileTail take as start, so it
 * must be used while the size is still the one searched.
 */
#include "taglib/id3ape/EndTags.h"

#include "platform/rtl/FileUtils.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

bool BytesAtEqual(TStream& stream, std::int64_t pos, std::string_view marker) {
    if (TLoadFileStream* const file = AsLoadFileStream(stream); file && !marker.empty()) {
        if (const std::uint8_t* held = file->TakeHeld(pos, static_cast<std::int64_t>(marker.size())))
            return std::memcmp(held, marker.data(), marker.size()) == 0;
    }
    std::array<std::uint8_t, 32> small;
    std::vector<std::uint8_t> large(marker.size() > small.size() ? marker.size() : 0);
    std::uint8_t* got = large.empty() ? small.data() : large.data();
    return ReadExactAt(stream, pos, got, static_cast<std::int64_t>(marker.size())) &&
           std::memcmp(got, marker.data(), marker.size()) == 0;
}

std::optional<std::int64_t> ParseDecimalDigits(std::span<const std::uint8_t> digits) {
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const std::uint8_t d : digits) {
        if (d < '0' || d > '9') return std::nullopt;
        // "000200" gives 200. The value grows unchecked, so input must stay within 18 digits to be
        // sure to fit; the Lyrics3 callers pass five or six.
        value = value * 10 + (d - '0');
    }
    return value;
}

// FStart begins at FSize, meaning nothing is held, and moves only after a full read, so a short
// read just sends later looks to the stream. A size of 1000 and a count of 160 make it 840.
TStreamTail::TStreamTail(TStream& stream, std::int64_t count) : FStream(stream), FSize(stream.Size()), FStart(FSize) {
    const std::int64_t n = std::min({count, FSize, kUsualBytes});
    if (n > 0 && ReadExactAt(stream, FSize - n, FBytes, n)) FStart = FSize - n;
}

bool TStreamTail::BytesAtEqual(std::int64_t pos, std::string_view marker) const {
    const auto n = static_cast<std::int64_t>(marker.size());
    // The length is compared with the room left after pos, so a pos beyond the end gives a
    // negative room and falls through to the stream.
    if (pos >= FStart && n <= FSize - pos)
        return std::memcmp(FBytes + (pos - FStart), marker.data(), marker.size()) == 0;
    return ::BytesAtEqual(FStream, pos, marker);
}

bool TStreamTail::Read(std::int64_t pos, std::uint8_t* out, std::int64_t count) const {
    if (pos >= FStart && count >= 0 && count <= FSize - pos) {
        std::memcpy(out, FBytes + (pos - FStart), static_cast<std::size_t>(count));
        return true;
    }
    FStream.SetPosition(pos);
    return FStream.Read(out, count) == count;
}

bool HasID3v1Tag(TStream& stream) { return HasID3v1Tag(TStreamTail(stream, 0)); }

bool HasID3v1Tag(const TStreamTail& tail) {
    return tail.Size() >= kID3v1TagSize && tail.BytesAtEqual(tail.Size() - kID3v1TagSize, "TAG");
}

std::optional<std::int64_t> FindLyrics3v2Start(TStream& stream, std::int64_t end) {
    return FindLyrics3v2Start(TStreamTail(stream, 0), end);
}

std::optional<std::int64_t> FindLyrics3v2Start(const TStreamTail& tail, std::int64_t end) {
    // The block-size value counts "LYRICSBEGIN" itself, so it is at least 11.
    constexpr std::int64_t kBeginSize = 11;
    // The smallest trailer and block need 15 + 11 = 26 bytes; this also keeps the two trailer
    // offsets below from going negative.
    if (end < kLyrics3v2TrailerSize + kBeginSize || end > tail.Size()) return std::nullopt;
    if (!tail.BytesAtEqual(end - 9, "LYRICS200")) return std::nullopt;
    std::array<std::uint8_t, 6> digits{};
    if (!tail.Read(end - kLyrics3v2TrailerSize, digits.data(), 6)) return std::nullopt;
    const auto blockSize = ParseDecimalDigits(digits);
    if (!blockSize || *blockSize < kBeginSize) return std::nullopt;
    // The six digits count neither themselves nor "LYRICS200", so those 15 bytes come off as well:
    // an end of 1000 with "000200" gives 1000 - 15 - 200 = 785.
    const std::int64_t start = end - kLyrics3v2TrailerSize - *blockSize;
    if (start < 0 || !tail.BytesAtEqual(start, "LYRICSBEGIN")) return std::nullopt;
    return start;
}

void ReplaceStreamTail(TStream& stream, std::int64_t start, std::span<const std::uint8_t> tail) {
    const std::int64_t size = stream.Size();
    if (start < 0 || start > size) throw EStreamError("Tag start outside the stream");
    const auto length = static_cast<std::int64_t>(tail.size());
    stream.SetPosition(start);
    stream.WriteBuffer(tail.data(), length);
    // size is the length before the write. In 1000 bytes, a start of 872 with an empty tail cuts
    // to 872, while a 128-byte tail fits exactly and needs no resize.
    if (start + length != size) stream.SetSize(start + length);
}

void ReplaceFileTail(const std::filesystem::path& fileName, std::int64_t start, std::span<const std::uint8_t> tail) {
    const auto length = static_cast<std::int64_t>(tail.size());
    std::int64_t size = 0;
    {
        // The probe is closed at the end of this block, before the file is opened for writing or
        // replaced.
        TFileStream probe(fileName, TFileMode::fmOpenRead);
        size = probe.Size();
    }
    if (start < 0 || start > size) throw EStreamError("Tag start outside the file");
    if (size - start == length || length == 0) {
        // Same length: only tag bytes are overwritten. Empty: one truncation.
        auto file = OpenFileForWriting(fileName);
        if (length > 0) {
            file->SetPosition(start);
            file->WriteBuffer(tail.data(), length);
        } else {
            file->SetSize(start);
        }
        file->Flush();
        file->Close();
        return;
    }
    WriteFileAtomically(fileName, [&](TStream& out) {
        TFileStream in(fileName, TFileMode::fmOpenRead);
        // CopyFrom treats a count of 0 as "everything".
        if (start > 0) {
            in.SetPosition(0);
            out.CopyFrom(in, start);
        }
        out.WriteBuffer(tail.data(), length);
    });
}

