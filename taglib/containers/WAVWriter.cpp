// Writing the INFO list, bext and cart chunks, removing them, and repairing
// the RIFF sizes of a damaged file.
#include "taglib/containers/WAV.h"

#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/EditStream.h"
#include "platform/rtl/FileUtils.h"
#include "taglib/containers/WAVLayout.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <algorithm>
#include <climits>
#include <optional>

using namespace wavchunks;

namespace {

constexpr std::uint64_t kMaxRiffSize = 0xFFFFFFFF;

// Record size plus the trailing text, a terminating zero when the text lacks
// one, rounded up to even.
std::int64_t RecordChunkSize(std::size_t record, const std::vector<std::uint8_t>& text) {
    std::int64_t n = static_cast<std::int64_t>(record + text.size());
    if (!text.empty() && text.back() != 0) ++n;
    return n + (n & 1);
}

void AppendRecordChunk(TByteBuilder& out, std::string_view id, std::span<const std::uint8_t> record,
                       const std::vector<std::uint8_t>& text, std::int64_t size) {
    const std::size_t start = out.Size();
    out.Bytes(id).U32LE(static_cast<std::uint32_t>(size)).Bytes(record).Bytes(std::span<const std::uint8_t>(text));
    if (!text.empty() && text.back() != 0) out.U8(0);
    if ((out.Size() - start) & 1) out.U8(0);
}

}  // namespace

bool TWAVTag::HaveBEXT() const { return !BEXT.CodingHistoryBytes.empty() || !IsZeroFilled(BEXT.BEXTChunk); }
bool TWAVTag::HaveCART() const { return !CART.TagTextBytes.empty() || !IsZeroFilled(CART.CARTChunk); }
std::int64_t TWAVTag::CalculateBEXTSize() const { return RecordChunkSize(kBEXTRecordSize, BEXT.CodingHistoryBytes); }
std::int64_t TWAVTag::CalculateCARTSize() const { return RecordChunkSize(kCARTRecordSize, CART.TagTextBytes); }

std::vector<std::uint8_t> TWAVTag::CreateTagChunks() {
    TByteBuilder out;
    if (Count() > 0) {
        out.Bytes("LIST").U32LE(static_cast<std::uint32_t>(CalculateTotalFramesSize() + 4)).Bytes("INFO");
        for (const auto& f : Frames) {
            const std::vector<std::uint8_t>& data = f->Stream.Bytes();
            const std::array<std::uint8_t, 4> id = StringToChunkID(f->Name);
            out.Bytes(id.data(), 4).U32LE(static_cast<std::uint32_t>(data.size())).Bytes(std::span<const std::uint8_t>(data));
            if (data.size() & 1) out.U8(0);
        }
    }
    if (HaveBEXT()) {
        if (BEXT.Version() == 0) BEXT.SetVersion(1);
        AppendRecordChunk(out, "bext", BEXT.BEXTChunk, BEXT.CodingHistoryBytes, CalculateBEXTSize());
    }
    if (HaveCART()) {
        if (CART.Version().empty()) CART.SetVersion(u"0101");
        AppendRecordChunk(out, "cart", CART.CARTChunk, CART.TagTextBytes, CalculateCARTSize());
    }
    return out.Release();
}

// Puts the new tag chunks right behind the header (RF64: behind ds64) and
// drops the old INFO list, bext and cart chunks; every other byte stays. All
// checks come before the first change, and the RIFF size is written last.
int TWAVTag::WriteInto(TStream& stream, int structureFailure, bool repair) {
    RemoveEmptyFrames();
    if (stream.Size() == 0) {
        // Removing a tag from an empty file makes no WAVE file of it.
        if (Count() == 0 && !HaveBEXT() && !HaveCART()) return wavNotWave;
        TByteBuilder header;
        header.Bytes("RIFF").U32LE(4).Bytes("WAVE");
        stream.SetPosition(0);
        stream.WriteBytes(header.Data());
    } else if (repair && AutomaticallyFix) {
        stream.SetPosition(0);
        const std::int64_t h = GetLeadingID3v2TagSize(stream);
        stream.SetPosition(h);
        FixedOnSave = FixWAVEStructure(stream);
    }
    stream.SetPosition(0);
    const std::int64_t h = GetLeadingID3v2TagSize(stream);
    const TLayout layout = ReadLayout(stream, h);
    if (!layout.Wave()) return wavNotWave;
    if (!layout.Fits) return structureFailure;
    const TChunkForm& form = *layout.Form;
    // The new chunks go right behind the header (RF64: behind ds64), inside
    // the form and the stream: a ds64 chunk that reaches beyond the form's
    // stated end or the stream's would leave them where no walk finds them.
    if (form.ChunksBegin > form.DeclaredEnd || form.ChunksBegin > stream.Size()) return structureFailure;
    // An RF64 size lives in ds64 (64 bits) unless the 32-bit field holds it.
    const bool wideSize = form.SizeFieldOffset != h + 4;

    std::vector<const TWavChunk*> old;
    std::int64_t oldTotal = 0;
    for (const TWavChunk& c : layout.Chunks) {
        if (c.Is("bext") || c.Is("cart") || c.IsList("INFO")) {
            old.push_back(&c);
            oldTotal += c.Total;
        }
    }
    // Every chunk size is a 32-bit field, in RF64 files too.
    if (CalculateTotalFramesSize() + 4 > static_cast<std::int64_t>(kMaxRiffSize) ||
        CalculateBEXTSize() > static_cast<std::int64_t>(kMaxRiffSize) ||
        CalculateCARTSize() > static_cast<std::int64_t>(kMaxRiffSize))
        return wavSizeOverflow;
    const std::vector<std::uint8_t> chunks = CreateTagChunks();
    const std::int64_t added = static_cast<std::int64_t>(chunks.size());
    // A size that does not even hold the form type leaves no chunk inside.
    if (form.FormSize < 4 || form.FormSize > static_cast<std::uint64_t>(INT64_MAX - added)) return structureFailure;
    const std::int64_t grown = static_cast<std::int64_t>(form.FormSize) + added - oldTotal;
    if (grown < 4) return structureFailure;
    const std::uint64_t newSize = static_cast<std::uint64_t>(grown);
    if (!wideSize && newSize > kMaxRiffSize) return wavSizeOverflow;

    const std::int64_t at = form.ChunksBegin;
    // Old chunks that already stand together right at the insertion point
    // are replaced in one step, so that a tag of the same size is rewritten
    // where it is.
    std::int64_t leading = 0;
    std::size_t inFront = 0;
    while (inFront < old.size() && old[inFront]->Chunk.Offset == at + leading) {
        leading += old[inFront]->Total;
        ++inFront;
    }
    for (std::size_t i = old.size(); i-- > inFront;)
        ResizeStreamRegion(stream, old[i]->Chunk.Offset, old[i]->Total, 0);
    ResizeStreamRegion(stream, at, leading, added);
    stream.SetPosition(at);
    stream.WriteBytes(chunks);

    TByteBuilder size;
    if (wideSize) size.U64LE(newSize);
    else size.U32LE(static_cast<std::uint32_t>(newSize));
    stream.SetPosition(form.SizeFieldOffset);
    stream.WriteBytes(size.Data());
    stream.SetPosition(0);
    return wavSuccess;
}

int TWAVTag::SaveToStream(TStream& stream) {
    try {
        return WriteInto(stream, wavNotWave, true);
    } catch (const std::exception&) {
        return wavUnexpectedError;
    }
}

int TWAVTag::SaveToFileContent(TStream& stream) {
    try {
        return WriteInto(stream, wavBadStructure, false);
    } catch (const std::exception&) {
        return wavUnexpectedError;
    }
}

int TWAVTag::SaveToFile(const std::filesystem::path& fileName) {
    try {
        if (!FileExists(fileName)) {
            TMemoryStream fresh;
            const int built = WriteInto(fresh, wavBadStructure, false);
            if (built != wavSuccess) return built;
            try {
                WriteFileAtomically(fileName, [&](TStream& out) { out.WriteBytes(fresh.Bytes()); });
            } catch (const std::exception&) {
                return wavTempFileFailed;
            }
            return wavSuccess;
        }
        TFileWriteSession session(fileName, PreserveFileDateTime);
        if (!session.MayWrite(WAVReadOnlyHook)) return wavReadOnly;
        std::unique_ptr<TFileStream> file;
        try {
            file = std::make_unique<TFileStream>(fileName, TFileMode::fmOpenRead);
        } catch (const std::exception&) {
            return wavNoExclusiveAccess;
        }
        // The change is recorded first and applied once: in place when
        // nothing moves, otherwise as a new file renamed over the old one.
        TEditStream edit(*file);
        const int written = WriteInto(edit, wavBadStructure, false);
        if (written != wavSuccess) return written;
        try {
            ApplyFileEdit(fileName, edit);
        } catch (const EFileNotWritable&) {
            return wavReadOnly;
        } catch (const std::exception&) {
            return wavTempFileFailed;
        }
        return wavSuccess;
    } catch (const std::exception&) {
        return wavUnexpectedError;
    }
}

int RemoveWAVTagFromFile(const std::filesystem::path& fileName, bool preserveFileDateTime) {
    try {
        if (!FileExists(fileName)) return wavCannotOpen;
        TWAVTag empty;
        empty.PreserveFileDateTime = preserveFileDateTime;
        return empty.SaveToFile(fileName);
    } catch (const std::exception&) {
        return wavUnexpectedError;
    }
}

TFixWAVEResult FixWAVEStructure(TStream& stream) {
    const std::int64_t h = stream.Position();
    struct TRestore {
        TStream& S;
        std::int64_t At;
        ~TRestore() {
            try {
                S.SetPosition(At);
            } catch (...) {
            }
        }
    } restore{stream, h};
    try {
        const std::optional<TChunkForm> found = ReadChunkForm(stream, h);
        if (!found || (found->Kind != TChunkFormKind::RIFF && found->Kind != TChunkFormKind::RF64))
            return fwrUnsupported;
        const TChunkForm& form = *found;
        const bool rf64 = form.Kind == TChunkFormKind::RF64;
        const std::int64_t size = stream.Size();
        // The walk runs over every chunk the stream holds (ds64 included) up
        // to the end the header states; only a chunk beyond the stream's end
        // counts as cut.
        TChunkWalker walker(stream, TChunkSizeField::LE32, h + 12, size);
        if (rf64) walker.UseDs64(form.Ds64);
        std::uint64_t t = 4;
        std::int64_t dataPos = -1;
        std::uint64_t d = 0;
        bool cut = false;
        std::uint16_t blockAlign = 0;
        std::uint64_t fill = 0;
        TChunk chunk;
        while (walker.Position() < form.DeclaredEnd && walker.Next(chunk)) {
            std::uint64_t z = chunk.Size;
            const std::uint64_t left = static_cast<std::uint64_t>(size - chunk.DataOffset);
            if (chunk.Is("data")) {
                dataPos = chunk.DataOffset;
                d = z;
                if (!chunk.Complete) {
                    // Cut to the bytes present, then filled up with zeros to
                    // whole blocks (and a pad byte when that is odd).
                    d = left;
                    fill = blockAlign ? (blockAlign - d % blockAlign) % blockAlign : 0;
                    d += fill;
                    if (d & 1) ++fill;
                    t += 8 + d + (d & 1);
                    cut = true;
                    break;
                }
            } else if (!chunk.Complete) {
                break;
            } else if (chunk.Is("fmt ")) {
                blockAlign = TWaveFmt::Read(stream, chunk).BlockAlign;
            }
            if (z & 1) {
                std::uint8_t pad = 0;
                if (z < left && ReadExactAt(stream, chunk.DataOffset + static_cast<std::int64_t>(z), &pad, 1) && pad != 0)
                    return fwrUnsupported;
                ++z;
            }
            t += z + 8;
        }
        const bool wideSize = form.SizeFieldOffset != h + 4;
        if (!cut && t == form.FormSize) return fwrFalse;
        if (!wideSize && t > kMaxRiffSize) return fwrUnsupported;
        // The zero bytes that complete the last block go in before any size
        // that counts them.
        if (cut && fill > 0) {
            std::vector<std::uint8_t> zeros(static_cast<std::size_t>(fill), 0);
            stream.SetPosition(size);
            stream.WriteBytes(zeros);
        }
        if (cut) {
            TByteBuilder b;
            if (rf64 && chunk.SizeField == 0xFFFFFFFF) {
                const TDs64& ds = form.Ds64;
                const std::uint64_t samples =
                    blockAlign ? d / blockAlign
                               : (ds.DataSize ? static_cast<std::uint64_t>(static_cast<long double>(d) / ds.DataSize *
                                                                           ds.SampleCount)
                                              : 0);
                b.U64LE(d).U64LE(samples);
                stream.SetPosition(ds.Offset + 16);
            } else {
                b.U32LE(static_cast<std::uint32_t>(std::min<std::uint64_t>(d, kMaxRiffSize)));
                stream.SetPosition(dataPos - 4);
            }
            stream.WriteBytes(b.Data());
        }
        TByteBuilder sz;
        if (wideSize) sz.U64LE(t);
        else sz.U32LE(static_cast<std::uint32_t>(t));
        stream.SetPosition(form.SizeFieldOffset);
        stream.WriteBytes(sz.Data());
        return fwrTrue;
    } catch (const std::exception&) {
        return fwrUnsupported;
    }
}
