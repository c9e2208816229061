// A stream over bytes that keeps them to itself as a file does (readers cannot
// look at its memory and must read through it) and counts what is read. With
// a piece size it delivers at most that many bytes a call, as some streams do.
#pragma once

#include "platform/rtl/Stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

class TFileLikeStream : public TStream {
public:
    explicit TFileLikeStream(std::vector<std::uint8_t> bytes, std::int64_t piece = 0)
        : FBytes(std::move(bytes)), FPiece(piece) {}

    std::int64_t Read(void* buffer, std::int64_t count) override {
        const auto size = static_cast<std::int64_t>(FBytes.size());
        if (count <= 0 || FPosition >= size) return 0;
        std::int64_t n = std::min(count, size - FPosition);
        if (FPiece > 0) n = std::min(n, FPiece);
        std::memcpy(buffer, FBytes.data() + FPosition, static_cast<std::size_t>(n));
        FPosition += n;
        ++Reads;
        BytesRead += n;
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { throw EUnsupported("read only"); }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        const std::int64_t base = origin == TSeekOrigin::soCurrent ? FPosition
                                  : origin == TSeekOrigin::soEnd   ? static_cast<std::int64_t>(FBytes.size())
                                                                   : 0;
        FPosition = std::max<std::int64_t>(0, base + offset);
        return FPosition;
    }
    std::int64_t GetSize() override { return static_cast<std::int64_t>(FBytes.size()); }
    void SetSize(std::int64_t) override { throw EUnsupported("read only"); }

    int Reads = 0;
    std::int64_t BytesRead = 0;

private:
    std::vector<std::uint8_t> FBytes;
    std::int64_t FPiece;
    std::int64_t FPosition = 0;
};
