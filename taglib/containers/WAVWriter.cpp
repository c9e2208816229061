// Writing the INFO list, bext and cart chunks, removing them, and repairing
// the RIFF sizes of a damaged file.
#include "taglib/containers/WAV.h"

#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/EditStream.h"
#include "platform/rtl/FileUtils.h"
#include "taglib/containers/WAVLayout.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <algorithm>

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

// The check a write makes before it touches a stream: every chunk of the
// RIFF data lies inside the stream; RF64 also needs its ds64 sizes.
bool StructureFits(const TLayout& layout) {
    if (!layout.Fits) return false;
    if (layout.RF64) return layout.SizeField == 0xFFFFFFFF && layout.HasDs64;
    return true;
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
int TWAVTag::WriteInto(TStream& stream, int structureFailure) {
    RemoveEmptyFrames();
    if (stream.Size() == 0) {
        TByteBuilder header;
        header.Bytes("RIFF").U32LE(4).Bytes("WAVE");
        stream.SetPosition(0);
        stream.WriteBytes(header.Data());
    } else if (AutomaticallyFix) {
        stream.SetPosition(0);
        const std::int64_t h = GetLeadingID3v2TagSize(stream);
        stream.SetPosition(h);
        FixedOnSave = FixWAVEStructure(stream);
    }
    stream.SetPosition(0);
    const std::int64_t h = GetLeadingID3v2TagSize(stream);
    const TLayout layout = ReadLayout(stream, h);
    if (!layout.Wave) return wavNotWave;
    if (!StructureFits(layout)) return structureFailure;

    std::vector<const TChunk*> old;
    std::int64_t oldTotal = 0;
    bool infoSeen = false;
    for (const TChunk& c : layout.Chunks) {
        if (c.Is("bext") || c.Is("cart") || (c.IsList("INFO"))) {
            old.push_back(&c);
            oldTotal += c.Total;
            infoSeen = infoSeen || c.Is("LIST");
        }
    }
    const std::vector<std::uint8_t> chunks = CreateTagChunks();
    const std::int64_t added = static_cast<std::int64_t>(chunks.size());
    const std::int64_t grown = static_cast<std::int64_t>(layout.RiffSize) + added - oldTotal;
    if (grown < 4) return structureFailure;
    const std::uint64_t newRiff = static_cast<std::uint64_t>(grown);
    if (!layout.RF64 && newRiff > kMaxRiffSize) return wavSizeOverflow;

    const std::int64_t at = layout.ChunksStart;
    // Old chunks that already stand together right at the insertion point
    // are replaced in one step, so that a tag of the same size is rewritten
    // where it is.
    std::int64_t leading = 0;
    std::size_t inFront = 0;
    while (inFront < old.size() && old[inFront]->HeaderPos == at + leading) {
        leading += old[inFront]->Total;
        ++inFront;
    }
    for (std::size_t i = old.size(); i-- > inFront;) ResizeStreamRegion(stream, old[i]->HeaderPos, old[i]->Total, 0);
    ResizeStreamRegion(stream, at, leading, added);
    stream.SetPosition(at);
    stream.WriteBytes(chunks);

    TByteBuilder size;
    if (layout.RF64) {
        size.U64LE(newRiff);
        stream.SetPosition(h + 20);
    } else {
        size.U32LE(static_cast<std::uint32_t>(newRiff));
        stream.SetPosition(h + 4);
    }
    stream.WriteBytes(size.Data());
    stream.SetPosition(0);
    return wavSuccess;
}

int TWAVTag::SaveToStream(TStream& stream) {
    try {
        return WriteInto(stream, wavNotWave);
    } catch (const std::exception&) {
        return wavUnexpectedError;
    }
}

int TWAVTag::SaveToFile(const std::filesystem::path& fileName) {
    try {
        if (!FileExists(fileName)) {
            TMemoryStream fresh;
            const int built = WriteInto(fresh, wavBadStructure);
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
        const int written = WriteInto(edit, wavBadStructure);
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
        const std::int64_t size = stream.Size();
        std::uint8_t header[12];
        if (!ReadExactAt(stream, h, header, 12)) return fwrUnsupported;
        TByteCursor head(header, sizeof header);
        const std::string magic = head.TakeString(4);
        const std::uint32_t s = head.U32LE();
        const bool rf64 = magic == "RF64";
        if ((magic != "RIFF" && !rf64) || !head.StartsWith("WAVE")) return fwrUnsupported;

        std::uint64_t r = s, d64 = 0, n64 = 0;
        bool haveDs64 = false;
        if (rf64) {
            std::uint8_t ds[8 + 24];
            if (ReadExactAt(stream, h + 12, ds, sizeof ds)) {
                TByteCursor c(ds, sizeof ds);
                if (c.StartsWith("ds64")) {
                    c.Skip(8);
                    r = c.U64LE();
                    d64 = c.U64LE();
                    n64 = c.U64LE();
                    haveDs64 = true;
                }
            }
        }
        const std::uint64_t limit = std::min<std::uint64_t>(static_cast<std::uint64_t>(size - h), (rf64 ? r : s) + 8);

        std::uint64_t t = 4;
        std::int64_t dataPos = -1;
        std::uint64_t d = 0;
        bool cut = false;
        std::uint16_t blockAlign = 0;
        std::uint64_t pos = 12;  // relative to H; ds64 is walked as a chunk
        while (pos + 8 <= limit) {
            std::uint8_t ch[8];
            if (!ReadExactAt(stream, h + static_cast<std::int64_t>(pos), ch, 8)) break;
            TByteCursor c(ch, 8);
            const std::string id = c.TakeString(4);
            std::uint64_t z = c.U32LE();
            const std::uint64_t left = static_cast<std::uint64_t>(size - h) - (pos + 8);
            if (id == "data") {
                dataPos = h + static_cast<std::int64_t>(pos + 8);
                if (rf64 && haveDs64 && z == 0xFFFFFFFF) z = d64;
                d = z;
                if (z > left) {
                    z = d = left;
                    cut = true;
                }
            } else if (id == "fmt ") {
                std::uint8_t fmt[16] = {};
                if (z >= 16 && ReadExactAt(stream, h + static_cast<std::int64_t>(pos + 8), fmt, 16))
                    blockAlign = TByteCursor(fmt, 16).U16LEAt(12);
            }
            if (z & 1) {
                std::uint8_t pad = 0;
                if (z < left && ReadExactAt(stream, h + static_cast<std::int64_t>(pos + 8 + z), &pad, 1) && pad != 0)
                    return fwrUnsupported;
                ++z;
            }
            t += z + 8;
            pos += 8 + z;
        }
        std::uint64_t e = 0;
        if (cut && blockAlign != 0) {
            e = (blockAlign - d % blockAlign) % blockAlign;
            d += e;
            t += e;
        }
        const bool repair = cut || t != (rf64 ? r : s);
        if (!repair) return fwrFalse;
        if (!rf64 && t > kMaxRiffSize) return fwrUnsupported;
        // The zero bytes that complete the last block go in before any size
        // that counts them.
        if (cut && e > 0) {
            std::vector<std::uint8_t> zeros(static_cast<std::size_t>(e), 0);
            stream.SetPosition(dataPos + static_cast<std::int64_t>(d - e));
            stream.WriteBytes(zeros);
        }
        TByteBuilder b;
        if (rf64) {
            if (!haveDs64) return fwrUnsupported;
            b.U64LE(t);
            stream.SetPosition(h + 20);
            stream.WriteBytes(b.Data());
            if (cut) {
                TByteBuilder dn;
                const std::uint64_t samples =
                    blockAlign ? d / blockAlign
                               : (d64 ? static_cast<std::uint64_t>(static_cast<long double>(d) / d64 * n64) : 0);
                dn.U64LE(d).U64LE(samples);
                stream.SetPosition(h + 28);
                stream.WriteBytes(dn.Data());
            }
        } else {
            if (cut) {
                b.U32LE(static_cast<std::uint32_t>(std::min<std::uint64_t>(d, kMaxRiffSize)));
                stream.SetPosition(dataPos - 4);
                stream.WriteBytes(b.Data());
            }
            TByteBuilder sz;
            sz.U32LE(static_cast<std::uint32_t>(t));
            stream.SetPosition(h + 4);
            stream.WriteBytes(sz.Data());
        }
        return fwrTrue;
    } catch (const std::exception&) {
        return fwrUnsupported;
    }
}
