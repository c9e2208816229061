// Writing the metadata branch of moov (udta / meta / ilst, Xtra, padding) and
// removing it. The new moov is built whole in memory, with the chunk offsets
// of any media data it moves already repaired, before a byte of the file
// changes.
#include "taglib/containers/MP4.h"

#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"

#include <memory>
#include <span>
#include <optional>
#include <cstdint>

namespace {

// A gap below this many bytes is not reused: the file is rewritten instead.
constexpr std::int64_t kMinimumReusedGap = 10;
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;

// The handler a meta needs when it has none of its own.
constexpr std::uint8_t kHandlerAtom[33] = {0, 0, 0, 0x21, 'h', 'd', 'l', 'r', 0,   0,   0,   0,   0, 0, 0, 0, 'm',
                                           'd', 'i', 'r', 'a', 'p', 'p', 'l', 0, 0, 0, 0, 0, 0, 0, 0, 0};

// A save refused before anything was written.
struct ERefused {
    int Result;
};

// A 32-bit chunk offset that would not fit once moved.
struct EOffsetOverflow {};

// The atoms from moov down to the sample tables.
constexpr TAtomName kTablePath[] = {MakeAtomName("moov"), MakeAtomName("trak"), MakeAtomName("mdia"),
                                    MakeAtomName("minf"), MakeAtomName("stbl")};

std::uint64_t WithHeader(std::uint64_t content) { return content + (content + 8 <= kMax32 ? 8 : 16); }

// Calls each(at, offset, is32) for every entry of every stco and co64 table on
// the path to the sample tables; `atoms` are children of kTablePath[depth - 1]
// (depth 0: the top level) and `at` is the entry's position in them. A table
// whose count runs past its end throws ERefused when `strict`; otherwise it is
// passed over.
template <typename F>
void ForEachChunkOffset(std::span<const std::uint8_t> atoms, int depth, F&& each, bool strict) {
    auto walk = [&](auto&& self, std::size_t from, std::size_t to, int level) -> void {
        TByteCursor c(atoms.subspan(from, to - from));
        TMP4AtomHeader h;
        while (ReadAtomHeader(c, h)) {
            const std::size_t bodyAt = from + static_cast<std::size_t>(h.BodyPosition());
            const std::size_t end = from + static_cast<std::size_t>(h.End());
            c.Skip(static_cast<std::size_t>(h.BodySize()));
            if (level < 5 && h.Name == kTablePath[level]) {
                self(self, bodyAt, end, level + 1);
                continue;
            }
            if (level != 5) continue;
            const bool is32 = h.Is("stco");
            if (!is32 && !h.Is("co64")) continue;
            const std::size_t width = is32 ? 4 : 8;
            TByteCursor t(atoms.subspan(bodyAt, end - bodyAt));
            const bool headed = t.Remaining() >= 8;
            if (headed) t.Skip(4);
            const std::uint32_t count = headed ? t.U32BE() : 0;
            if (!headed || count > t.Remaining() / width) {
                if (strict) throw ERefused{is32 ? mp4ChunkOffset32Failed : mp4ChunkOffset64Failed};
                continue;
            }
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::size_t at = bodyAt + t.Position();
                each(at, t.UBE(width), is32);
            }
        }
    };
    try {
        walk(walk, 0, atoms.size(), depth);
    } catch (const EStreamError&) {
        if (strict) throw ERefused{mp4ChunkOffset32Failed};
    }
}

}  // namespace

class TMP4Writer {
public:
    TMP4Writer(const TMP4Tag& tag, bool keepPadding) : FTag(tag), FKeepPadding(keepPadding) {}

    // Reads the layout of `source` and builds the new moov. Throws ERefused
    // or a stream error; nothing is written here.
    void Plan(TStream& source);

    // The new bytes go in place of [W, W + A).
    bool InPlace() const { return FInPlace; }
    // Writes into the stream the plan was made from (resizing it when needed).
    void WriteInto(TStream& stream);
    // Writes the whole new file into `out`, reading the old one from `source`.
    void WriteCopy(TStream& source, TStream& out);

private:
    void ReadMoov(TStream& source, const TMP4AtomHeader& moov);
    std::vector<std::uint8_t> BuildMoov(std::uint64_t padding) const;
    std::uint64_t MoovSize(std::uint64_t padding) const;
    void RepairChunkOffsets(std::vector<std::uint8_t>& moov, std::int64_t movedFrom, std::int64_t delta) const;
    static std::vector<std::uint8_t> WidenChunkOffsets(std::span<const std::uint8_t> atoms, int depth);

    const TMP4Tag& FTag;
    bool FKeepPadding;
    bool FEmptySource = false;
    bool FHaveMoov = false;
    bool FFragmented = false;
    bool FHaveHandler = false;
    std::int64_t FSourceSize = 0;
    std::int64_t FW = 0;
    std::int64_t FA = 0;
    std::vector<std::uint8_t> FMoovRest, FUdtaRest, FMetaRest, FIlst, FXtra;
    std::vector<std::uint8_t> FNewMoov;
    bool FInPlace = false;
};

void TMP4Writer::Plan(TStream& source) {
    FSourceSize = source.Size();
    if (FSourceSize == 0) {
        FEmptySource = true;
    } else {
        source.SetPosition(0);
        TMP4AtomHeader h;
        try {
            if (!ReadAtomHeader(source, FSourceSize, h, true) || !h.Is("ftyp")) throw ERefused{mp4NotMP4};
        } catch (const EStreamError&) {
            throw ERefused{mp4NotMP4};
        }
        // Top level: the first moov and the free atoms right behind it make
        // the room it may use; fragments anywhere make moving data unsafe.
        std::int64_t pos = h.End();
        if (h.OpenEnded) throw ERefused{mp4ReadError};  // all ftyp: no moov anywhere
        bool inFreeRun = false;
        TMP4AtomHeader moov;
        while (true) {
            source.SetPosition(pos);
            try {
                if (!ReadAtomHeader(source, FSourceSize, h, true)) break;
            } catch (const EMP4Structure&) {
                if (!FHaveMoov) throw;
                break;  // a damaged tail behind moov moves as it is
            }
            if (h.Is("moof") || h.Is("mfra")) FFragmented = true;
            // A size 0 runs to the end of the file only on the last atom. Met
            // before the moov, it either hides the moov (and the moov would be
            // written a second time) or the file has none: refused.
            if (h.OpenEnded && !FHaveMoov && !h.Is("moov")) throw ERefused{mp4ReadError};
            // Behind the moov it is kept byte for byte, never taken as room:
            // what it claims may hold the media data.
            if (h.OpenEnded) inFreeRun = false;
            if (inFreeRun && h.Is("free")) {
                FA += static_cast<std::int64_t>(h.Size);
            } else {
                inFreeRun = false;
            }
            if (h.Is("moov") && !FHaveMoov) {
                FHaveMoov = true;
                moov = h;
                FW = h.Position;
                FA = static_cast<std::int64_t>(h.Size);
                inFreeRun = true;
            }
            pos = h.End();
        }
        if (FHaveMoov) {
            ReadMoov(source, moov);
            // Media data inside the room the new moov takes (a moov whose size
            // swallowed it) would be overwritten.
            ForEachChunkOffset(FMoovRest, 1, [&](std::size_t, std::uint64_t offset, bool) {
                if (offset >= static_cast<std::uint64_t>(FW) && offset < static_cast<std::uint64_t>(FW + FA))
                    throw ERefused{mp4ReadError};
            }, false);
        } else {
            FW = FSourceSize;
        }
    }

    for (const auto& atom : FTag.Atoms) {
        if (atom->CalculateAtomSize() > kMax32) throw ERefused{mp4LayoutRefused};
        // A picture loaded without its bytes would be written empty.
        for (const auto& data : atom->Datas)
            if (data->PayloadSkipped) throw ERefused{mp4ReadError};
    }
    TByteBuilder ilst;
    ilst.U32BE(0).Bytes("ilst");
    for (const auto& atom : FTag.Atoms) atom->Write(ilst);
    if (ilst.Size() > kMax32) throw ERefused{mp4LayoutRefused};
    ilst.PatchU32BE(0, static_cast<std::uint32_t>(ilst.Size()));
    FIlst = ilst.Release();
    FXtra = FTag.CreateXtraAtom();

    const std::uint64_t n = MoovSize(0);
    const std::uint64_t a = static_cast<std::uint64_t>(FA);
    if (FHaveMoov && FKeepPadding) {
        if (n == a) {
            FInPlace = true;
            FNewMoov = BuildMoov(0);
        } else if (a > n && a - n >= static_cast<std::uint64_t>(kMinimumReusedGap) && MoovSize(a - n) == a) {
            FInPlace = true;
            FNewMoov = BuildMoov(a - n);
        }
    }
    if (FInPlace) return;

    std::uint64_t padding = FTag.PaddingToWrite;
    if (padding > 0 && padding < 8) padding = 8;  // the smallest free atom
    FNewMoov = BuildMoov(padding);
    const std::int64_t delta = static_cast<std::int64_t>(FNewMoov.size()) - FA;
    const std::int64_t movedFrom = FW + FA;
    if (FHaveMoov && delta != 0 && movedFrom < FSourceSize) {
        // Fragment headers hold absolute offsets we do not repair.
        if (FFragmented) throw ERefused{mp4LayoutRefused};
        try {
            RepairChunkOffsets(FNewMoov, movedFrom, delta);
        } catch (const EOffsetOverflow&) {
            // Offsets past 4 GiB need 64 bits: every stco becomes a co64,
            // which grows moov, so the move is planned again.
            FMoovRest = WidenChunkOffsets(FMoovRest, 1);
            FNewMoov = BuildMoov(padding);
            RepairChunkOffsets(FNewMoov, movedFrom, static_cast<std::int64_t>(FNewMoov.size()) - FA);
        }
    }
}

// Copies atoms (children of kTablePath[depth - 1]), turning every stco on the
// path to the sample tables into a co64 with the same entries and rebuilding
// the sizes of the atoms around it.
std::vector<std::uint8_t> TMP4Writer::WidenChunkOffsets(std::span<const std::uint8_t> atoms, int depth) {
    TByteCursor c(atoms);
    TByteBuilder out(atoms.size());
    TMP4AtomHeader h;
    while (ReadAtomHeader(c, h)) {
        const auto body = c.Take(static_cast<std::size_t>(h.BodySize()));
        if (depth < 5 && h.Name == kTablePath[depth]) {
            const auto inner = WidenChunkOffsets(body, depth + 1);
            if (inner.size() + 8 > kMax32) throw ERefused{mp4LayoutRefused};
            WriteAtomHeader(out, h.Name, inner.size() + 8);
            out.Bytes(inner);
        } else if (depth == 5 && h.Is("stco")) {
            TByteCursor t(body);
            if (t.Remaining() < 8) throw ERefused{mp4ChunkOffset32Failed};
            const std::uint32_t versionAndFlags = t.U32BE();
            const std::uint32_t count = t.U32BE();
            if (count > t.Remaining() / 4) throw ERefused{mp4ChunkOffset32Failed};
            TByteBuilder table(8 + 8 * static_cast<std::size_t>(count));
            table.U32BE(versionAndFlags).U32BE(count);
            for (std::uint32_t i = 0; i < count; ++i) table.U64BE(t.U32BE());
            if (table.Size() + 8 > kMax32) throw ERefused{mp4LayoutRefused};
            WriteAtomHeader(out, MakeAtomName("co64"), table.Size() + 8);
            out.Bytes(table.Data());
        } else {
            out.Bytes(atoms.subspan(static_cast<std::size_t>(h.Position), static_cast<std::size_t>(h.Size)));
        }
    }
    return out.Release();
}

void TMP4Writer::ReadMoov(TStream& source, const TMP4AtomHeader& moov) {
    source.SetPosition(moov.BodyPosition());
    const auto body = source.ReadBytes(static_cast<std::int64_t>(moov.BodySize()));
    TByteCursor c(body);
    TMP4AtomHeader child;
    auto copy = [](std::vector<std::uint8_t>& to, const TByteCursor& from, const TMP4AtomHeader& h) {
        const auto bytes = from.Data().subspan(static_cast<std::size_t>(h.Position), static_cast<std::size_t>(h.Size));
        to.insert(to.end(), bytes.begin(), bytes.end());
    };
    while (ReadAtomHeader(c, child)) {
        TByteCursor childBody = c.Sub(static_cast<std::size_t>(child.BodySize()));
        // A moov of size 0 that holds top-level atoms was not the last one.
        if (moov.OpenEnded && (child.Is("mdat") || child.Is("moov") || child.Is("ftyp") || child.Is("moof") ||
                               child.Is("mfra")))
            throw ERefused{mp4ReadError};
        if (child.Is("mvex")) FFragmented = true;
        if (child.Is("free")) continue;
        if (!child.Is("udta")) {
            copy(FMoovRest, c, child);
            continue;
        }
        TMP4AtomHeader u;
        while (ReadAtomHeader(childBody, u)) {
            TByteCursor uBody = childBody.Sub(static_cast<std::size_t>(u.BodySize()));
            if (u.Is("Xtra") || u.Is("free")) continue;
            if (!u.Is("meta")) {
                copy(FUdtaRest, childBody, u);
                continue;
            }
            if (uBody.Remaining() < 4) continue;
            uBody.Skip(4);
            TMP4AtomHeader m;
            while (ReadAtomHeader(uBody, m)) {
                uBody.Skip(static_cast<std::size_t>(m.BodySize()));
                if (m.Is("ilst") || m.Is("free")) continue;
                if (m.Is("hdlr")) FHaveHandler = true;
                copy(FMetaRest, uBody, m);
            }
        }
    }
}

std::uint64_t TMP4Writer::MoovSize(std::uint64_t padding) const {
    const std::uint64_t meta =
        WithHeader(4 + FMetaRest.size() + (FHaveHandler ? 0 : sizeof kHandlerAtom) + FIlst.size() + padding);
    const std::uint64_t udta = WithHeader(FUdtaRest.size() + meta + FXtra.size());
    return WithHeader(FMoovRest.size() + udta);
}

std::vector<std::uint8_t> TMP4Writer::BuildMoov(std::uint64_t padding) const {
    const std::uint64_t metaContent =
        4 + FMetaRest.size() + (FHaveHandler ? 0 : sizeof kHandlerAtom) + FIlst.size() + padding;
    const std::uint64_t meta = WithHeader(metaContent);
    const std::uint64_t udta = WithHeader(FUdtaRest.size() + meta + FXtra.size());
    const std::uint64_t moov = WithHeader(FMoovRest.size() + udta);
    TByteBuilder out(static_cast<std::size_t>(moov));
    WriteAtomHeader(out, MakeAtomName("moov"), moov);
    out.Bytes(FMoovRest);
    WriteAtomHeader(out, MakeAtomName("udta"), udta);
    out.Bytes(FUdtaRest);
    WriteAtomHeader(out, MakeAtomName("meta"), meta);
    out.U8(FTag.Version).U24BE(0);  // flags are written as 0
    out.Bytes(FMetaRest);
    if (!FHaveHandler) out.Bytes(kHandlerAtom, sizeof kHandlerAtom);
    out.Bytes(FIlst);
    if (padding > 0) {
        WriteAtomHeader(out, MakeAtomName("free"), padding);
        out.Fill(0, static_cast<std::size_t>(padding - (padding <= kMax32 ? 8 : 16)));
    }
    out.Bytes(FXtra);
    return out.Release();
}

// Shifts, inside the new moov, every chunk offset that points at or behind
// `movedFrom` (the old end of moov and its free atoms) by `delta`. Offsets in
// front stay: that data does not move. Throws ERefused for a damaged table or
// EOffsetOverflow for a 32-bit offset that would overflow.
void TMP4Writer::RepairChunkOffsets(std::vector<std::uint8_t>& moov, std::int64_t movedFrom, std::int64_t delta) const {
    TByteBuilder patch;
    patch.Data() = std::move(moov);
    ForEachChunkOffset(std::span<const std::uint8_t>(patch.Data()), 0, [&](std::size_t at, std::uint64_t offset, bool is32) {
        if (offset > static_cast<std::uint64_t>(INT64_MAX) || static_cast<std::int64_t>(offset) < movedFrom) return;
        const std::int64_t moved = static_cast<std::int64_t>(offset) + delta;
        if (is32) {
            if (moved < 0 || static_cast<std::uint64_t>(moved) > kMax32) throw EOffsetOverflow{};
            patch.PatchU32BE(at, static_cast<std::uint32_t>(moved));
        } else {
            patch.PatchU64BE(at, static_cast<std::uint64_t>(moved));
        }
    }, true);
    moov = patch.Release();
}

void TMP4Writer::WriteInto(TStream& stream) {
    if (FEmptySource) {
        TByteBuilder ftyp;
        WriteAtomHeader(ftyp, MakeAtomName("ftyp"), 8);
        stream.SetPosition(0);
        stream.WriteBytes(ftyp.Data());
        stream.WriteBytes(FNewMoov);
        return;
    }
    if (!FInPlace) ResizeStreamRegion(stream, FW, FA, static_cast<std::int64_t>(FNewMoov.size()));
    stream.SetPosition(FW);
    stream.WriteBytes(FNewMoov);
}

void TMP4Writer::WriteCopy(TStream& source, TStream& out) {
    if (FEmptySource) {
        WriteInto(out);
        return;
    }
    if (FW > 0) {
        source.SetPosition(0);
        out.CopyFrom(source, FW);
    }
    out.WriteBytes(FNewMoov);
    if (FW + FA < FSourceSize) {
        source.SetPosition(FW + FA);
        out.CopyFrom(source, FSourceSize - FW - FA);
    }
}

int TMP4Tag::SaveToStream(TStream& stream, bool, bool keepPadding, const std::filesystem::path& fileName) {
    if (FPartlyRead) return mp4ReadError;
    Flags = 0;
    TMP4Writer writer(*this, keepPadding);
    try {
        writer.Plan(stream);
    } catch (const ERefused& r) {
        return r.Result;
    } catch (const EStreamError&) {
        return mp4ReadError;
    }
    try {
        writer.WriteInto(stream);
    } catch (const std::exception&) {
        return mp4WriteError;
    }
    FValid = false;
    FLoaded = false;
    FileName = fileName;
    return mp4Success;
}

int TMP4Tag::SaveToFile(const std::filesystem::path& fileName, bool keepPadding, std::int64_t) {
    if (FPartlyRead) return mp4ReadError;
    Flags = 0;
    TMP4Writer writer(*this, keepPadding);
    const bool exists = FileExists(fileName);
    try {
        if (exists) {
            TFileStream source(fileName, TFileMode::fmOpenRead);
            writer.Plan(source);
        } else {
            TMemoryStream empty;
            writer.Plan(empty);
        }
    } catch (const ERefused& r) {
        return r.Result;
    } catch (const EFOpenError&) {
        return mp4CannotOpen;
    } catch (const EStreamError&) {
        return mp4ReadError;
    } catch (const std::exception&) {
        return mp4UnexpectedError;
    }

    try {
        TFileWriteSession session(fileName, PreserveFileDateTime);
        if (exists) {
            // Any answer other than 1 or 2 refuses.
            const bool mayWrite = session.MayWrite([](const std::filesystem::path& name, int reason, int& answer) {
                if (MP4ReadOnlyHook) MP4ReadOnlyHook(name, reason, answer);
                if (answer != 1 && answer != 2) answer = 0;
            });
            if (!mayWrite) return mp4CannotOpen;
        }
        if (writer.InPlace()) {
            std::unique_ptr<TFileStream> file;
            try {
                file = std::make_unique<TFileStream>(fileName, TFileMode::fmOpenReadWrite);
            } catch (const EFOpenError&) {
                return mp4CannotOpen;
            }
            writer.WriteInto(*file);
            file->Flush();
            file->Close();
        } else {
            WriteFileAtomically(fileName, [&](TStream& out) {
                if (exists) {
                    TFileStream source(fileName, TFileMode::fmOpenRead);
                    writer.WriteCopy(source, out);
                } else {
                    TMemoryStream empty;
                    writer.WriteCopy(empty, out);
                }
            });
        }
    } catch (const std::exception&) {
        return mp4WriteError;
    }
    FValid = false;
    FLoaded = false;
    FileName = fileName;
    return mp4Success;
}

int RemoveMP4TagFromFile(const std::filesystem::path& fileName, bool keepPadding, bool keepITunSMPB, bool keepTool,
                         std::uint32_t paddingSize, bool preserveFileDateTime) {
    try {
        if (!FileExists(fileName)) return mp4CannotOpen;
        std::u16string smpb, tool;
        if (keepITunSMPB || keepTool) {
            TMP4Tag old;
            const int loaded = old.LoadFromFile(fileName);
            if (loaded == mp4NotMP4) return mp4NotMP4;
            if (keepITunSMPB) smpb = old.GetCommon(u"iTunSMPB", u"com.apple.iTunes");
            if (keepTool) tool = old.GetText(u"\u00A9too");
        }
        TMP4Tag tag;
        tag.PaddingToWrite = paddingSize;
        tag.PreserveFileDateTime = preserveFileDateTime;
        if (!smpb.empty()) tag.SetCommon(u"iTunSMPB", u"com.apple.iTunes", smpb);
        if (!tool.empty()) tag.SetText(u"\u00A9too", tool);
        return tag.SaveToFile(fileName, keepPadding, TMP4Tag::kMemoryLimit);
    } catch (const std::exception&) {
        return mp4UnexpectedError;
    }
}
