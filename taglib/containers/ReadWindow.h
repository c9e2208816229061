// Reading a file's metadata through one buffer: a request the buffer holds
// is served from memory, any other is read with some look-ahead, so that
// small structures that follow one another come in one request.
#pragma once

#include "platform/rtl/Stream.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class TReadWindow {
public:
    explicit TReadWindow(TStream& stream)
        : FStream(stream), FSize(stream.Size()), FMemory(stream.MemoryBytes()) {}
    // Its views point into the window itself.
    TReadWindow(const TReadWindow&) = delete;
    TReadWindow& operator=(const TReadWindow&) = delete;

    std::int64_t Size() const { return FSize; }

    // The bytes [pos, pos + count). When they must be read, up to `ahead`
    // bytes behind them come along, never past `limit` nor the end. Throws
    // EReadError when the stream holds fewer. The view lasts until the next
    // call.
    std::span<const std::uint8_t> Bytes(std::int64_t pos, std::uint64_t count, std::int64_t limit,
                                        std::uint64_t ahead) {
        // Most requests (the headers of atoms or blocks that follow one
        // another) lie in the window: served here, with the same checks.
        const std::int64_t end = limit < FSize ? limit : FSize;
        if (!FMemory && pos <= end && count <= static_cast<std::uint64_t>(end - pos) && Holds(pos, count))
            return {FData + (pos - FPosition), static_cast<std::size_t>(count)};
        return Fetch(pos, count, limit, ahead);
    }

    // Replaces out's contents with the bytes [pos, pos + count) (not past
    // `limit`): copied from the window or the stream's memory when they lie
    // there or when they are no more than `ahead` (read into the window with
    // that look-ahead), otherwise read straight into `out`: a large payload is
    // neither read twice nor copied out of a buffer of its size.
    void CopyTo(std::vector<std::uint8_t>& out, std::int64_t pos, std::uint64_t count, std::int64_t limit,
                std::uint64_t ahead);

    // The same into a memory stream, in a buffer that other memory streams
    // may share (position 0 afterwards).
    void CopyTo(TMemoryStream& out, std::int64_t pos, std::uint64_t count, std::int64_t limit, std::uint64_t ahead);

private:
    bool Holds(std::int64_t pos, std::uint64_t count) const {
        return FMemory || (pos >= FPosition && count <= FLength && static_cast<std::uint64_t>(pos - FPosition) <= FLength - count);
    }
    // Bytes() for a request the window does not hold, or a stream in memory.
    std::span<const std::uint8_t> Fetch(std::int64_t pos, std::uint64_t count, std::int64_t limit,
                                        std::uint64_t ahead);
    // Reads up to count bytes at pos; returns how many came.
    std::uint64_t ReadAt(std::int64_t pos, std::uint8_t* out, std::uint64_t count);

    TStream& FStream;
    std::int64_t FSize;
    const std::uint8_t* FMemory;  // the stream's bytes when it lies in memory
    // Reads with their look-ahead fit here; a larger one gets FBuffer. Not
    // zero-filled: every byte is read before it is looked at.
    static constexpr std::size_t kInlineSize = 4608;
    std::uint8_t FInline[kInlineSize];
    std::unique_ptr<std::uint8_t[]> FBuffer;
    std::uint8_t* FData = FInline;
    std::uint64_t FCapacity = kInlineSize;
    std::int64_t FPosition = 0;
    std::uint64_t FLength = 0;
};

// Appends a copy of the bytes, without zero-filling first. The bytes go in
// blocks of 2 KB: one large copy at an unlucky distance within a page runs
// many times slower on some processors.
void AppendBytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> in);
// Replaces the vector's contents in the same way.
void AssignBytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> in);
