// Small MP4 files built byte by byte for the tests: any top-level layout, a
// track whose chunk offset table points at marked chunks in the media data,
// and an item list. Plus an independent check that every chunk offset still
// lands on its marker.
#pragma once

#include "platform/rtl/ByteCursor.h"
#include "taglib/containers/MP4.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mp4test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Atom(const std::string& name, const Bytes& body) {
    TByteBuilder b;
    b.U32BE(static_cast<std::uint32_t>(body.size() + 8)).Bytes(name).Bytes(body);
    return b.Release();
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An item atom with one data child of the given type.
inline Bytes Item(const std::string& name, std::uint32_t type, const Bytes& payload) {
    TByteBuilder data;
    data.U32BE(type).U32BE(0).Bytes(payload);
    return Atom(name, Atom("data", data.Release()));
}

inline Bytes TextItem(const std::string& name, const std::string& text) { return Item(name, 1, Str(text)); }

inline Bytes Freeform(const std::string& mean, const std::string& name, const std::string& text) {
    TByteBuilder m, n, d;
    m.U32BE(0).Bytes(mean);
    n.U32BE(0).Bytes(name);
    d.U32BE(1).U32BE(0).Bytes(text);
    return Atom("----", Cat({Atom("mean", m.Release()), Atom("name", n.Release()), Atom("data", d.Release())}));
}

// A movie header of version 0 or 1.
inline Bytes Mvhd(std::uint32_t timeScale, std::uint64_t duration, int version = 0) {
    TByteBuilder b;
    b.U8(static_cast<std::uint8_t>(version)).U24BE(0);
    if (version == 1) b.U64BE(0).U64BE(0).U32BE(timeScale).U64BE(duration);
    else b.U32BE(0).U32BE(0).U32BE(timeScale).U32BE(static_cast<std::uint32_t>(duration));
    b.U32BE(0x00010000).U16BE(0x0100).Fill(0, 10).Fill(0, 36).Fill(0, 24).U32BE(2);
    return Atom("mvhd", b.Release());
}

// A track header with a 16.16 width and height, in version 0 or 1 layout.
inline Bytes Tkhd(std::uint16_t width, std::uint16_t height, int version = 0) {
    TByteBuilder b;
    b.U8(static_cast<std::uint8_t>(version)).U24BE(7);
    if (version == 1) b.U64BE(0).U64BE(0).U32BE(1).U32BE(0).U64BE(1000);
    else b.U32BE(0).U32BE(0).U32BE(1).U32BE(0).U32BE(1000);
    b.Fill(0, 8).U16BE(0).U16BE(0).U16BE(0x0100).U16BE(0).Fill(0, 36);
    b.U16BE(width).U16BE(0).U16BE(height).U16BE(0);
    return Atom("tkhd", b.Release());
}

// An audio sample entry (mp4a, alac, ac-3) with optional children.
inline Bytes SampleEntry(const std::string& kind, std::uint16_t channels, std::uint16_t bits, std::uint32_t rate16,
                         const Bytes& children = {}) {
    TByteBuilder b;
    b.Fill(0, 6).U16BE(1).U16BE(0).U16BE(0).U32BE(0).U16BE(channels).U16BE(bits).U16BE(0).U16BE(0);
    b.U32BE(rate16 << 16).Bytes(children);
    return Atom(kind, b.Release());
}

inline Bytes Stsd(const Bytes& entry, std::uint32_t count = 1) {
    TByteBuilder b;
    b.U32BE(0).U32BE(count).Bytes(entry);
    return Atom("stsd", b.Release());
}

struct Layout {
    std::string Name;
    // Top-level order after ftyp: "moov", "mdat", "free:N" (a free atom of N bytes).
    std::vector<std::string> Order;
    bool Co64 = false;
    // The last mdat is written with size 0 (runs to the end of the file).
    bool LastSizeZero = false;
    // A tkhd of version 1.
    int TkhdVersion = 0;
    // An mvhd of version 1 (64-bit times and duration).
    int MvhdVersion = 0;
};

struct Built {
    Bytes File;
    std::vector<std::string> Markers;  // chunk i begins with Markers[i]
};

// Chunks per mdat; every chunk is a distinct 8-byte marker plus filler.
constexpr int kChunksPerMdat = 3;
constexpr std::size_t kChunkSize = 40;

inline Bytes MetaWithItems(const Bytes& ilstBody, const Bytes& extraUdta = {}) {
    const Bytes hdlr = Atom("hdlr", Cat({Bytes(8, 0), Str("mdirappl"), Bytes(9, 0)}));
    return Atom("udta", Cat({Atom("meta", Cat({Bytes(4, 0), hdlr, Atom("ilst", ilstBody)})), extraUdta}));
}

// Builds a file of that layout; `udta` is the whole udta atom (may be empty).
inline Built Build(const Layout& layout, const Bytes& udta, const Bytes& sampleDescription = {}) {
    int mdats = 0;
    for (const auto& p : layout.Order) mdats += p == "mdat";
    const int chunks = mdats * kChunksPerMdat;
    Built out;
    for (int i = 0; i < chunks; ++i) {
        std::string m = std::to_string(1000 + i).substr(1);
        out.Markers.push_back("CHUNK" + m);
    }
    auto moovWith = [&](const std::vector<std::uint64_t>& offsets) {
        TByteBuilder table;
        table.U32BE(0).U32BE(static_cast<std::uint32_t>(offsets.size()));
        for (auto o : offsets) layout.Co64 ? table.U64BE(o) : table.U32BE(static_cast<std::uint32_t>(o));
        const Bytes stsd = sampleDescription.empty() ? Stsd(SampleEntry("mp4a", 2, 16, 44100)) : sampleDescription;
        const Bytes stbl = Atom("stbl", Cat({stsd, Atom(layout.Co64 ? "co64" : "stco", table.Release())}));
        const Bytes trak =
            Atom("trak", Cat({Tkhd(0, 0, layout.TkhdVersion), Atom("mdia", Atom("minf", stbl))}));
        return Atom("moov", Cat({Mvhd(44100, 441000, layout.MvhdVersion), trak, udta}));
    };
    const Bytes ftyp = Atom("ftyp", Str("M4A \0\0\0\0M4A mp42"));
    const std::size_t moovSize = moovWith(std::vector<std::uint64_t>(static_cast<std::size_t>(chunks), 0)).size();
    // First pass: where each chunk lands.
    std::vector<std::uint64_t> offsets;
    std::uint64_t pos = ftyp.size();
    for (const auto& p : layout.Order) {
        if (p == "moov") pos += moovSize;
        else if (p.rfind("free:", 0) == 0) pos += std::stoul(p.substr(5));
        else {
            pos += 8;
            for (int i = 0; i < kChunksPerMdat; ++i, pos += kChunkSize) offsets.push_back(pos);
        }
    }
    out.File = ftyp;
    int chunk = 0;
    for (std::size_t k = 0; k < layout.Order.size(); ++k) {
        const auto& p = layout.Order[k];
        Bytes part;
        if (p == "moov") part = moovWith(offsets);
        else if (p.rfind("free:", 0) == 0) part = Atom("free", Bytes(std::stoul(p.substr(5)) - 8, 0));
        else {
            Bytes body;
            for (int i = 0; i < kChunksPerMdat; ++i, ++chunk) {
                Bytes c = Str(out.Markers[static_cast<std::size_t>(chunk)]);
                c.resize(kChunkSize, static_cast<std::uint8_t>('a' + chunk));
                body.insert(body.end(), c.begin(), c.end());
            }
            part = Atom("mdat", body);
            if (layout.LastSizeZero && k + 1 == layout.Order.size()) part[0] = part[1] = part[2] = part[3] = 0;
        }
        out.File.insert(out.File.end(), part.begin(), part.end());
    }
    return out;
}

// The chunk offsets of every stco/co64 table of the file, read independently.
inline std::vector<std::uint64_t> ChunkOffsets(const Bytes& file) {
    std::vector<std::uint64_t> out;
    std::function<void(TByteCursor, int)> walk = [&](TByteCursor c, int depth) {
        static const char* kPath[] = {"moov", "trak", "mdia", "minf", "stbl"};
        while (c.Remaining() >= 8) {
            std::uint64_t size = c.U32BE();
            const std::string name = c.TakeString(4);
            std::size_t header = 8;
            if (size == 1) {
                size = c.U64BE();
                header = 16;
            }
            if (size == 0) size = c.Remaining() + header;
            if (size < header || size - header > c.Remaining()) return;
            TByteCursor body = c.Sub(static_cast<std::size_t>(size - header));
            if (depth < 5 && name == kPath[depth]) walk(body, depth + 1);
            else if (depth == 5 && (name == "stco" || name == "co64")) {
                body.Skip(4);
                const std::uint32_t n = body.U32BE();
                for (std::uint32_t i = 0; i < n; ++i) out.push_back(name == "stco" ? body.U32BE() : body.U64BE());
            }
        }
    };
    walk(TByteCursor(file), 0);
    return out;
}

// True when chunk i of every table still begins with marker i.
inline bool ChunksIntact(const Bytes& file, const std::vector<std::string>& markers, std::string* why = nullptr) {
    const auto offsets = ChunkOffsets(file);
    if (offsets.size() != markers.size()) {
        if (why) *why = "table has " + std::to_string(offsets.size()) + " entries";
        return false;
    }
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const auto o = offsets[i];
        if (o + 8 > file.size() || std::string(file.begin() + static_cast<long>(o), file.begin() + static_cast<long>(o) + 8) != markers[i]) {
            if (why) *why = "chunk " + std::to_string(i) + " at " + std::to_string(o) + " lost its marker";
            return false;
        }
    }
    return true;
}

// Top-level atoms as "name@position".
inline std::vector<std::string> TopLevel(const Bytes& file) {
    std::vector<std::string> out;
    TByteCursor c(file);
    while (c.Remaining() >= 8) {
        const std::size_t at = c.Position();
        std::uint64_t size = c.U32BE();
        const std::string name = c.TakeString(4);
        std::size_t header = 8;
        if (size == 1) {
            size = c.U64BE();
            header = 16;
        }
        if (size == 0) size = c.Remaining() + header;
        out.push_back(name + "@" + std::to_string(at));
        if (size < header || size - header > c.Remaining()) break;
        c.Skip(static_cast<std::size_t>(size - header));
    }
    return out;
}

// What a load gives (items, payloads, the positions and properties found),
// in a form two loads can be compared by.
struct TMP4Load {
    int Result = 0;
    bool PartlyRead = false;
    std::vector<std::u16string> Items;
    std::vector<Bytes> Payloads;
    std::vector<std::int64_t> Facts;
    std::u16string Xtra;
    bool operator==(const TMP4Load&) const = default;
};

inline TMP4Load LoadMP4From(TStream& stream, bool covers) {
    TMP4Tag tag;
    tag.ParseCoverArts = covers;
    TMP4Load out;
    out.Result = tag.LoadFromStream(stream, true);
    out.PartlyRead = tag.PartlyRead();
    for (const auto& a : tag.Atoms) {
        out.Items.push_back(AtomNameToText(a->ID) + u"|" + a->name.GetText() + u"|" + a->mean.GetText());
        out.Facts.push_back(a->Size);
        for (const auto& d : a->Datas) {
            out.Payloads.push_back(d->Data);
            out.Facts.insert(out.Facts.end(), {d->DataType, d->Reserved, d->Index, d->PayloadSkipped});
        }
    }
    out.Facts.insert(out.Facts.end(),
                     {tag.Valid(), tag.AtommoovPosition(), tag.AtommoovSize(), tag.AtomudtaPosition(),
                      tag.AtomudtaSize(), tag.AtommetaPosition(), tag.AtommetaSize(), tag.AtomilstPosition(),
                      tag.AtomilstSize(), tag.mdatAtomPosition(), tag.mdatAtomSize(), tag.AudioChannelCount(),
                      tag.AudioResolution(), tag.AudioSampleRate(), tag.BitRate(), tag.AudioFormat(),
                      tag.VideoWidth(), tag.VideoHeight(), static_cast<std::int64_t>(tag.Playtime() * 1000)});
    out.Xtra = tag.GetTextXtra(u"WM/Publisher", false);
    return out;
}

}  // namespace mp4test
