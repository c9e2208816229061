/*
 * Recognises the head of a chunked container and steps through its chunks, checking stored sizes
 * against the bytes that are left. ReadChunkForm works out where the chunks begin and where the
 * form claims to end, and for RF64 loads the 64-bit sizes as well. Walk turns that result into a
 * walker, whose Next reads one header per call. The walker keeps its own position and seeks before
 * each read, so a caller may move the stream between calls.
 */
#include "taglib/common/Chunks.h"

#include "platform/rtl/ByteCursor.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::uint32_t kSizeFromDs64 = 0xFFFFFFFF;
// A ds64 table longer than this is not believed (real files hold a handful).
constexpr std::uint32_t kMaxDs64TableEntries = 4096;

// Reads exactly n bytes at pos, or nothing (false) when the stream is shorter.
bool ReadAt(TStream& stream, std::int64_t pos, std::uint8_t* out, std::int64_t n) {
    // Subtracting pos from the size, instead of adding n to pos, keeps the test from overflowing
    // when pos is very large.
    if (pos < 0 || n > stream.Size() - pos) return false;
    stream.SetPosition(pos);
    return stream.Read(out, n) == n;
}

}  // namespace

std::int64_t ChunkHeaderSize(TChunkSizeField sizes) { return sizes == TChunkSizeField::BE64 ? 12 : 8; }

std::optional<std::uint64_t> TDs64::SizeOf(std::string_view id) const {
    if (!Present()) return std::nullopt;
    // The data chunk has its own field in ds64, so a table entry with that name is not consulted.
    if (id == "data") return DataSize;
    // With duplicate identifiers the first entry wins.
    for (const auto& [tableId, size] : Table)
        if (tableId == id) return size;
    return std::nullopt;
}

// --- walker -----------------------------------------------------------------

TChunkWalker::TChunkWalker(TStream& stream, TChunkSizeField sizes, std::int64_t begin, std::int64_t end)
    : FStream(stream), FSizes(sizes), FPosition(std::max<std::int64_t>(begin, 0)),
      FEnd(std::min<std::int64_t>(end, stream.Size())) {}

bool TChunkWalker::Next(TChunk& chunk) {
    const std::int64_t headerSize = ChunkHeaderSize(FSizes);
    // A tail too short for a header, such as 5 stray bytes, ends the walk without marking it
    // broken. The position can also stand one past the end, after an odd last chunk that lacks its
    // pad byte.
    if (FBroken || FPosition >= FEnd || FEnd - FPosition < headerSize) return false;
    std::uint8_t header[12];
    if (!ReadAt(FStream, FPosition, header, headerSize)) {
        FBroken = true;
        return false;
    }
    TByteCursor cursor(header, static_cast<std::size_t>(headerSize));
    chunk.Id = cursor.TakeString(4);
    chunk.Offset = FPosition;
    chunk.DataOffset = FPosition + headerSize;
    switch (FSizes) {
        case TChunkSizeField::LE32: chunk.SizeField = cursor.U32LE(); break;
        case TChunkSizeField::BE32: chunk.SizeField = cursor.U32BE(); break;
        case TChunkSizeField::BE64: chunk.SizeField = cursor.U64BE(); break;
    }
    // SizeField keeps the stored value while Size may be replaced from ds64. Without an entry
    // there, Size stays 0xFFFFFFFF and is checked against the bytes left like any other size.
    chunk.Size = chunk.SizeField;
    if (FSizes == TChunkSizeField::LE32 && chunk.SizeField == kSizeFromDs64 && FDs64)
        if (const auto wide = FDs64->SizeOf(chunk.Id)) chunk.Size = *wide;
    // Unsigned comparison: a 64-bit size beyond the bytes left never wraps.
    const auto left = static_cast<std::uint64_t>(FEnd - chunk.DataOffset);
    // With 8-byte headers, a chunk at 100 in a walk ending at 120 has its data at 108 and 12 bytes
    // left: a size of 12 is complete, 13 is not.
    chunk.Complete = chunk.Size <= left;
    if (!chunk.Complete) {
        FBroken = true;
        FPosition = FEnd;
    } else {
        // The pad byte may be missing behind the last chunk; the walk then
        // stands at the end.
        FPosition = chunk.End();
    }
    // This serves the caller, who can read the data at once; the next call seeks to FPosition by
    // itself.
    FStream.SetPosition(chunk.DataOffset);
    return true;
}

bool TChunkWalker::Find(std::string_view id, TChunk& chunk) {
    // The search goes forward from the current position, and each header passed overwrites chunk,
    // so after false it may hold a chunk that did not match.
    while (Next(chunk))
        if (chunk.Is(id)) return true;
    return false;
}

// --- forms ------------------------------------------------------------------

TChunkWalker TChunkForm::Walk(TStream& stream) const {
    TChunkWalker walker(stream, Sizes, ChunksBegin, DeclaredEnd);
    // The walker stores the address of this form's Ds64, so the form must outlive the walker.
    if (Kind == TChunkFormKind::RF64) walker.UseDs64(Ds64);
    return walker;
}

std::optional<TChunkForm> ReadChunkForm(TStream& stream, std::int64_t start) {
    // Sixteen bytes hold the longest head, that of FRM8: 4 of magic, 8 of size and 4 of form type.
    // The others need 12.
    std::uint8_t head[16];
    if (!ReadAt(stream, start, head, 12)) return std::nullopt;
    TByteCursor cursor(head, 12);
    const std::string magic = cursor.TakeString(4);
    TChunkForm form;
    form.Start = start;
    form.SizeFieldOffset = start + 4;
    if (magic == "RIFF" || magic == "RF64") {
        form.Kind = magic == "RIFF" ? TChunkFormKind::RIFF : TChunkFormKind::RF64;
        form.Sizes = TChunkSizeField::LE32;
        form.SizeField = cursor.U32LE();
        form.FormType = cursor.TakeString(4);
        if (form.FormType != "WAVE") return std::nullopt;
    } else if (magic == "FORM") {
        form.Kind = TChunkFormKind::AIFF;
        form.Sizes = TChunkSizeField::BE32;
        form.SizeField = cursor.U32BE();
        form.FormType = cursor.TakeString(4);
        if (form.FormType != "AIFF" && form.FormType != "AIFC") return std::nullopt;
    } else if (magic == "FRM8") {
        // The 64-bit size moves the form type to byte 12, beyond the first read, so the head is
        // read again in full.
        if (!ReadAt(stream, start, head, 16)) return std::nullopt;
        TByteCursor wide(head, 16);
        wide.Skip(4);
        form.Kind = TChunkFormKind::DSDIFF;
        form.Sizes = TChunkSizeField::BE64;
        form.SizeField = wide.U64BE();
        form.FormType = wide.TakeString(4);
        if (form.FormType != "DSD ") return std::nullopt;
    } else {
        return std::nullopt;
    }
    const std::int64_t headerSize = ChunkHeaderSize(form.Sizes);
    // The 4 bytes of form type come before the first chunk: from start 0 the chunks begin at 12,
    // or at 16 for DSDIFF.
    form.ChunksBegin = start + headerSize + 4;
    form.FormSize = form.SizeField;

    if (form.Kind == TChunkFormKind::RF64) {
        // The first chunk must be "ds64"; its fixed part is 28 bytes.
        std::uint8_t ds[36];
        if (!ReadAt(stream, form.ChunksBegin, ds, 36)) return std::nullopt;
        TByteCursor c(ds, 36);
        if (c.TakeString(4) != "ds64") return std::nullopt;
        const std::uint32_t dsSize = c.U32LE();
        // The read of 36 bytes succeeded, so at least 28 remain behind the chunk header and the
        // cast cannot wrap.
        if (dsSize < 28 || dsSize > static_cast<std::uint64_t>(stream.Size() - form.ChunksBegin - 8))
            return std::nullopt;
        form.Ds64.Offset = form.ChunksBegin;
        form.Ds64.RiffSize = c.U64LE();
        form.Ds64.DataSize = c.U64LE();
        form.Ds64.SampleCount = c.U64LE();
        const std::uint32_t entries = c.U32LE();
        // An entry takes 12 bytes, 4 of identifier and 8 of size, so two entries need a dsSize of
        // at least 52. A table failing these tests is left empty, and the form is still accepted.
        if (entries <= kMaxDs64TableEntries && 28 + 12ull * entries <= dsSize && entries > 0) {
            std::vector<std::uint8_t> table(12 * static_cast<std::size_t>(entries));
            if (ReadAt(stream, form.ChunksBegin + 8 + 28, table.data(), static_cast<std::int64_t>(table.size()))) {
                TByteCursor t(table);
                for (std::uint32_t i = 0; i < entries; ++i) {
                    std::string id = t.TakeString(4);
                    const std::uint64_t size = t.U64LE();
                    form.Ds64.Table.emplace_back(std::move(id), size);
                }
            }
        }
        // An ordinary 32-bit form size is kept even in RF64. Otherwise the size comes from the
        // first field of ds64, 8 bytes into that chunk.
        if (form.SizeField == kSizeFromDs64) {
            form.FormSize = form.Ds64.RiffSize;
            form.SizeFieldOffset = form.ChunksBegin + 8;
        }
        form.ChunksBegin += 8 + dsSize + (dsSize & 1);
    }

    // Unsigned sums cannot overflow into a small end: anything beyond the
    // largest offset means "to the stream's end".
    const std::uint64_t room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) -
                               static_cast<std::uint64_t>(start + headerSize);
    // The size counts the form type too: a RIFF at 0 with size 36 ends at 0 + 8 + 36 = 44.
    form.DeclaredEnd = form.FormSize > room ? std::numeric_limits<std::int64_t>::max()
                                            : start + headerSize + static_cast<std::int64_t>(form.FormSize);
    return form;
}

std::vector<std::uint8_t> BuildChunkHeader(TChunkSizeField sizes, std::string_view id, std::uint64_t size) {
    TByteBuilder b(12);
    // A longer identifier is cut to 4 bytes, but a shorter one is not padded, so callers must pass
    // all four.
    b.Bytes(id.substr(0, 4));
    switch (sizes) {
        // The 32-bit fields keep the low 32 bits of size, so the value passed must fit.
        case TChunkSizeField::LE32: b.U32LE(static_cast<std::uint32_t>(size)); break;
        case TChunkSizeField::BE32: b.U32BE(static_cast<std::uint32_t>(size)); break;
        case TChunkSizeField::BE64: b.U64BE(size); break;
    }
    return b.Release();
}
