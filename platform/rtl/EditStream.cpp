/*
 * Presents an editable stream as an ordered list of pieces, each a run of the untouched base or of
 * new bytes in a shared buffer. Writes, resizes and copies from another edit of the same base go
 * through ReplaceRange, which splits pieces at the edges, saves the base bytes about to be dropped
 * and puts the new pieces in. Reads walk the list and move the base's own position. The predicates
 * at the end judge from the layout alone how the change can be applied.
 */
#include "platform/rtl/EditStream.h"

#include <algorithm>
#include <cstring>

TEditStream::TEditStream(TStream& base) : FBase(base), FBaseSize(base.Size()), FSize(FBaseSize) {
    if (FBaseSize > 0) FPieces.push_back(TPiece{FBaseSize, 0, nullptr, 0});
}

// Starts with no pieces even if the base has bytes; Rebuild uses it to collect new content that
// may still refer to that base.
TEditStream::TEditStream(TStream& base, TEmpty) : FBase(base), FBaseSize(0), FSize(0) {}

// Cuts a piece in two without copying bytes. With one base piece of 10 bytes, pos 4 gives lengths
// 4 and 6 at base offsets 0 and 4, and returns 1. A pos already on a boundary changes nothing.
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
            // Must come before the insert, which can move the elements and leave the reference
            // dangling.
            piece.Length = head;
            FPieces.insert(FPieces.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
            return i + 1;
        }
        start += piece.Length;
    }
    return FPieces.size();
}

void TEditStream::KeepOriginal(const TPiece& dropped) {
    if (dropped.BaseOffset < 0 || !FOriginalsKept) return;
    // Subtracting keeps the test from overflowing. Past the limit the whole list goes, since a
    // partial one could not vouch for all replaced bytes, and the flag is not set back to true.
    if (dropped.Length > OriginalsLimit - FOriginalsSize) {
        FOriginalsKept = false;
        FOriginals.clear();
        return;
    }
    TOriginal original{dropped.BaseOffset, std::vector<std::uint8_t>(static_cast<std::size_t>(dropped.Length))};
    FBase.SetPosition(dropped.BaseOffset);
    FBase.ReadBuffer(original.Bytes.data(), dropped.Length);
    FOriginalsSize += dropped.Length;
    FOriginals.push_back(std::move(original));
}

void TEditStream::ReplaceRange(std::int64_t pos, std::int64_t length, std::vector<TPiece> with) {
    if (pos < 0 || length < 0 || pos > FSize) throw EStreamError("Edit outside the stream");
    length = std::min(length, FSize - pos);
    // An empty piece would hold no byte, yet it would give SplitAt two pieces with the same start
    // and make Modified report a change.
    std::erase_if(with, [](const TPiece& p) { return p.Length == 0; });
    if (pos == FSize && length == 0) {
        // Appending, as a new version of a file is built: no walk.
        for (TPiece& p : with) {
            FSize += p.Length;
            TPiece* last = FPieces.empty() ? nullptr : &FPieces.back();
            // New bytes behind new bytes of a buffer that nothing else
            // looks at grow that buffer.
            if (last && last->BaseOffset < 0 && p.BaseOffset < 0 && last->Data.use_count() == 1 &&
                last->DataOffset + last->Length == static_cast<std::int64_t>(last->Data->size())) {
                last->Data->insert(last->Data->end(), p.Data->begin() + p.DataOffset,
                                   p.Data->begin() + p.DataOffset + p.Length);
                last->Length += p.Length;
            } else {
                FPieces.push_back(std::move(p));
            }
        }
        return;
    }
    const std::size_t first = SplitAt(pos);
    // This second split lies at or behind pos, so it leaves the index in first valid. With length
    // 0 both indexes are equal and the edit is a pure insertion.
    const std::size_t last = SplitAt(pos + length);
    // Before anything changes: a failed read leaves the content as it was.
    for (std::size_t i = first; i < last; ++i) KeepOriginal(FPieces[i]);
    FPieces.erase(FPieces.begin() + static_cast<std::ptrdiff_t>(first),
                  FPieces.begin() + static_cast<std::ptrdiff_t>(last));
    std::int64_t added = 0;
    for (const TPiece& p : with) added += p.Length;
    // Replacing 2 bytes at 3 of a 10-byte base by 5 new ones leaves 3 base bytes, the 5 new ones
    // and 5 base bytes from offset 5, 13 in all.
    FPieces.insert(FPieces.begin() + static_cast<std::ptrdiff_t>(first), with.begin(), with.end());
    FSize += added - length;
}

namespace {
TEditStream::TPiece NewBytes(std::vector<std::uint8_t> bytes) {
    const auto length = static_cast<std::int64_t>(bytes.size());
    return TEditStream::TPiece{length, -1, std::make_shared<std::vector<std::uint8_t>>(std::move(bytes)), 0};
}
}  // namespace

// A read may cross several pieces; it returns fewer bytes than asked at the end, and 0 when the
// position lies past it.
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
    // Not negative, because the gap was filled above. At position 8 of 10, writing 5 bytes
    // replaces 2 and the size becomes 13.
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
    // A position past the end is allowed and changes no size until something is written there.
    FPosition = base + offset;
    return FPosition;
}

void TEditStream::SetSize(std::int64_t newSize) {
    if (newSize < 0) throw EStreamError("Negative stream size");
    if (newSize < FSize) ReplaceRange(newSize, FSize - newSize, {});
    else if (newSize > FSize) ReplaceRange(FSize, 0, {NewBytes(std::vector<std::uint8_t>(static_cast<std::size_t>(newSize - FSize)))});
    if (FPosition > newSize) FPosition = newSize;
}

// Parts of new bytes share the buffer of the piece they come from, so only offsets and lengths are
// adjusted.
std::vector<TEditStream::TPiece> TEditStream::Slice(std::int64_t from, std::int64_t count) const {
    std::vector<TPiece> slice;
    std::int64_t start = 0;
    for (const TPiece& piece : FPieces) {
        const std::int64_t end = start + piece.Length;
        if (count <= 0) break;
        if (from < end) {
            const std::int64_t within = from - start;
            const std::int64_t n = std::min(count, piece.Length - within);
            TPiece part = piece;
            part.Length = n;
            if (part.BaseOffset >= 0) part.BaseOffset += within;
            else part.DataOffset += within;
            slice.push_back(std::move(part));
            from += n;
            count -= n;
        }
        start = end;
    }
    return slice;
}

std::int64_t TEditStream::CopyFrom(TStream& source, std::int64_t count) {
    auto* edit = dynamic_cast<TEditStream*>(&source);
    // Pieces can be shared only if their offsets refer to the same base object. Copying from
    // itself also goes the general way, as source and target have one position between them.
    if (!edit || edit == this || &edit->FBase != &FBase) return TStream::CopyFrom(source, count);
    if (count == 0) {
        edit->FPosition = 0;
        count = edit->FSize;
    }
    const std::int64_t from = edit->FPosition;
    // Checked before anything is changed, so a source that is too short leaves this stream as it
    // was.
    if (count < 0 || from < 0 || count > edit->FSize - from) throw EReadError("Stream read error");
    if (FPosition > FSize) SetSize(FPosition);
    ReplaceRange(FPosition, std::min(count, FSize - FPosition), edit->Slice(from, count));
    FPosition += count;
    edit->FPosition = from + count;
    return count;
}

void TEditStream::Rebuild(const std::function<void(TStream& source, TStream& out)>& write) {
    // The new version grows aside while this stream stays readable as its source. If write throws,
    // the old pieces are still in place.
    TEditStream out(FBase, TEmpty{});
    write(*this, out);
    FPieces = std::move(out.FPieces);
    FSize = out.FSize;
    FPosition = 0;
    // Every byte may have moved: no place is known to keep its old bytes.
    FOriginalsKept = false;
    FOriginals.clear();
}

void TEditStream::ResizeRegion(std::int64_t offset, std::int64_t oldLength, std::int64_t newLength) {
    if (offset < 0 || oldLength < 0 || newLength < 0 || offset + oldLength > FSize)
        throw EReadError("Region lies past the end of the stream");
    // With newLength 0 the region is simply cut out, since ReplaceRange discards the empty piece.
    ReplaceRange(offset, oldLength, {NewBytes(std::vector<std::uint8_t>(static_cast<std::size_t>(newLength)))});
}

bool TEditStream::Modified() const {
    // Compares layout, not bytes: writing the same values over base bytes still counts as a
    // change.
    return !(FSize == FBaseSize && (FPieces.empty() || (FPieces.size() == 1 && FPieces[0].BaseOffset == 0)));
}

bool TEditStream::FitsInPlace() const {
    if (FSize != FBaseSize) return false;
    std::int64_t start = 0;
    for (const TPiece& piece : FPieces) {
        // New pieces may lie anywhere, but a base piece off its old offset would have to be moved.
        if (piece.BaseOffset >= 0 && piece.BaseOffset != start) return false;
        start += piece.Length;
    }
    return true;
}

bool TEditStream::IsTruncation() const {
    if (FSize >= FBaseSize) return false;
    std::int64_t start = 0;
    for (const TPiece& piece : FPieces) {
        // New bytes fail here too, as their BaseOffset is negative and start is not.
        if (piece.BaseOffset != start) return false;
        start += piece.Length;
    }
    return true;
}

void TEditStream::WriteTo(TStream& out) {
    for (const TPiece& piece : FPieces) {
        if (piece.BaseOffset >= 0) {
            FBase.SetPosition(piece.BaseOffset);
            // The length is above 0 for each piece, which matters because a TEditStream as out
            // takes a count of 0 as the whole source.
            out.CopyFrom(FBase, piece.Length);
        } else {
            out.WriteBuffer(piece.Data->data() + piece.DataOffset, piece.Length);
        }
    }
}
