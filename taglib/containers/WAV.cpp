#include "taglib/containers/WAV.h"

#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"
#include "taglib/containers/WAVLayout.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <algorithm>
#include <cstring>

TReadOnlyHookProc WAVReadOnlyHook;

namespace wavchunks {

bool TChunk::Is(std::string_view id) const { return std::memcmp(Id.data(), id.data(), 4) == 0; }

const TChunk* TLayout::Find(std::string_view id) const {
    for (const TChunk& c : Chunks)
        if (c.Is(id)) return &c;
    return nullptr;
}

TLayout ReadLayout(TStream& stream, std::int64_t h) {
    TLayout layout;
    layout.H = h;
    const std::int64_t size = stream.Size();
    std::uint8_t header[12];
    if (!ReadExactAt(stream, h, header, 12)) return layout;
    TByteCursor head(header, sizeof header);
    const std::string magic = head.TakeString(4);
    layout.SizeField = head.U32LE();
    layout.RF64 = magic == "RF64";
    if (magic != "RIFF" && !layout.RF64) return layout;
    layout.Wave = head.StartsWith("WAVE");
    if (!layout.Wave) return layout;
    layout.RiffSize = layout.SizeField;
    layout.ChunksStart = h + 12;

    if (layout.RF64) {
        std::uint8_t ds[8 + 24];
        if (ReadExactAt(stream, h + 12, ds, sizeof ds)) {
            TByteCursor c(ds, sizeof ds);
            if (c.StartsWith("ds64")) {
                c.Skip(4);
                const std::uint32_t dsSize = c.U32LE();
                if (dsSize >= 24 && dsSize <= static_cast<std::uint64_t>(size - (h + 20))) {
                    layout.HasDs64 = true;
                    layout.RiffSize = c.U64LE();
                    layout.Ds64DataSize = c.U64LE();
                    layout.Ds64SampleCount = c.U64LE();
                    layout.ChunksStart = h + 20 + dsSize + (dsSize & 1);
                }
            }
        }
    }

    // The RIFF data ends at H + 8 + size; bytes behind it are not chunks of
    // the form.
    std::int64_t end = size;
    if (layout.RiffSize <= static_cast<std::uint64_t>(size - h - 8)) end = h + 8 + static_cast<std::int64_t>(layout.RiffSize);
    layout.WalkEnd = end;

    std::int64_t pos = layout.ChunksStart;
    while (pos <= end - 8) {
        std::uint8_t ch[12] = {};
        const bool withType = ReadExactAt(stream, pos, ch, 12);
        if (!withType && !ReadExactAt(stream, pos, ch, 8)) break;
        TByteCursor c(ch, withType ? 12 : 8);
        TChunk chunk;
        c.Read(chunk.Id.data(), 4);
        const std::uint32_t raw = c.U32LE();
        chunk.HeaderPos = pos;
        chunk.DataPos = pos + 8;
        chunk.Size = raw;
        if (layout.RF64 && layout.HasDs64 && chunk.Is("data") && raw == 0xFFFFFFFF) chunk.Size = layout.Ds64DataSize;
        if (chunk.Is("LIST") && raw >= 4 && withType) c.Read(chunk.ListType.data(), 4);
        const std::uint64_t left = static_cast<std::uint64_t>(size - chunk.DataPos);
        chunk.Fits = chunk.Size <= left;
        const std::uint64_t rounded = chunk.Size + (chunk.Size & 1);
        chunk.Total = 8 + static_cast<std::int64_t>(std::min(rounded, left));
        layout.Chunks.push_back(chunk);
        if (!chunk.Fits) {
            layout.Fits = false;
            break;
        }
        if (rounded > left) break;  // the last chunk, without its pad byte
        pos = chunk.DataPos + static_cast<std::int64_t>(rounded);
    }
    return layout;
}

}  // namespace wavchunks

using namespace wavchunks;

namespace {

// Caps the bytes of one chunk read into memory at what the stream holds.
std::vector<std::uint8_t> ReadChunkData(TStream& stream, const TChunk& chunk, std::uint64_t count) {
    const std::uint64_t have = static_cast<std::uint64_t>(chunk.Total - 8);
    count = std::min(count, have);
    stream.SetPosition(chunk.DataPos);
    return stream.ReadBytes(static_cast<std::int64_t>(count));
}

// The bytes of `data` up to the first zero.
std::span<const std::uint8_t> UpToZero(std::span<const std::uint8_t> data) {
    const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
    return data.first(static_cast<std::size_t>(zero - data.begin()));
}

// "name CR LF value CR LF" runs of a list item.
bool NextLine(TByteCursor& c, std::span<const std::uint8_t>& line) {
    const auto rest = c.Rest();
    for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
        if (rest[i] == '\r' && rest[i + 1] == '\n') {
            line = rest.first(i);
            c.Skip(i + 2);
            return true;
        }
    }
    return false;
}

void ReadInfoList(TWAVTag& tag, TStream& stream, const TChunk& list) {
    const std::vector<std::uint8_t> data = ReadChunkData(stream, list, list.Size);
    TByteCursor c(data);
    c.Skip(4);  // "INFO"
    while (c.Remaining() >= 8) {
        const std::span<const std::uint8_t> id = c.Take(4);
        const std::uint32_t size = c.U32LE();
        // An item larger than its list ends the list; the items before it stay.
        if (size > c.Remaining()) break;
        const std::size_t rounded = std::min<std::size_t>(static_cast<std::size_t>(size) + (size & 1), c.Remaining());
        TWAVTagFrame* frame = tag.AddFrame(ChunkIDToString(id));
        if (!frame) break;
        const std::span<const std::uint8_t> bytes = c.Take(rounded);
        frame->Stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        frame->Format = ffText;
    }
}

void ReadBEXT(TBEXT& bext, TStream& stream, const TChunk& chunk) {
    const std::vector<std::uint8_t> data = ReadChunkData(stream, chunk, chunk.Size);
    // A record shorter than its fixed size keeps zeros in the fields it lacks.
    bext.Clear();
    const std::size_t fixed = std::min(data.size(), kBEXTRecordSize);
    std::copy_n(data.begin(), fixed, bext.BEXTChunk.begin());
    if (data.size() > kBEXTRecordSize) bext.CodingHistoryBytes.assign(data.begin() + kBEXTRecordSize, data.end());
    bext.Loaded = true;
}

void ReadCART(TCART& cart, TStream& stream, const TChunk& chunk) {
    const std::vector<std::uint8_t> data = ReadChunkData(stream, chunk, chunk.Size);
    cart.Clear();
    const std::size_t fixed = std::min(data.size(), kCARTRecordSize);
    std::copy_n(data.begin(), fixed, cart.CARTChunk.begin());
    if (data.size() > kCARTRecordSize) cart.TagTextBytes.assign(data.begin() + kCARTRecordSize, data.end());
    cart.Loaded = true;
}

void ReadEVNT(TEVNT& evnt, TStream& stream, const TChunk& chunk) {
    const std::vector<std::uint8_t> data = ReadChunkData(stream, chunk, chunk.Size);
    TByteCursor c(data);
    while (c.Remaining() >= kSPEventSize) {
        TSPEVENT e;
        e.EventID = c.U16LE();
        e.ParamType = c.U16LE();
        e.StreamNumber = c.U32LE();
        e.AudioStreamOffset = c.U64LE();
        e.wParam = c.U32LE();
        e.lParam = c.U32LE();
        const bool payload = (e.EventID == 3 || e.EventID == 4) && e.wParam != 0;
        if (payload) {
            // A payload that claims more than the chunk holds ends the list.
            if (e.wParam > c.Remaining()) {
                evnt.SPEVENTS.push_back(std::move(e));
                break;
            }
            (e.EventID == 3 ? e.TOKENDATA : e.BOOKMARK) = c.TakeVector(e.wParam);
        }
        evnt.SPEVENTS.push_back(std::move(e));
        if (payload) {
            // Payloads are followed by alignment to the next multiple of 4
            // in the stream, then two more bytes.
            const std::int64_t at = chunk.DataPos + static_cast<std::int64_t>(c.Position());
            const std::size_t skip = static_cast<std::size_t>((4 - at % 4) % 4) + 2;
            if (skip > c.Remaining()) break;
            c.Skip(skip);
        }
    }
    evnt.Loaded = true;
}

void ReadWaveFmt(TWaveFmt& fmt, TStream& stream, const TChunk& chunk) {
    // The record is the 4-byte size field and up to 40 bytes of the chunk.
    std::vector<std::uint8_t> raw(44, 0);
    TByteBuilder size;
    size.U32LE(static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk.Size, 0xFFFFFFFF)));
    std::copy(size.Data().begin(), size.Data().end(), raw.begin());
    const std::vector<std::uint8_t> data = ReadChunkData(stream, chunk, std::min<std::uint64_t>(chunk.Size, 40));
    std::copy(data.begin(), data.end(), raw.begin() + 4);
    TByteCursor c(raw);
    fmt.fmtSize = c.U32LE();
    fmt.FormatTag = c.U16LE();
    fmt.Channels = c.U16LE();
    fmt.SamplesPerSec = c.U32LE();
    fmt.AvgBytesPerSec = c.U32LE();
    fmt.BlockAlign = c.U16LE();
    fmt.BitsPerSample = c.U16LE();
    fmt.cbSize = c.U16LE();
    fmt.ValidBitsPerSample = c.U16LE();
    fmt.ChannelMask = c.U32LE();
    c.Read(fmt.SubFormat.data(), 16);
    if (fmt.FormatTag != 0xFFFE) {
        fmt.cbSize = 0;
        fmt.ValidBitsPerSample = 0;
        fmt.ChannelMask = 0;
        fmt.SubFormat.fill(0);
    }
}

constexpr std::uint16_t kWavePCM = 1;

}  // namespace

// ---- TWAVTagFrame ----

std::u16string TWAVTagFrame::GetText() const {
    if (Format != ffText) return {};
    // Writers end the text with a zero byte and pad it to even length; both
    // are no part of the text.
    return WAVBytesToText(UpToZero(Stream.Bytes()));
}

bool TWAVTagFrame::SetText(std::u16string_view text) {
    Stream.Clear();
    if (text.empty()) return true;
    std::vector<std::uint8_t> bytes = TextToWAVBytes(text, -1);
    bytes.push_back(0);
    Stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    Format = ffText;
    return true;
}

bool TWAVTagFrame::GetList(TStringList& list) const {
    list.Clear();
    if (Format != ffText) return false;
    TByteCursor c(Stream.Bytes());
    bool any = false;
    for (;;) {
        std::span<const std::uint8_t> name, value;
        if (!NextLine(c, name) || !NextLine(c, value)) break;
        list.Add(WAVBytesToText(name) + u"=" + WAVBytesToText(value));
        any = true;
        if (c.Remaining() > 0 && c.Rest()[0] == 0) c.Skip(1);
    }
    return any;
}

bool TWAVTagFrame::SetList(const TStringList& list) {
    Stream.Clear();
    TByteBuilder b;
    for (int i = 0; i < list.Count(); ++i) {
        b.Bytes(std::span<const std::uint8_t>(TextToWAVBytes(list.Names(i), -1))).Bytes("\r\n");
        b.Bytes(std::span<const std::uint8_t>(TextToWAVBytes(list.ValueFromIndex(i), -1))).Bytes("\r\n").U8(0);
    }
    Stream.WriteBuffer(b.Data().data(), static_cast<std::int64_t>(b.Size()));
    Format = ffText;
    return true;
}

void TWAVTagFrame::Clear() {
    Format = ffUnknown;
    Stream.Clear();
}

bool TWAVTagFrame::Assign(const TWAVTagFrame* frame) {
    Clear();
    if (!frame) return true;
    Format = frame->Format;
    Stream.WriteBuffer(frame->Stream.Bytes().data(), static_cast<std::int64_t>(frame->Stream.Bytes().size()));
    return true;
}

int TWAVTagFrame::Index() const {
    if (!Parent) return -1;
    for (int i = 0; i < Parent->Count(); ++i)
        if (Parent->Frames[static_cast<std::size_t>(i)].get() == this) return i;
    return -1;
}

// ---- TWAVTag ----

TWAVTag::TWAVTag() {
    Frames.reserve(256);
    Clear();
}

TWAVTag::~TWAVTag() = default;

void TWAVTag::Clear() {
    DeleteAllFrames();
    FileName.clear();
    Loaded = false;
    Size = 0;
    BEXT.Clear();
    BEXT.Loaded = false;
    CART.Clear();
    CART.Loaded = false;
    EVNT.Clear();
    EVNT.Loaded = false;
    Attributes = TWaveFmt{};
    PlayTime = 0;
    SampleCount = 0;
    BitRate = 0;
    FFileSize = 0;
    SampleDataStartPosition = 0;
    SampleDataSize = 0;
    FixedOnSave = fwrFalse;
}

bool TWAVTag::Assign(const TWAVTag& source) {
    try {
        Clear();
        FileName = source.FileName;
        Loaded = source.Loaded;
        Size = source.Size;
        for (const auto& f : source.Frames) {
            if (f->Format == ffText) {
                SetText(f->Name, f->GetText());
            } else if (f->Format == ffBinary) {
                TMemoryStream copy(f->Stream.Bytes());
                AddBinaryFrame(f->Name, copy, copy.Size());
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TWAVTagFrame* TWAVTag::AddFrame(std::u16string_view name) {
    try {
        Frames.push_back(std::make_unique<TWAVTagFrame>(this));
        Frames.back()->Name = std::u16string(name);
        return Frames.back().get();
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool TWAVTag::DeleteFrame(int frameIndex) {
    if (frameIndex < 0 || frameIndex >= Count()) return false;
    Frames.erase(Frames.begin() + frameIndex);
    return true;
}

bool TWAVTag::DeleteFrame(std::u16string_view name) { return DeleteFrame(FrameExists(name)); }

bool TWAVTag::DeleteFrameByName(std::u16string_view name) { return DeleteFrame(FrameExists(name)); }

void TWAVTag::DeleteAllFrames() {
    Frames.clear();
    Frames.reserve(256);
}

int TWAVTag::FrameExists(std::u16string_view name) const {
    for (int i = 0; i < Count(); ++i)
        if (Frames[static_cast<std::size_t>(i)]->Name == name) return i;
    return -1;
}

int TWAVTag::FrameTypeCount(std::u16string_view name) const {
    return static_cast<int>(std::count_if(Frames.begin(), Frames.end(), [&](const auto& f) { return f->Name == name; }));
}

int TWAVTag::AddTextFrame(std::u16string_view name, std::u16string_view text) {
    TWAVTagFrame* f = AddFrame(name);
    if (!f) return -1;
    f->SetText(text);
    return Count() - 1;
}

TWAVTagFrame* TWAVTag::AddBinaryFrame(std::u16string_view name, TStream& binaryStream, std::int64_t dataSize) {
    TWAVTagFrame* f = AddFrame(name);
    if (!f) return nullptr;
    const std::int64_t at = binaryStream.Position();
    f->Stream.CopyFrom(binaryStream, dataSize);
    binaryStream.SetPosition(at);
    f->Format = ffBinary;
    return f;
}

void TWAVTag::SetText(std::u16string_view name, std::u16string_view text) {
    const int i = FrameExists(name);
    if (i >= 0) {
        if (text.empty()) DeleteFrame(i);
        else Frames[static_cast<std::size_t>(i)]->SetText(text);
    } else if (!text.empty()) {
        AddTextFrame(name, text);
    }
}

void TWAVTag::SetList(std::u16string_view name, const TStringList& list) {
    const int i = FrameExists(name);
    const bool empty = list.Text().empty();
    if (i >= 0) {
        if (empty) DeleteFrame(i);
        else Frames[static_cast<std::size_t>(i)]->SetList(list);
    } else if (!empty) {
        if (TWAVTagFrame* f = AddFrame(name)) f->SetList(list);
    }
}

std::u16string TWAVTag::GetText(std::u16string_view name) const {
    const int i = FrameExists(name);
    return i >= 0 ? Frames[static_cast<std::size_t>(i)]->GetText() : std::u16string();
}

bool TWAVTag::GetList(std::u16string_view name, TStringList& list) const {
    list.Clear();
    const int i = FrameExists(name);
    return i >= 0 && Frames[static_cast<std::size_t>(i)]->GetList(list);
}

void TWAVTag::RemoveEmptyFrames() {
    std::erase_if(Frames, [](const auto& f) { return f->Stream.Size() == 0; });
}

void TWAVTag::ReSetAlreadyParsedState() {
    for (auto& f : Frames) f->AlreadyParsed = false;
}

std::int64_t TWAVTag::CalculateTotalFramesSize() const {
    std::int64_t total = 0;
    for (const auto& f : Frames) {
        const std::int64_t n = static_cast<std::int64_t>(f->Stream.Bytes().size());
        total += n + (n & 1) + 8;
    }
    return total;
}

std::int64_t TWAVTag::CalculateTagSize() const {
    return CalculateTotalFramesSize() + CalculateBEXTSize() + CalculateCARTSize() + 28;
}

std::u16string TWAVTag::Codec() const {
    switch (Attributes.FormatTag) {
        case 1: return u"Windows PCM";
        case 2: return u"Microsoft ADPCM";
        case 3: return u"PCM Float or IEEE Float";
        case 6: return u"A-LAW";
        case 7: return u"MU-LAW";
        case 17: return u"DVI/IMA ADPCM";
        case 85: return u"MPEG Layer III";
        case 0xFFFE: return u"EXTENSIBLE";
        default: return u"Unknown";
    }
}

int TWAVTag::LoadFromFile(const std::filesystem::path& fileName) {
    Clear();
    if (!FileExists(fileName)) return wavCannotOpen;
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(fileName, TFileMode::fmOpenRead);
    } catch (const std::exception&) {
        return wavCannotOpen;
    }
    const int result = LoadFromStream(*file);
    if (result == wavSuccess) FileName = fileName;
    return result;
}

int TWAVTag::LoadFromStream(TStream& stream) {
    int result = wavUnexpectedError;
    Loaded = false;
    Clear();
    const std::int64_t p0 = stream.Position();
    try {
        FFileSize = stream.Size();
        stream.SetPosition(0);
        const std::int64_t h = GetLeadingID3v2TagSize(stream);
        const TLayout layout = ReadLayout(stream, h);
        if (!layout.Wave) {
            stream.SetPosition(p0);
            return wavNotWave;
        }
        for (const TChunk& c : layout.Chunks)
            if (c.IsList("INFO")) {
                ReadInfoList(*this, stream, c);
                break;
            }
        if (const TChunk* c = layout.Find("bext")) ReadBEXT(BEXT, stream, *c);
        if (const TChunk* c = layout.Find("cart")) ReadCART(CART, stream, *c);
        if (const TChunk* c = layout.Find("EVNT")) ReadEVNT(EVNT, stream, *c);

        // Audio attributes.
        if (const TChunk* fmt = layout.Find("fmt ")) ReadWaveFmt(Attributes, stream, *fmt);
        if (const TChunk* data = layout.Find("data")) {
            const std::uint64_t left = static_cast<std::uint64_t>(data->Total - 8);
            SampleDataStartPosition = static_cast<std::uint64_t>(data->DataPos);
            SampleDataSize = std::min(data->Size, left);
            SampleCount = Attributes.BlockAlign ? SampleDataSize / Attributes.BlockAlign : 0;
            if (layout.RF64 && layout.HasDs64 && layout.Ds64SampleCount) SampleCount = layout.Ds64SampleCount;
        }
        // Compressed audio: the fact chunk holds the length in sample frames;
        // the byte count says nothing about it.
        bool sampledLength = layout.RF64 && layout.HasDs64 && layout.Ds64SampleCount != 0 &&
                             Attributes.FormatTag != kWavePCM;
        if (const TChunk* fact = layout.Find("fact"); fact && Attributes.FormatTag != kWavePCM && fact->Size >= 4) {
            const std::vector<std::uint8_t> f = ReadChunkData(stream, *fact, 4);
            if (f.size() == 4) {
                const std::uint32_t frames = TByteCursor(f).U32LE();
                if (frames != 0 && frames != 0xFFFFFFFF) {
                    SampleCount = frames;
                    sampledLength = true;
                }
            }
        }
        if (sampledLength)
            PlayTime = Attributes.SamplesPerSec ? static_cast<double>(SampleCount) / Attributes.SamplesPerSec : 0;
        else
            PlayTime = Attributes.AvgBytesPerSec ? static_cast<double>(SampleDataSize) / Attributes.AvgBytesPerSec : 0;
        BitRate = static_cast<std::int32_t>(Attributes.AvgBytesPerSec / 125);

        Loaded = true;
        result = wavSuccess;
    } catch (const std::exception&) {
        result = wavUnexpectedError;
    }
    try {
        stream.SetPosition(p0);
    } catch (const std::exception&) {
    }
    return result;
}
