/*
 * Loads the tag and audio attributes of RIFF and RF64 WAVE streams and edits the INFO items held
 * in memory. A load finds the header behind a leading ID3v2 tag, walks the chunks once while
 * keeping the first of each kind it needs, then seeks to each kept chunk and reads it, capped by
 * what the stream holds. The fmt chunk has to be parsed before the data and fact chunks, as sample
 * count and play time are worked out from it. Items live in one ordered list, looked up by exact
 * name, and their methods turn the stored bytes into text or name=value lines and back.
 */
#include "taglib/containers/WAV.h"

#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"
#include "taglib/common/WaveFormat.h"
#include "taglib/containers/WAVLayout.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

TReadOnlyHookProc WAVReadOnlyHook;
TWAVDefaultSettings WAVDefaultSettings;

namespace wavchunks {

// The pointer leads into Chunks, so it holds only until that vector is changed; of several chunks
// with one identifier the first is given.
const TWavChunk* TLayout::Find(std::string_view id) const {
    for (const TWavChunk& c : Chunks)
        if (c.Is(id)) return &c;
    return nullptr;
}

namespace {
// Reads the head at h and hands every chunk of the form to `take` (the
// walker gives the next chunk a new identifier, so it may be moved from);
// `fits` tells whether every chunk lies inside the stream. None when the
// stream holds no RIFF/RF64 WAVE at h.
template <typename TTake>
std::optional<TChunkForm> WalkChunks(TStream& stream, std::int64_t h, bool& fits, TTake&& take) {
    std::optional<TChunkForm> form = ReadChunkForm(stream, h);
    // ReadChunkForm knows other chunked formats as well; those are refused here, so that callers
    // see nothing but WAVE forms.
    if (!form || form->Kind == TChunkFormKind::AIFF || form->Kind == TChunkFormKind::DSDIFF) return std::nullopt;
    const std::int64_t size = stream.Size();
    TChunkWalker walker = form->Walk(stream);
    TWavChunk c;
    while (walker.Next(c.Chunk)) {
        const TChunk& chunk = c.Chunk;
        // The same c serves every round and may have been moved from, so a type left by an earlier
        // LIST must not stick to this chunk.
        c.ListType.clear();
        // The first four data bytes of a LIST name its type. A list that is too short or
        // incomplete keeps an empty type and so never passes for an INFO list.
        if (chunk.Is("LIST") && chunk.Size >= 4 && chunk.Complete) {
            std::uint8_t type[4];
            if (ReadExactAt(stream, chunk.DataOffset, type, 4)) c.ListType.assign(reinterpret_cast<char*>(type), 4);
        }
        // Counted from the chunk's header and never past the end of the stream. An incomplete
        // chunk at offset 1000 of a 1500-byte stream gets 500, so the readers below, which take
        // off the 8 header bytes, see at most 492 bytes of data.
        c.Total = chunk.Complete ? std::min(chunk.End(), size) - chunk.Offset : size - chunk.Offset;
        take(c);
    }
    // Known only once the walk is over; when the form is refused above, the caller's value stays
    // as it was.
    fits = !walker.Broken();
    return form;
}
}  // namespace

TLayout ReadLayout(TStream& stream, std::int64_t h) {
    TLayout layout;
    layout.H = h;
    layout.Form = WalkChunks(stream, h, layout.Fits, [&](TWavChunk& c) {
        // Room for the chunks of a usual file.
        if (layout.Chunks.empty()) layout.Chunks.reserve(8);
        layout.Chunks.push_back(std::move(c));
    });
    return layout;
}

}  // namespace wavchunks

using namespace wavchunks;

namespace {

// The chunks a load reads: the first of each kind (for lists, the first
// INFO list), without a list of all of them.
struct TLoadChunks {
    // The order must match kIds in ReadLoadChunks, where the position of an identifier is its
    // kind; kKinds is the count and stays last.
    enum TKind { kInfo, kBext, kCart, kEvnt, kFmt, kData, kFact, kKinds };
    std::optional<TChunkForm> Form;
    std::array<TWavChunk, kKinds> Chunks;
    std::array<bool, kKinds> Found{};

    const TWavChunk* Find(TKind kind) const { return Found[kind] ? &Chunks[kind] : nullptr; }
};

TLoadChunks ReadLoadChunks(TStream& stream, std::int64_t h) {
    TLoadChunks out;
    static constexpr std::array<std::string_view, TLoadChunks::kKinds> kIds = {"LIST", "bext", "cart", "EVNT",
                                                                                "fmt ", "data", "fact"};
    bool fits = true;
    out.Form = WalkChunks(stream, h, fits, [&](TWavChunk& c) {
        for (std::size_t k = 0; k < kIds.size(); ++k) {
            // A kind already found is passed over, so later duplicates are ignored. A LIST of
            // another type does not take the INFO place, which leaves it free for an INFO list
            // further on.
            if (out.Found[k] || !c.Is(kIds[k]) || (k == TLoadChunks::kInfo && c.ListType != "INFO")) continue;
            out.Chunks[k] = c;
            out.Found[k] = true;
            return;
        }
    });
    return out;
}

// Caps the bytes of one chunk read into memory at what the stream holds.
std::vector<std::uint8_t> ReadChunkData(TStream& stream, const TWavChunk& chunk, std::uint64_t count) {
    const std::uint64_t have = static_cast<std::uint64_t>(chunk.Total - 8);
    // The count comes from a size field in the file, so a damaged one could ask for gigabytes; a
    // claim of 4,000,000,000 bytes with 492 there reads 492.
    count = std::min(count, have);
    stream.SetPosition(chunk.Chunk.DataOffset);
    return stream.ReadBytes(static_cast<std::int64_t>(count));
}

// The same into a buffer of the caller: at most its size.
std::span<const std::uint8_t> ReadChunkData(TStream& stream, const TWavChunk& chunk, std::span<std::uint8_t> into) {
    const std::uint64_t have = static_cast<std::uint64_t>(chunk.Total - 8);
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), have));
    stream.SetPosition(chunk.Chunk.DataOffset);
    // Checked ahead of the read, so that a stream with too few bytes left raises the error before
    // the caller's buffer is touched.
    if (static_cast<std::int64_t>(count) > stream.Remaining()) throw EReadError("Stream read error");
    stream.ReadBuffer(into.data(), static_cast<std::int64_t>(count));
    return into.first(count);
}

// The bytes of `data` up to the first zero.
std::span<const std::uint8_t> UpToZero(std::span<const std::uint8_t> data) {
    // Without a zero byte the search ends at data.end() and the whole span is returned.
    const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
    return data.first(static_cast<std::size_t>(zero - data.begin()));
}

// "name CR LF value CR LF" runs of a list item.
bool NextLine(TByteCursor& c, std::span<const std::uint8_t>& line) {
    // Takes the bytes before the next CR LF and moves the cursor behind the pair: from "ab\r\ncd"
    // the line is "ab" and the cursor moves by 4. When there is no pair the cursor stays where it
    // is, and an unfinished last line is not returned.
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

void ReadInfoList(TWAVTag& tag, TStream& stream, const TWavChunk& list) {
    tag.InfoLoaded = true;
    // One buffer for the list; every item looks at its bytes there.
    const auto count = static_cast<std::size_t>(std::min(list.Chunk.Size, static_cast<std::uint64_t>(list.Total - 8)));
    // Held by a shared pointer because the items go on using these bytes after this function has
    // returned.
    const std::shared_ptr<std::uint8_t[]> buffer = std::make_shared_for_overwrite<std::uint8_t[]>(count);
    const std::span<const std::uint8_t> data = ReadChunkData(stream, list, {buffer.get(), count});
    TByteCursor c(data);
    c.Skip(4);  // "INFO"
    // Fewer than 8 bytes cannot hold an identifier and a size, so such a rest is ignored.
    while (c.Remaining() >= 8) {
        const std::span<const std::uint8_t> id = c.Take(4);
        const std::uint32_t size = c.U32LE();
        // An item larger than its list ends the list; the items before it stay.
        if (size > c.Remaining()) break;
        TWAVTagFrame* frame = tag.AddFrame(ChunkIDToString(id));
        if (!frame) break;
        // The pad byte of an odd item is no part of it: written back, the
        // item keeps its length and a second save gives the same bytes.
        const std::span<const std::uint8_t> bytes = c.Take(size);
        frame->Stream.ShareBytes(buffer, bytes);
        // Where a write of the bytes would have left it.
        frame->Stream.SetPosition(static_cast<std::int64_t>(bytes.size()));
        frame->Format = ffText;
        // Items start at even offsets: a size of 5 skips one byte, a size of 4 none. The minimum
        // covers an odd last item whose pad byte is absent.
        c.Skip(std::min<std::size_t>(size & 1, c.Remaining()));
    }
}

void ReadBEXT(TBEXT& bext, TStream& stream, const TWavChunk& chunk) {
    const std::vector<std::uint8_t> data = ReadChunkData(stream, chunk, chunk.Chunk.Size);
    // A record shorter than its fixed size keeps zeros in the fields it lacks.
    bext.Clear();
    // A chunk of 700 bytes puts 602 into the record and the other 98 into the coding history.
    const std::size_t fixed = std::min(data.size(), kBEXTRecordSize);
    std::copy_n(data.begin(), fixed, bext.BEXTChunk.begin());
    if (data.size() > kBEXTRecordSize) bext.CodingHistoryBytes.assign(data.begin() + kBEXTRecordSize, data.end());
    bext.Loaded = true;
}

// Works as ReadBEXT does, with a record of 2048 bytes: of a 2100-byte chunk the last 52 become the
// tag text. The bytes are kept undecoded.
void ReadCART(TCART& cart, TStream& stream, const TWavChunk& chunk) {
    const std::vector<std::uint8_t> data = ReadChunkData(stream, chunk, chunk.Chunk.Size);
    cart.Clear();
    const std::size_t fixed = std::min(data.size(), kCARTRecordSize);
    std::copy_n(data.begin(), fixed, cart.CARTChunk.begin());
    if (data.size() > kCARTRecordSize) cart.TagTextBytes.assign(data.begin() + kCARTRecordSize, data.end());
    cart.Loaded = true;
}

// Appends to SPEVENTS without emptying it; LoadFromStream has cleared the tag before it gets here.
void ReadEVNT(TEVNT& evnt, TStream& stream, const TWavChunk& chunk) {
    const std::vector<std::uint8_t> data = ReadChunkData(stream, chunk, chunk.Chunk.Size);
    TByteCursor c(data);
    // The six fields read below add up to 24 bytes (2 + 2 + 4 + 8 + 4 + 4), so no field read can
    // run past the chunk; a shorter rest is dropped.
    while (c.Remaining() >= kSPEventSize) {
        TSPEVENT e;
        e.EventID = c.U16LE();
        e.ParamType = c.U16LE();
        e.StreamNumber = c.U32LE();
        e.AudioStreamOffset = c.U64LE();
        e.wParam = c.U32LE();
        e.lParam = c.U32LE();
        // Only for event IDs 3 and 4 is wParam taken as the byte length of data that follows the
        // record; with other IDs it is just a number.
        const bool payload = (e.EventID == 3 || e.EventID == 4) && e.wParam != 0;
        if (payload) {
            // A payload that claims more than the chunk holds ends the list.
            if (e.wParam > c.Remaining()) {
                // The event itself is kept, with both payload vectors empty.
                evnt.SPEVENTS.push_back(std::move(e));
                break;
            }
            (e.EventID == 3 ? e.TOKENDATA : e.BOOKMARK) = c.TakeVector(e.wParam);
        }
        evnt.SPEVENTS.push_back(std::move(e));
        if (payload) {
            // Payloads are followed by alignment to the next multiple of 4
            // in the stream, then two more bytes.
            const std::int64_t at = chunk.Chunk.DataOffset + static_cast<std::int64_t>(c.Position());
            const std::size_t skip = static_cast<std::size_t>((4 - at % 4) % 4) + 2;
            // The last event may come without its padding; that ends the list and loses nothing.
            if (skip > c.Remaining()) break;
            c.Skip(skip);
        }
    }
    evnt.Loaded = true;
}

}  // namespace

// ---- TWAVTagFrame ----

std::u16string TWAVTagFrame::GetText() const {
    if (Format != ffText) return {};
    // Writers end the text with a zero byte and pad it to even length; both
    // are no part of the text.
    return WAVBytesToText(UpToZero(Stream.View()));
}

// With an empty text the stream is left at size zero, which RemoveEmptyFrames looks for, and
// Format stays as it was. Any other text stores at least its closing zero byte.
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
    TByteCursor c(Stream.View());
    bool any = false;
    for (;;) {
        std::span<const std::uint8_t> name, value;
        // Name and value are two lines in a row; a name with no complete value line after it is
        // dropped and ends the list.
        if (!NextLine(c, name) || !NextLine(c, value)) break;
        list.Add(WAVBytesToText(name) + u"=" + WAVBytesToText(value));
        any = true;
        // The zero byte that SetList puts after each pair would otherwise become the first
        // character of the next name. It is skipped only if present, so groups without it are read
        // too.
        if (c.Remaining() > 0 && c.Rest()[0] == 0) c.Skip(1);
    }
    return any;
}

// Writes the groups GetList reads: the line A=B becomes "A", CR LF, "B", CR LF and a zero byte. An
// empty list leaves no bytes but still marks the item as text.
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

// Copies format and bytes only; name, parent and AlreadyParsed stay those of this item. A null
// frame just clears it and counts as success.
bool TWAVTagFrame::Assign(const TWAVTagFrame* frame) {
    Clear();
    if (!frame) return true;
    Format = frame->Format;
    const std::span<const std::uint8_t> bytes = frame->Stream.View();
    Stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return true;
}

// Searches the parent's list for this very object, so items of the same name are told apart. The
// result goes stale as soon as an earlier item is deleted.
int TWAVTagFrame::Index() const {
    if (!Parent) return -1;
    for (int i = 0; i < Parent->Count(); ++i)
        if (Parent->Frames[static_cast<std::size_t>(i)].get() == this) return i;
    return -1;
}

// ---- TWAVTag ----

// The members start as Clear leaves them; the settings are the module's.
TWAVTag::TWAVTag()
    : AutomaticallyFix(WAVDefaultSettings.AutomaticallyFix),
      PreserveFileDateTime(WAVDefaultSettings.PreserveFileDateTime) {}

TWAVTag::~TWAVTag() = default;

// Puts back everything a load or an edit sets, but leaves AutomaticallyFix and
// PreserveFileDateTime alone, as they are settings of the caller and must survive the Clear inside
// each load.
void TWAVTag::Clear() {
    DeleteAllFrames();
    ClearFileName(FileName);
    Loaded = false;
    InfoLoaded = false;
    Size = 0;
    BEXT.Clear();
    BEXT.Loaded = false;
    CART.Clear();
    CART.Loaded = false;
    EVNT.Clear();
    // TEVNT::Clear empties just the event list, so the flag needs a reset of its own.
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
        InfoLoaded = source.InfoLoaded;
        Size = source.Size;
        for (const auto& f : source.Frames) {
            if (f->Format == ffText) {
                SetText(f->Name, f->GetText());
            } else if (f->Format == ffBinary) {
                // AddBinaryFrame moves the position of the stream it reads, and the source is
                // const, so it gets a separate stream over the bytes.
                TMemoryStream copy(f->Stream.Bytes());
                AddBinaryFrame(f->Name, copy, copy.Size());
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Appends without looking for an item of that name, so duplicates are possible. Each item is
// allocated on its own, so the returned pointer stays good while the list grows and ends with the
// deletion of the item. Null means that the item could not be made.
TWAVTagFrame* TWAVTag::AddFrame(std::u16string_view name) {
    try {
        // Room for the items of a usual file, taken when the first comes.
        if (Frames.capacity() == 0) Frames.reserve(16);
        Frames.push_back(std::make_unique<TWAVTagFrame>(this));
        Frames.back()->Name = std::u16string(name);
        return Frames.back().get();
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool TWAVTag::DeleteFrame(int frameIndex) {
    // This check also serves the deletes by name: FrameExists gives -1 for an unknown name, which
    // ends here as false.
    if (frameIndex < 0 || frameIndex >= Count()) return false;
    Frames.erase(Frames.begin() + frameIndex);
    return true;
}

bool TWAVTag::DeleteFrame(std::u16string_view name) { return DeleteFrame(FrameExists(name)); }

bool TWAVTag::DeleteFrameByName(std::u16string_view name) { return DeleteFrame(FrameExists(name)); }

void TWAVTag::DeleteAllFrames() { Frames.clear(); }

// Gives an index, not a yes or no: 0 is a hit and -1 a miss. The comparison is exact, upper and
// lower case included.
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
    // AddFrame appends, so the new item is the last one.
    return Count() - 1;
}

TWAVTagFrame* TWAVTag::AddBinaryFrame(std::u16string_view name, TStream& binaryStream, std::int64_t dataSize) {
    TWAVTagFrame* f = AddFrame(name);
    if (!f) return nullptr;
    // Copying starts at the stream's current position, which is put back afterwards, so the caller
    // can read the same bytes again.
    const std::int64_t at = binaryStream.Position();
    f->Stream.CopyFrom(binaryStream, dataSize);
    binaryStream.SetPosition(at);
    f->Format = ffBinary;
    return f;
}

// Keeps the rule that an empty text means no item: it deletes an existing one and adds none. Only
// the first item of the name is changed; further ones of that name stay.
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
    // Emptied before the look-up, so that an unknown name does not leave the caller with old
    // lines.
    list.Clear();
    const int i = FrameExists(name);
    return i >= 0 && Frames[static_cast<std::size_t>(i)]->GetList(list);
}

void TWAVTag::RemoveEmptyFrames() {
    // Goes by the byte count whatever the format is. Indexes and pointers to the removed items are
    // no longer valid after this.
    std::erase_if(Frames, [](const auto& f) { return f->Stream.Size() == 0; });
}

void TWAVTag::ReSetAlreadyParsedState() {
    for (auto& f : Frames) f->AlreadyParsed = false;
}

std::int64_t TWAVTag::CalculateTotalFramesSize() const {
    std::int64_t total = 0;
    for (const auto& f : Frames) {
        const std::int64_t n = static_cast<std::int64_t>(f->Stream.View().size());
        // Each item takes an 8-byte header and is padded to even length: 5 bytes of data count as
        // 14, 4 bytes as 12.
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
        // This tag gets a name of its own; the format record is not searched for the coding behind
        // it.
        case 0xFFFE: return u"EXTENSIBLE";
        default: return u"Unknown";
    }
}

int TWAVTag::LoadFromFile(const std::filesystem::path& fileName) {
    // Done before the file is looked for, so a failed open leaves an empty tag and not that of the
    // last file.
    Clear();
    if (!FileExists(fileName)) return wavCannotOpen;
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(fileName, TFileMode::fmOpenRead);
    } catch (const std::exception&) {
        return wavCannotOpen;
    }
    return LoadFromOpenFile(*file, fileName);
}

int TWAVTag::LoadFromOpenFile(TStream& file, const std::filesystem::path& fileName) {
    const int result = LoadFromStream(file);
    // Has to follow the load, which clears FileName; after a failed load the name stays empty.
    if (result == wavSuccess) FileName = fileName;
    return result;
}

// Reads the whole stream from its start, wherever the caller left it, and tries to put the
// position back on every way out. Failures inside the reading come back as result codes.
int TWAVTag::LoadFromStream(TStream& stream) {
    int result = wavUnexpectedError;
    Loaded = false;
    Clear();
    const std::int64_t p0 = stream.Position();
    try {
        FFileSize = stream.Size();
        stream.SetPosition(0);
        // h is where the RIFF header is expected, behind a leading ID3v2 tag; the checks and the
        // chunk walk below count from it.
        const std::int64_t h = GetLeadingID3v2TagSize(stream);
        // Most files this is asked about are no RIFF file: four bytes tell,
        // before the chunk walk is set up.
        std::uint8_t magic[4];
        if (!ReadExactAt(stream, h, magic, 4) ||
            (std::memcmp(magic, "RIFF", 4) != 0 && std::memcmp(magic, "RF64", 4) != 0)) {
            // This return does not pass the common restore at the end, so the position is put back
            // here.
            stream.SetPosition(p0);
            return wavNotWave;
        }
        const TLoadChunks layout = ReadLoadChunks(stream, h);
        if (!layout.Form) {
            stream.SetPosition(p0);
            return wavNotWave;
        }
        // The order of these four is free, as each reader seeks to its own chunk and fills its own
        // part of the tag.
        if (const TWavChunk* c = layout.Find(TLoadChunks::kInfo)) ReadInfoList(*this, stream, *c);
        if (const TWavChunk* c = layout.Find(TLoadChunks::kBext)) ReadBEXT(BEXT, stream, *c);
        if (const TWavChunk* c = layout.Find(TLoadChunks::kCart)) ReadCART(CART, stream, *c);
        if (const TWavChunk* c = layout.Find(TLoadChunks::kEvnt)) ReadEVNT(EVNT, stream, *c);

        // Audio attributes.
        if (const TWavChunk* fmt = layout.Find(TLoadChunks::kFmt)) {
            std::array<std::uint8_t, TWaveFmt::kRecordSize - 4> record;
            // A fmt chunk longer than the buffer is read only as far as the buffer reaches; a
            // shorter one gives a shorter span. The size field goes to Parse separately.
            const std::span<const std::uint8_t> data = ReadChunkData(stream, *fmt, record);
            Attributes = TWaveFmt::Parse(static_cast<std::uint32_t>(fmt->Chunk.SizeField), data);
        }
        const TDs64& ds64 = layout.Form->Ds64;
        // Only an RF64 form with a ds64 record and a count other than zero may replace the count
        // worked out from the bytes.
        const bool rf64Count = layout.Form->Kind == TChunkFormKind::RF64 && ds64.Present() && ds64.SampleCount != 0;
        if (const TWavChunk* data = layout.Find(TLoadChunks::kData)) {
            const std::uint64_t left = static_cast<std::uint64_t>(data->Total - 8);
            SampleDataStartPosition = static_cast<std::uint64_t>(data->Chunk.DataOffset);
            SampleDataSize = std::min(data->Chunk.Size, left);
            // With 4 bytes a block, 176,400 bytes give 44,100 samples. A zero BlockAlign, as in a
            // missing or damaged fmt chunk, must not reach the division.
            SampleCount = Attributes.BlockAlign ? SampleDataSize / Attributes.BlockAlign : 0;
            if (rf64Count) SampleCount = ds64.SampleCount;
        }
        // Compressed audio: the fact chunk holds the length in sample frames;
        // the byte count says nothing about it.
        bool sampledLength = rf64Count && Attributes.FormatTag != TWaveFmt::kFormatPCM;
        if (const TWavChunk* fact = layout.Find(TLoadChunks::kFact);
            fact && Attributes.FormatTag != TWaveFmt::kFormatPCM && fact->Chunk.Size >= 4) {
            std::array<std::uint8_t, 4> record;
            const std::span<const std::uint8_t> f = ReadChunkData(stream, *fact, record);
            if (f.size() == 4) {
                const std::uint32_t frames = TByteCursor(f).U32LE();
                // 0 and 0xFFFFFFFF are not taken as lengths; a count from ds64 or from the bytes
                // then stays in force. A usable value overrides either.
                if (frames != 0 && frames != 0xFFFFFFFF) {
                    SampleCount = frames;
                    sampledLength = true;
                }
            }
        }
        // 441,000 samples at 44,100 a second give 10 seconds, as do 1,764,000 bytes at 176,400 a
        // second. A rate of zero gives 0 and no division.
        if (sampledLength)
            PlayTime = Attributes.SamplesPerSec ? static_cast<double>(SampleCount) / Attributes.SamplesPerSec : 0;
        else
            PlayTime = Attributes.AvgBytesPerSec ? static_cast<double>(SampleDataSize) / Attributes.AvgBytesPerSec : 0;
        // Bytes a second times 8 over 1000 is a division by 125: 176,400 becomes 1411 kbit/s, the
        // fraction dropped.
        BitRate = static_cast<std::int32_t>(Attributes.AvgBytesPerSec / 125);

        Loaded = true;
        result = wavSuccess;
    } catch (const std::exception&) {
        // What was read before the failure stays in the tag, but Loaded is still false, so
        // CarriesTag denies it.
        result = wavUnexpectedError;
    }
    // In a try of its own, so that a failing seek neither leaves this method as an exception nor
    // changes the result already found.
    try {
        stream.SetPosition(p0);
    } catch (const std::exception&) {
    }
    return result;
}
