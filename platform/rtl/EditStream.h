// A stream that records changes to a base stream without touching it: the
// codecs of a save write into it one after another, then the whole change is
// applied to the file once (in place when nothing moved, otherwise as one new
// file).
#pragma once

#include "platform/rtl/Stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TEditStream : public TStream {
public:
    // The base must outlive this stream and must not change meanwhile.
    explicit TEditStream(TStream& base);

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t GetSize() override { return FSize; }
    void SetSize(std::int64_t newSize) override;
    // From an edit of the same base nothing is copied: the bytes are taken
    // where they lie (in the base, or as the other edit's new bytes).
    std::int64_t CopyFrom(TStream& source, std::int64_t count) override;
    const char* ClassName() const override { return "TEditStream"; }

    // Replaces [offset, offset + oldLength) by newLength zero bytes without
    // copying what lies behind (ResizeStreamRegion comes here).
    void ResizeRegion(std::int64_t offset, std::int64_t oldLength, std::int64_t newLength);
    // Replaces the whole content by what `write` puts into `out`, reading
    // from this stream as `source`: what it copies from the source is taken
    // where it lies, so a new version of a large file costs no memory for
    // the bytes it keeps.
    void Rebuild(const std::function<void(TStream& source, TStream& out)>& write);

    // One run of the edited content: bytes of the base at BaseOffset, or new
    // bytes (BaseOffset < 0).
    struct TPiece {
        std::int64_t Length = 0;
        std::int64_t BaseOffset = -1;
        std::shared_ptr<std::vector<std::uint8_t>> Data;
        std::int64_t DataOffset = 0;
    };
    const std::vector<TPiece>& Pieces() const { return FPieces; }
    std::int64_t BaseSize() const { return FBaseSize; }
    TStream& Base() const { return FBase; }

    // True when the content differs from the base in some piece or in size.
    bool Modified() const;
    // True when every byte of the base that stays sits where it was and the
    // size is the same: the change can be written over the old bytes.
    bool FitsInPlace() const;
    // True when the change only cuts the end off the base.
    bool IsTruncation() const;
    // Writes the whole edited content to `out`.
    void WriteTo(TStream& out);

    // The base's bytes that the edit replaced or cut, as the base held them
    // when they were replaced: what an in-place write must still find in the
    // file before it writes there.
    struct TOriginal {
        std::int64_t Offset = 0;
        std::vector<std::uint8_t> Bytes;
    };
    const std::vector<TOriginal>& Originals() const { return FOriginals; }
    // False when some replaced bytes were not kept (too many of them, or the
    // content was rebuilt): the file cannot then be checked byte by byte.
    bool OriginalsKept() const { return FOriginalsKept; }

    // At most this many replaced bytes are kept as originals.
    static constexpr std::int64_t OriginalsLimit = 16 << 20;

private:
    struct TEmpty {};
    TEditStream(TStream& base, TEmpty);

    // Index of the piece that starts at pos, splitting one when needed
    // (pos == size gives the number of pieces).
    std::size_t SplitAt(std::int64_t pos);
    void ReplaceRange(std::int64_t pos, std::int64_t length, std::vector<TPiece> with);
    // Keeps the base bytes of a piece that is being dropped.
    void KeepOriginal(const TPiece& dropped);
    // The pieces of [from, from + count).
    std::vector<TPiece> Slice(std::int64_t from, std::int64_t count) const;

    TStream& FBase;
    std::int64_t FBaseSize;
    std::vector<TPiece> FPieces;
    std::int64_t FSize;
    std::int64_t FPosition = 0;
    std::vector<TOriginal> FOriginals;
    std::int64_t FOriginalsSize = 0;
    bool FOriginalsKept = true;
};
