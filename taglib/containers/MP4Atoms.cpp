// Reading an MP4 file: atom headers, the walk from ftyp down to ilst, the
// items, and the media attributes of moov.
#include "taglib/containers/MP4.h"

#include "platform/rtl/LoadBuffer.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"
#include "taglib/containers/ReadWindow.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

EMP4Structure::EMP4Structure(const TAtomName& name)
    : EReadError("Corrupted MP4 file. Atom name: " + std::string(name.begin(), name.end())) {}

namespace {
// The header from its first 8 bytes at pos; a 64-bit size comes from
// largeSize(), which reads the 8 bytes behind them.
template <typename TLargeSize>
void FinishAtomHeader(std::span<const std::uint8_t> first, std::int64_t pos, std::int64_t limit,
                      bool sizeZeroToEnd, TMP4AtomHeader& header, TLargeSize&& largeSize) {
    TByteCursor c(first);
    std::uint64_t size = c.U32BE();
    c.Read(header.Name.data(), 4);
    header.Position = pos;
    header.HeaderLength = 8;
    header.OpenEnded = false;
    if (size == 1) {
        if (limit - pos < 16) throw EMP4Structure(header.Name);
        size = largeSize();
        header.HeaderLength = 16;
    } else if (size == 0 && sizeZeroToEnd) {
        // A last top-level atom may leave its size open: it runs to the end.
        size = static_cast<std::uint64_t>(limit - pos);
        header.OpenEnded = true;
    }
    if (size < header.HeaderLength || size > static_cast<std::uint64_t>(limit - pos)) throw EMP4Structure(header.Name);
    header.Size = size;
}
}  // namespace

bool ReadAtomHeader(TStream& stream, std::int64_t limit, TMP4AtomHeader& header, bool sizeZeroToEnd) {
    const std::int64_t pos = stream.Position();
    if (pos >= limit) return false;
    std::uint8_t raw[16];
    if (limit - pos < 8) throw EMP4Structure(TAtomName{});
    stream.ReadBuffer(raw, 8);
    FinishAtomHeader(std::span<const std::uint8_t>(raw, 8), pos, limit, sizeZeroToEnd, header, [&] {
        stream.ReadBuffer(raw + 8, 8);
        return TByteCursor(raw + 8, 8).U64BE();
    });
    return true;
}

bool ReadAtomHeader(TByteCursor& cursor, TMP4AtomHeader& header) {
    if (cursor.AtEnd()) return false;
    const std::size_t pos = cursor.Position();
    if (cursor.Remaining() < 8) throw EMP4Structure(TAtomName{});
    std::uint64_t size = cursor.U32BE();
    cursor.Read(header.Name.data(), 4);
    header.Position = static_cast<std::int64_t>(pos);
    header.HeaderLength = 8;
    if (size == 1) {
        if (cursor.Remaining() < 8) throw EMP4Structure(header.Name);
        size = cursor.U64BE();
        header.HeaderLength = 16;
    }
    if (size < header.HeaderLength || size - header.HeaderLength > cursor.Remaining()) throw EMP4Structure(header.Name);
    header.Size = size;
    return true;
}

void WriteAtomHeader(TByteBuilder& out, const TAtomName& name, std::uint64_t size) {
    if (size <= 0xFFFFFFFFu) {
        out.U32BE(static_cast<std::uint32_t>(size)).Bytes(name.data(), 4);
    } else {
        out.U32BE(1).Bytes(name.data(), 4).U64BE(size);
    }
}

namespace {
// Look-ahead of a read inside moov: the small atoms that follow one another
// (mvhd, the track's headers down to stsd) come in one request.
constexpr std::uint64_t kLookAhead = 4096;
}  // namespace

// Walks one file; the fields it fills are those of the tag. Atoms are read
// through a window: a request the window holds is served from memory, any
// other reads what it asks plus some look-ahead, never beyond the atom that
// holds it (so the sample tables and the media data are not read).
class TMP4Reader {
public:
    TMP4Reader(TMP4Tag& tag, TStream& stream) : FTag(tag), FStream(stream), FWindow(stream), FSize(FWindow.Size()) {}
    int Run();

private:
    std::span<const std::uint8_t> Bytes(std::int64_t pos, std::uint64_t count, std::int64_t limit,
                                        std::uint64_t ahead = kLookAhead) {
        return FWindow.Bytes(pos, count, limit, ahead);
    }
    // The header at pos inside a parent ending at limit; false at the end.
    // The same checks as the stream form of ReadAtomHeader.
    bool HeaderAt(std::int64_t pos, std::int64_t limit, TMP4AtomHeader& header, bool sizeZeroToEnd = false,
                  std::uint64_t ahead = kLookAhead);
    // The body of an atom (at most cap bytes); its size was checked against the parent.
    std::span<const std::uint8_t> Body(const TMP4AtomHeader& h, std::uint64_t cap = ~0ull) {
        return Bytes(h.BodyPosition(), std::min(h.BodySize(), cap), h.End());
    }
    template <typename F>
    void Children(const TMP4AtomHeader& parent, F&& each, std::uint64_t ahead = kLookAhead) {
        std::int64_t pos = parent.BodyPosition();
        TMP4AtomHeader h;
        while (HeaderAt(pos, parent.End(), h, false, ahead)) {
            each(h);
            pos = h.End();
        }
    }

    void ReadMovieHeader(const TMP4AtomHeader& mvhd);
    void ReadTrack(const TMP4AtomHeader& trak);
    void ReadSampleDescriptions(const TMP4AtomHeader& stsd);
    void ReadUserData(const TMP4AtomHeader& udta);
    void ReadItemList(const TMP4AtomHeader& ilst);
    void ReadItem(const TMP4AtomHeader& item);
    // The bytes [pos, pos + count) in a buffer of their own; none when the
    // stream delivers fewer.
    std::shared_ptr<const std::uint8_t[]> ReadWhole(std::int64_t pos, std::uint64_t count);
    // The items of a list body held in memory; payloads share its buffer.
    void ReadItems(const std::shared_ptr<const std::uint8_t[]>& list, std::size_t size);
    // The tag's list gets its room with the first item.
    void KeepItem(std::unique_ptr<TMP4Atom> atom) {
        if (FTag.Atoms.capacity() == 0) FTag.Atoms.reserve(16);
        FTag.Atoms.push_back(std::move(atom));
    }

    TMP4Tag& FTag;
    TStream& FStream;
    TReadWindow FWindow;
    std::int64_t FSize;
    bool FItemsRead = false;
    bool FXtraRead = false;
};

bool TMP4Reader::HeaderAt(std::int64_t pos, std::int64_t limit, TMP4AtomHeader& header, bool sizeZeroToEnd,
                          std::uint64_t ahead) {
    if (pos >= limit) return false;
    if (limit - pos < 8) throw EMP4Structure(TAtomName{});
    FinishAtomHeader(Bytes(pos, 8, limit, ahead), pos, limit, sizeZeroToEnd, header,
                     [&] { return TByteCursor(Bytes(pos + 8, 8, limit, ahead)).U64BE(); });
    return true;
}

int TMP4Reader::Run() {
    // The top level is read header by header: between them lies the media
    // data. Behind the media data the metadata follows (moov at the end), so
    // from there a header comes with what lies behind it.
    constexpr std::uint64_t kTopLookAhead = 0;
    // The first block serves the ftyp check and the headers behind it.
    constexpr std::uint64_t kFirstBlock = 1024;
    TMP4AtomHeader h;
    try {
        // Most files handed here are of other kinds: their first bytes say so
        // before an atom header is read (and refused with an exception).
        if (FSize < 8) return mp4NotMP4;
        // The load's stream mostly holds the first bytes already: a file of
        // another kind is told without the first block, leaving the position
        // where reading that block would have left it.
        if (TLoadFileStream* const file = AsLoadFileStream(FStream)) {
            const std::uint8_t* const held = file->TakeHeld(0, 8);
            if (held && std::memcmp(held + 4, "ftyp", 4) != 0) {
                file->SetPosition(std::min<std::int64_t>(FSize, kFirstBlock));
                return mp4NotMP4;
            }
        }
        if (!TByteCursor(Bytes(0, 8, FSize, kFirstBlock - 8).subspan(4)).StartsWith("ftyp")) return mp4NotMP4;
        if (!HeaderAt(0, FSize, h, true, kTopLookAhead) || !h.Is("ftyp")) return mp4NotMP4;
    } catch (const EStreamError&) {
        return mp4NotMP4;
    }
    FTag.FValid = true;
    FTag.FFileSize = FSize;
    FTag.FAtommdatPosition = -1;
    FTag.FAtommdatSize = 0;

    // The top level: the first mdat and the first moov.
    TMP4AtomHeader moov;
    bool haveMoov = false;
    bool damaged = false;
    std::int64_t pos = h.End();
    while (true) {
        try {
            if (!HeaderAt(pos, FSize, h, true, FTag.FAtommdatPosition < 0 ? kTopLookAhead : kLookAhead)) break;
        } catch (const EMP4Structure&) {
            // A truncated file: an mdat that claims more than is left still
            // tells where the media data starts.
            if (FSize - pos >= 8 && TByteCursor(Bytes(pos, 8, FSize, kTopLookAhead).subspan(4)).StartsWith("mdat") &&
                FTag.FAtommdatPosition < 0) {
                FTag.FAtommdatPosition = pos;
                FTag.FAtommdatSize = FSize - pos;
            }
            damaged = !haveMoov;
            break;
        }
        if (h.Is("mdat") && FTag.FAtommdatPosition < 0) {
            FTag.FAtommdatPosition = h.Position;
            FTag.FAtommdatSize = static_cast<std::int64_t>(h.Size);
        }
        if (h.Is("moov") && !haveMoov) {
            moov = h;
            haveMoov = true;
        }
        pos = h.End();
    }
    if (!haveMoov) return damaged ? mp4ReadError : mp4NoTag;

    FTag.FAtommoovPosition = moov.Position;
    FTag.FAtommoovSize = static_cast<std::int64_t>(moov.Size);
    int result = mp4NoTag;
    try {
        Children(moov, [&](const TMP4AtomHeader& child) {
            if (child.Is("mvhd") && FTag.FPlaytime == 0) {
                try {
                    ReadMovieHeader(child);
                } catch (const EStreamError&) {
                }
            } else if (child.Is("trak") && FTag.ParseMediaAttributes) {
                try {
                    ReadTrack(child);
                } catch (const EStreamError&) {
                }
            } else if (child.Is("udta")) {
                ReadUserData(child);
            }
        });
    } catch (const EStreamError&) {
        FTag.FPartlyRead = true;
        result = mp4ReadError;
    }
    if (FTag.FPlaytime > 0 && std::isfinite(FTag.FPlaytime)) {
        const double rate = static_cast<double>(FTag.FAtommdatSize) / FTag.FPlaytime / 125.0 + 0.5;
        if (rate >= 0 && rate < 2147483647.0) FTag.FBitRate = static_cast<std::int32_t>(rate);
    }
    if (result == mp4ReadError) return result;
    return FTag.FLoaded ? mp4Success : mp4NoTag;
}

void TMP4Reader::ReadMovieHeader(const TMP4AtomHeader& mvhd) {
    TByteCursor c(Body(mvhd, 32));
    const std::uint8_t version = c.U8();
    c.Skip(3);
    std::uint32_t timeScale = 0;
    std::uint64_t duration = 0;
    if (version == 1) {
        c.Skip(16);
        timeScale = c.U32BE();
        duration = c.U64BE();
    } else {
        c.Skip(8);
        timeScale = c.U32BE();
        duration = c.U32BE();
    }
    if (timeScale != 0 && duration != 0) FTag.FPlaytime = static_cast<double>(duration) / timeScale;
}

void TMP4Reader::ReadTrack(const TMP4AtomHeader& trak) {
    Children(trak, [&](const TMP4AtomHeader& child) {
        if (child.Is("tkhd")) {
            TByteCursor c(Body(child, 96));
            // Version 1 widens the times and the duration to 64 bits.
            c.Skip(c.U8() == 1 ? 88 - 1 : 76 - 1);
            const std::int32_t width = c.U16BE();
            c.Skip(2);
            const std::int32_t height = c.U16BE();
            if (width >= FTag.FVideoWidth && height >= FTag.FVideoHeight) {
                FTag.FVideoWidth = width;
                FTag.FVideoHeight = height;
            }
        } else if (child.Is("mdia")) {
            Children(child, [&](const TMP4AtomHeader& mdia) {
                if (!mdia.Is("minf")) return;
                Children(mdia, [&](const TMP4AtomHeader& minf) {
                    if (!minf.Is("stbl")) return;
                    Children(minf, [&](const TMP4AtomHeader& stbl) {
                        if (stbl.Is("stsd")) ReadSampleDescriptions(stbl);
                    });
                });
            });
        }
    });
}

namespace {

// A 96 kHz rate written into the 16-bit rate field loses its top bit.
constexpr std::uint32_t kTruncated96kHz = 0x7700;

// The length of an MPEG-4 descriptor: up to four bytes of 7 bits each.
std::uint32_t DescriptorLength(TByteCursor& c) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t b = c.U8();
        length = length * 128 + (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    return length;
}

struct TAudioConfig {
    std::uint32_t Rate = 0;
    std::uint16_t Channels = 0;
};

// The sampling rate and channel count of the AAC configuration inside an esds
// body; zeros when absent.
TAudioConfig EsdsConfig(TByteCursor c) {
    static constexpr std::uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                               22050, 16000, 12000, 11025, 8000,  7350};
    c.Skip(4);  // version and flags
    while (!c.AtEnd()) {
        const std::uint8_t tag = c.U8();
        const std::uint32_t length = DescriptorLength(c);
        if (tag == 3) {  // ES descriptor: its fields, then nested descriptors
            TByteCursor es = c.Sub(length);
            es.Skip(2);
            const std::uint8_t flags = es.U8();
            if (flags & 0x80) es.Skip(2);
            if (flags & 0x40) es.Skip(es.U8());
            if (flags & 0x20) es.Skip(2);
            c = es;
            continue;
        }
        if (tag == 4) {  // decoder configuration: 13 fixed bytes, then nested
            TByteCursor dc = c.Sub(length);
            dc.Skip(13);
            c = dc;
            continue;
        }
        if (tag == 5) {
            // AudioSpecificConfig is a bit field: 5 bits object type (31: six
            // more follow), 4 bits rate index (15: a 24-bit rate follows),
            // 4 bits channel configuration (7 means 8 channels).
            std::uint8_t head[8] = {};
            const auto asc = c.Take(length);
            std::copy_n(asc.begin(), std::min<std::size_t>(8, asc.size()), head);
            const std::uint64_t bits = TByteCursor(head, 8).U64BE();
            int at = 64 - 5;
            if (((bits >> at) & 0x1F) == 31) at -= 6;
            at -= 4;
            const std::uint32_t index = static_cast<std::uint32_t>(bits >> at) & 0xF;
            TAudioConfig config;
            if (index < std::size(kRates)) {
                config.Rate = kRates[index];
            } else if (index == 15) {
                at -= 24;
                config.Rate = static_cast<std::uint32_t>(bits >> at) & 0xFFFFFF;
            }
            at -= 4;
            const std::uint16_t channels = static_cast<std::uint16_t>((bits >> at) & 0xF);
            config.Channels = channels == 7 ? 8 : (channels < 7 ? channels : 0);
            return config;
        }
        c.Skip(length);
    }
    return {};
}

}  // namespace

void TMP4Reader::ReadSampleDescriptions(const TMP4AtomHeader& stsd) {
    TByteCursor c(Body(stsd));
    c.Skip(4);
    if (c.U32BE() != 1) return;
    TMP4AtomHeader entry;
    while (ReadAtomHeader(c, entry)) {
        TByteCursor e = c.Sub(static_cast<std::size_t>(entry.BodySize()));
        TMP4AudioFormat format = mp4afUnknown;
        if (entry.Is("mp4a")) format = mp4afAAC;
        else if (entry.Is("ac-3")) format = mpfafAC3;
        else if (entry.Is("alac")) format = mp4afALAC;
        if (format == mp4afUnknown) continue;
        e.Skip(8);
        const std::uint16_t soundVersion = e.U16BE();
        e.Skip(6);
        const std::uint16_t channels = e.U16BE();
        const std::uint16_t sampleSize = e.U16BE();
        e.Skip(4);
        std::uint32_t rate = e.U32BE() >> 16;
        if (rate == kTruncated96kHz) rate = 96000;
        // The configuration inside the entry holds rates the 16-bit field
        // cannot, and the real channel count where the entry says 2 for any.
        TAudioConfig configured;
        if (soundVersion <= 1) {
            if (soundVersion == 1) e.Skip(16);
            TMP4AtomHeader child;
            while (ReadAtomHeader(e, child)) {
                TByteCursor body = e.Sub(static_cast<std::size_t>(child.BodySize()));
                try {
                    if (format == mp4afALAC && child.Is("alac")) {
                        body.Skip(13);
                        configured.Channels = body.U8();
                        body.Skip(10);
                        configured.Rate = body.U32BE();
                    } else if (format == mp4afAAC && child.Is("esds")) {
                        configured = EsdsConfig(body);
                    }
                } catch (const EReadError&) {
                }
            }
        }
        if (configured.Rate > 65535 || (rate == 0 && configured.Rate != 0)) rate = configured.Rate;
        FTag.FAudioFormat = format;
        FTag.FAudioChannelCount = configured.Channels != 0 ? configured.Channels : channels;
        FTag.FAudioResolution = sampleSize;
        FTag.FAudioSampleRate = rate;
        return;
    }
}

void TMP4Reader::ReadUserData(const TMP4AtomHeader& udta) {
    if (FTag.FAtomudtaSize == 0) {
        FTag.FAtomudtaPosition = udta.Position;
        FTag.FAtomudtaSize = static_cast<std::int64_t>(udta.Size);
    }
    // The walk reads headers with some look-ahead; a large payload (a
    // picture) is read straight into the buffer its data child keeps.
    Children(udta, [&](const TMP4AtomHeader& child) {
        if (child.Is("meta") && !FItemsRead) {
            FTag.FAtommetaPosition = child.Position;
            FTag.FAtommetaSize = static_cast<std::int64_t>(child.Size);
            if (child.BodySize() < 4) throw EMP4Structure(child.Name);
            TByteCursor c(Bytes(child.BodyPosition(), 4, child.End()));
            FTag.Version = c.U8();
            FTag.Flags = c.U24LE();
            TMP4AtomHeader body = child;
            body.HeaderLength += 4;
            Children(body, [&](const TMP4AtomHeader& m) {
                if (m.Is("ilst") && !FItemsRead) ReadItemList(m);
            });
        } else if (child.Is("Xtra") && FTag.ParseXtra && !FXtraRead) {
            FXtraRead = true;
            FTag.LoadXtra(TByteCursor(Body(child)));
        }
    });
}

void TMP4Reader::ReadItemList(const TMP4AtomHeader& ilst) {
    FItemsRead = true;
    FTag.FAtomilstPosition = ilst.Position;
    FTag.FAtomilstSize = static_cast<std::int64_t>(ilst.Size);
    // With the pictures wanted every byte of the list is needed: one read
    // into one buffer that the payloads share, instead of a read and a
    // buffer per item. A stream that delivers less goes item by item, so
    // that what comes before the fault still loads.
    if (FTag.ParseCoverArts && ilst.BodySize() > 0) {
        if (const auto list = ReadWhole(ilst.BodyPosition(), ilst.BodySize())) {
            ReadItems(list, static_cast<std::size_t>(ilst.BodySize()));
            return;
        }
    }
    Children(ilst, [&](const TMP4AtomHeader& item) { ReadItem(item); });
}

std::shared_ptr<const std::uint8_t[]> TMP4Reader::ReadWhole(std::int64_t pos, std::uint64_t count) {
    // The size was checked against the parents and the file before.
    if (pos < 0 || count > static_cast<std::uint64_t>(std::max<std::int64_t>(FSize - pos, 0))) return nullptr;
    try {
        auto buffer = MakeLoadBuffer(static_cast<std::size_t>(count));
        if (ReadExactAt(FStream, pos, buffer.get(), static_cast<std::int64_t>(count))) return buffer;
    } catch (const std::exception&) {
    }
    return nullptr;
}

void TMP4Reader::ReadItems(const std::shared_ptr<const std::uint8_t[]>& list, std::size_t size) {
    // The same checks and the same order of items as ReadItem through the window.
    TByteCursor items(list.get(), size);
    TMP4AtomHeader item, child;
    while (ReadAtomHeader(items, item)) {
        TByteCursor body = items.Sub(static_cast<std::size_t>(item.BodySize()));
        auto atom = std::make_unique<TMP4Atom>(&FTag);
        atom->ID = item.Name;
        atom->Size = static_cast<std::uint32_t>(std::min<std::uint64_t>(item.Size, 0xFFFFFFFFu));
        while (ReadAtomHeader(body, child)) {
            TByteCursor c = body.Sub(static_cast<std::size_t>(child.BodySize()));
            if (child.Is("mean") || child.Is("name")) {
                AssignBytes(child.Is("mean") ? atom->mean.Data : atom->name.Data, c.Rest());
            } else if (child.Is("data")) {
                if (child.BodySize() < 8) throw EMP4Structure(child.Name);
                TMP4AtomData* d = atom->AddData();
                d->DataType = c.U32BE();
                d->Reserved = c.U32BE();
                d->Data.Stream().ShareBytes(list, c.Rest());
            }
        }
        KeepItem(std::move(atom));
        FTag.FLoaded = true;
    }
}

void TMP4Reader::ReadItem(const TMP4AtomHeader& item) {
    auto atom = std::make_unique<TMP4Atom>(&FTag);
    atom->ID = item.Name;
    atom->Size = static_cast<std::uint32_t>(std::min<std::uint64_t>(item.Size, 0xFFFFFFFFu));
    // Pictures not wanted: the data headers only, never the payloads.
    const bool skipPayloads = item.Is("covr") && !FTag.ParseCoverArts;
    const std::uint64_t ahead = skipPayloads ? 0 : kLookAhead;
    Children(item, [&](const TMP4AtomHeader& child) {
        if (!skipPayloads && (child.Is("mean") || child.Is("name"))) {
            AssignBytes(child.Is("mean") ? atom->mean.Data : atom->name.Data, Body(child));
        } else if (child.Is("data")) {
            if (child.BodySize() < 8) throw EMP4Structure(child.Name);
            TByteCursor c(Bytes(child.BodyPosition(), 8, child.End(), ahead));
            TMP4AtomData* d = atom->AddData();
            d->DataType = c.U32BE();
            d->Reserved = c.U32BE();
            d->PayloadSkipped = skipPayloads;
            if (!skipPayloads)
                FWindow.CopyTo(d->Data.Stream(), child.BodyPosition() + 8, child.BodySize() - 8, child.End(),
                                 kLookAhead);
        }
    }, ahead);
    KeepItem(std::move(atom));
    FTag.FLoaded = true;
}

int TMP4Tag::LoadFromFile(const std::filesystem::path& fileName) {
    Clear();
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(fileName, TFileMode::fmOpenRead);
    } catch (const std::exception&) {
        return mp4CannotOpen;
    }
    const int result = LoadFromStream(*file, true);
    FileName = fileName;
    return result;
}

int TMP4Tag::LoadFromStream(TStream& stream, bool buffered) {
    Clear();
    ClearFileName(FileName);
    try {
        // The reader reads through a window of its own; `buffered` asks for
        // nothing more.
        (void)buffered;
        TMP4Reader reader(*this, stream);
        return reader.Run();
    } catch (const EStreamError&) {
        FPartlyRead = FLoaded;
        return FValid ? mp4ReadError : mp4NotMP4;
    } catch (const std::exception&) {
        FPartlyRead = FLoaded;
        return FValid ? mp4ReadError : mp4UnexpectedError;
    }
}
