/*
 * Serves byte ranges of a stream, from its own memory if it exposes that, otherwise from one
 * buffer that keeps the last range read into it. Both CopyTo forms check the range, then go
 * through Bytes for what is held or small and read past the buffer for the rest. Such a direct
 * read leaves the buffer's range valid but moves the stream, so each read sets the position first.
 */
#include "taglib/containers/ReadWindow.h"

#include "taglib/id3ape/StreamHelpers.h"

#include <algorithm>

std::span<const std::uint8_t> TReadWindow::Fetch(std::int64_t pos, std::uint64_t count, std::int64_t limit,
                                                 std::uint64_t ahead) {
    limit = std::min(limit, FSize);
    // The order matters: pos <= limit keeps the difference from going negative before the cast.
    // With limit 100 and pos 90, count 10 passes and 11 throws.
    if (pos < 0 || pos > limit || count > static_cast<std::uint64_t>(limit - pos)) throw EReadError("Stream read error");
    if (FMemory) return {FMemory + pos, static_cast<std::size_t>(count)};
    // Subtracting instead of adding pos and count cannot overflow. With 4608 bytes held from 1000,
    // 8 bytes at 5600 are served here, 9 are not.
    if (pos >= FPosition && count <= FLength && static_cast<std::uint64_t>(pos - FPosition) <= FLength - count)
        return {FData + (pos - FPosition), static_cast<std::size_t>(count)};
    // The look-ahead shrinks to what the limit leaves: count 16, ahead 4096 and 100 bytes left
    // give 100.
    const std::uint64_t length = count + std::min(ahead, static_cast<std::uint64_t>(limit - pos) - count);
    // The window counts as empty until the read succeeds, so an exception cannot leave the old
    // range describing overwritten bytes.
    FLength = 0;
    if (length > FCapacity) {
        // Not zero-filled: every byte of it is read before it is looked at.
        FBuffer.reset(new std::uint8_t[static_cast<std::size_t>(length)]);
        FData = FBuffer.get();
        FCapacity = length;
    }
    const std::uint64_t got = ReadAt(pos, FData, length);
    // A short look-ahead is accepted; missing requested bytes are not.
    if (got < count) throw EReadError("Stream read error");
    FPosition = pos;
    FLength = got;
    return {FData, static_cast<std::size_t>(count)};
}

std::uint64_t TReadWindow::ReadAt(std::int64_t pos, std::uint8_t* out, std::uint64_t count) {
    FStream.SetPosition(pos);
    return static_cast<std::uint64_t>(FStream.ReadFully(out, static_cast<std::int64_t>(count)));
}

void TReadWindow::CopyTo(std::vector<std::uint8_t>& out, std::int64_t pos, std::uint64_t count, std::int64_t limit,
                         std::uint64_t ahead) {
    limit = std::min(limit, FSize);
    if (pos < 0 || pos > limit || count > static_cast<std::uint64_t>(limit - pos)) throw EReadError("Stream read error");
    if (Holds(pos, count) || count <= ahead) {
        AssignBytes(out, Bytes(pos, count, limit, ahead));
        return;
    }
    // A vector cannot grow without setting its bytes; that pass is cheaper
    // than a read into a buffer of its own and a copy from there.
    out.resize(static_cast<std::size_t>(count));
    if (ReadAt(pos, out.data(), count) < count) throw EReadError("Stream read error");
}

void TReadWindow::CopyTo(TMemoryStream& out, std::int64_t pos, std::uint64_t count, std::int64_t limit,
                         std::uint64_t ahead) {
    limit = std::min(limit, FSize);
    if (pos < 0 || pos > limit || count > static_cast<std::uint64_t>(limit - pos)) throw EReadError("Stream read error");
    if (Holds(pos, count) || count <= ahead) {
        const auto bytes = Bytes(pos, count, limit, ahead);
        TReadMemoryStream memory(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        out.ReadFrom(memory, memory.Size());
        return;
    }
    FStream.SetPosition(pos);
    out.ReadFrom(FStream, static_cast<std::int64_t>(count));
}

void AppendBytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> in) {
    // 5000 bytes go in as 2048, 2048 and 904.
    constexpr std::size_t kStep = 2048;
    for (std::size_t done = 0; done < in.size(); done += kStep)
        out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(done),
                   in.begin() + static_cast<std::ptrdiff_t>(std::min(in.size(), done + kStep)));
}

void AssignBytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> in) {
    out.clear();
    // Room for everything up front, so the blocks never reallocate; `in` must not view out's own
    // bytes.
    out.reserve(in.size());
    AppendBytes(out, in);
}
