#include "platform/rtl/EditStream.h"

#include <algorithm>
#include <cstring>

TEditStream::TEditStream(TStream& base) : FBase(base), FBaseSize(base.Size()), FSize(FBaseSize) {
    if (FBaseSize > 0) FPieces.push_back(TPiece{FBaseSize, 0, nullptr, 0});
}

std::int64_t TEditStream::PieceStart(std::size_t index) const {
    std::int64_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start += FPieces[i].Length;
    return start;
}

std::size_t TEditStream::SplitAt(std::int64_t pos) {
    std::int64_t start = 0;
    for (std::size_t i = 0; i < FPieces.size(); ++i) {
        TPiece& piece = FPieces[i];
        if (pos == start) return i;
        if (pos < start + piece.Length) {
            const std::int64_t head = pos - start;
            TPiece tail = piece;
            tail.Length = piece.Length - head;
            if (tail.BaseOffset >= 0) tail.BaseOffset += head;
            else tail.DataOffset += head;
            piece.Length = head;
            FPieces.insert(FPieces.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
            return i + 1;
        }
        start += piece.Length;
    }
    return FPieces.size();
}

void TEditStream::ReplaceRange(std::int64_t pos, std::int64_t length, std::vector<TPiece> with) {
    if (pos < 0 || length < 0 || pos > FSize) throw EStreamError("Edit outside the stream");
    length = std::min(length, FSize - pos);
    const std::size_t first = SplitAt(pos);
    const std::size_t last = SplitAt(pos + length);
    FPieces.erase(FPieces.begin() + static_cast<std::ptrdiff_t>(first),
                  FPieces.begin() + static_cast<std::ptrdiff_t>(last));
    std::int64_t added = 0;
    std::erase_if(with, [](const TPiece& p) { return p.Length == 0; });
    for (const TPiece& p : with) added += p.Length;
    FPieces.insert(FPieces.begin() + static_cast<std::ptrdiff_t>(first), with.begin(), with.end());
    FSize += added - length;
}

namespace {
TEditStream::TPiece NewBytes(std::vector<std::uint8_t> bytes) {
    const auto length = static_cast<std::int64_t>(bytes.size());
    return TEditStream::TPiece{length, -1, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), 0};
}
}  // namespace

std::int64_t TEditStream::Read(void* buffer, std::int64_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    std::int64_t start = 0;
    for (const TPiece& piece : FPieces) {
        if (done >= count) break;
        const std::int64_t end = start + piece.Length;
        const std::int64_t at = FPosition + done;
        if (at < end) {
            const std::int64_t within = at - start;
            const std::int64_t n = std::min(count - done, piece.Length - within);
            if (piece.BaseOffset >= 0) {
                FBase.SetPosition(piece.BaseOffset + within);
                FBase.ReadBuffer(out + done, n);
            } else {
                std::memcpy(out + done, piece.Data->data() + piece.DataOffset + within, static_cast<std::size_t>(n));
            }
            done += n;
        }
        start = end;
    }
    FPosition += done;
    return done;
}

std::int64_t TEditStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    // Writing past the end fills the gap with zeros, as a file would.
    if (FPosition > FSize) SetSize(FPosition);
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    const std::int64_t replaced = std::min(count, FSize - FPosition);
    ReplaceRange(FPosition, replaced, {NewBytes(std::vector<std::uint8_t>(in, in + count))});
    FPosition += count;
    return count;
}

std::int64_t TEditStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) base = FPosition;
    if (origin == TSeekOrigin::soEnd) base = FSize;
    if (base + offset < 0) throw EStreamError("Seek before the start of an edited stream");
    FPosition = base + offset;
    return FPosition;
}

void TEditStream::SetSize(std::int64_t newSize) {
    if (newSize < 0) throw EStreamError("Negative stream size");
    if (newSize < FSize) ReplaceRange(newSize, FSize - newSize, {});
    else if (newSize > FSize) ReplaceRange(FSize, 0, {NewBytes(std::vector<std::uint8_t>(static_cast<std::size_t>(newSize - FSize)))});
    if (FPosition > newSize) FPosition = newSize;
}

void TEditStream::ResizeRegion(std::int64_t offset, std::int64_t oldLength, std::int64_t newLength) {
    if (offset < 0 || oldLength < 0 || newLength < 0 || offset + oldLength > FSize)
        throw EReadError("Region lies past the end of the stream");
    ReplaceRange(offset, oldLength, {NewBytes(std::vector<std::uint8_t>(static_cast<std::size_t>(newLength)))});
}

bool TEditStream::Modified() const {
    return !(FSize == FBaseSize && (FPieces.empty() || (FPieces.size() == 1 && FPieces[0].BaseOffset == 0)));
}

bool TEditStream::FitsInPlace() const {
    if (FSize != FBaseSize) return false;
    std::int64_t start = 0;
    for (const TPiece& piece : FPieces) {
        if (piece.BaseOffset >= 0 && piece.BaseOffset != start) return false;
        start += piece.Length;
    }
    return true;
}

bool TEditStream::IsTruncation() const {
    if (FSize >= FBaseSize) return false;
    std::int64_t start = 0;
    for (const TPiece& piece : FPieces) {
        if (piece.BaseOffset != start) return false;
        start += piece.Length;
    }
    return true;
}

void TEditStream::WriteTo(TStream& out) {
    for (const TPiece& piece : FPieces) {
        if (piece.BaseOffset >= 0) {
            FBase.SetPosition(piece.BaseOffset);
            out.CopyFrom(FBase, piece.Length);
        } else {
            out.WriteBuffer(piece.Data->data() + piece.DataOffset, piece.Length);
        }
    }
}
