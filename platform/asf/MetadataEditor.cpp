/*
 * Opens an ASF file's header, hands out its attributes by stream and index, and writes edits back.
 * Open reads the header into one buffer and leaves the attributes as views into it, with computed
 * technical values placed behind the header's bytes. The first edit calls EnsureRecords, which
 * parses the same bytes again into owned records; from then on lookups and counts use those
 * records instead of the views. Edits stay in memory until Flush, which overwrites the header in
 * place or rewrites the whole file, then opens the result afresh. Pictures are converted between
 * the file's form and the runtime block on the way.
 */
#include "platform/asf/MetadataEditor.h"

#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/LoadBuffer.h"
#include "platform/rtl/Text.h"

#include <algorithm>
#include <array>

namespace {
// A header larger than this is not believed, whatever the file's size.
constexpr std::uint64_t kMaxHeaderSize = std::uint64_t{1} << 30;
// The packed size of what BlockFront writes before the texts: 4 (MIME address) + 1 (type) + 4
// (description address) + 4 (length) + 4 (data address). ParseWMPictureBlock steps over the same
// fields, so all three must change together.
constexpr std::size_t kPictureStructSize = 17;
// Room behind the header's bytes for the technical attributes' values.
constexpr std::size_t kTechnicalRoom = 64;

// AddAttribute refuses these names. The list is wider than what Open produces: only nine of them
// get a value there.
constexpr std::array<std::u16string_view, 22> kTechnicalNames = {
    u"Duration",        u"Bitrate",           u"Seekable",          u"Stridable",
    u"Broadcast",       u"Is_Protected",      u"Is_Trusted",        u"Signature_Name",
    u"HasAudio",        u"HasImage",          u"HasScript",         u"HasVideo",
    u"CurrentBitrate",  u"OptimalBitrate",    u"HasAttachedImages", u"Can_Skip_Backward",
    u"Can_Skip_Forward", u"NumberOfFrames",   u"FileSize",          u"HasArbitraryDataStream",
    u"HasFileTransferStream", u"WM/ContainerFormat"};

WMT_ATTR_DATATYPE RuntimeType(TAsfDiskType type) {
    switch (type) {
        case TAsfDiskType::Unicode: return WMT_TYPE_STRING;
        case TAsfDiskType::Bytes: return WMT_TYPE_BINARY;
        case TAsfDiskType::Bool: return WMT_TYPE_BOOL;
        case TAsfDiskType::DWord: return WMT_TYPE_DWORD;
        case TAsfDiskType::QWord: return WMT_TYPE_QWORD;
        case TAsfDiskType::Word: return WMT_TYPE_WORD;
        case TAsfDiskType::Guid: return WMT_TYPE_GUID;
    }
    // Reached when the enum holds a number outside its seven names, which its 16-bit underlying
    // type permits.
    return WMT_TYPE_UNKNOWN;
}

// The default takes GUID and also anything unknown, so a caller must reject unknown types first,
// as AddAttribute does.
TAsfDiskType DiskType(WMT_ATTR_DATATYPE type) {
    switch (type) {
        case WMT_TYPE_STRING: return TAsfDiskType::Unicode;
        case WMT_TYPE_BINARY: return TAsfDiskType::Bytes;
        case WMT_TYPE_BOOL: return TAsfDiskType::Bool;
        case WMT_TYPE_DWORD: return TAsfDiskType::DWord;
        case WMT_TYPE_QWORD: return TAsfDiskType::QWord;
        case WMT_TYPE_WORD: return TAsfDiskType::Word;
        default: return TAsfDiskType::Guid;
    }
}

// Widths of the runtime form, where BOOL takes four bytes even though metadata objects store two.
// 0 means the length is free (strings and binary values), and AddAttribute then skips its size
// check.
std::size_t FixedWidth(WMT_ATTR_DATATYPE type) {
    switch (type) {
        case WMT_TYPE_DWORD:
        case WMT_TYPE_BOOL: return 4;
        case WMT_TYPE_QWORD: return 8;
        case WMT_TYPE_WORD: return 2;
        case WMT_TYPE_GUID: return 16;
        default: return 0;
    }
}

constexpr std::u16string_view kPictureName = u"WM/Picture";
bool IsPicture(std::u16string_view name) { return name == kPictureName; }

// Bytes of a zero-ended UTF-16LE text, the zero included.
std::span<const std::uint8_t> TakeZeroEndedText(TByteCursor& c) {
    const auto rest = c.Rest();
    // Steps by whole UTF-16 units. In the bytes 41 00 00 00 a bytewise search would already match
    // at offset 1 and cut the letter in half; this one matches at 2 and takes 4 bytes. The bound
    // also copes with empty input and an odd last byte.
    for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
        if (rest[i] == 0 && rest[i + 1] == 0) return c.Take(i + 2);
    throw EReadError("picture text without its closing zero");
}

}  // namespace

bool IsTechnicalWMAttribute(std::u16string_view name) {
    return std::find(kTechnicalNames.begin(), kTechnicalNames.end(), name) != kTechnicalNames.end();
}

namespace {
// A picture value in the file's form, read in order.
struct TFilePicture {
    std::uint8_t Type = 0;
    std::uint32_t Length = 0;
    std::span<const std::uint8_t> Mime, Description, Data;  // texts with their zero
};

// The fields must be taken in this order, as each read moves the cursor. The length stands before
// the texts but counts only the picture data behind them. The spans point into `value`, so the
// result is usable only as long as those bytes are.
TFilePicture ParseFilePicture(std::span<const std::uint8_t> value) {
    TByteCursor c(value);
    TFilePicture p;
    p.Type = c.U8();
    p.Length = c.U32LE();
    p.Mime = TakeZeroEndedText(c);
    p.Description = TakeZeroEndedText(c);
    p.Data = c.Take(p.Length);
    return p;
}

// The runtime block's structure and texts, without the picture's bytes.
TByteBuilder BlockFront(const TFilePicture& p, std::size_t reserve) {
    // Addresses are written as offsets from the block's start. With the MIME text "image/png" (20
    // bytes with its zero) and an empty description (2 bytes), the texts start at 17 and 37 and
    // the data at 39.
    const std::uint32_t mimeAt = kPictureStructSize;
    const auto descriptionAt = static_cast<std::uint32_t>(mimeAt + p.Mime.size());
    const auto dataAt = static_cast<std::uint32_t>(descriptionAt + p.Description.size());
    // `reserve` is the room for picture data the caller will append; the stream overload writes
    // the data separately and passes 0.
    TByteBuilder b(dataAt + reserve);
    b.U32LE(mimeAt).U8(p.Type).U32LE(descriptionAt).U32LE(p.Length).U32LE(dataAt);
    b.Bytes(p.Mime).Bytes(p.Description);
    return b;
}
}  // namespace

std::vector<std::uint8_t> WMPictureFromFile(std::span<const std::uint8_t> value) {
    const TFilePicture p = ParseFilePicture(value);
    TByteBuilder b = BlockFront(p, p.Data.size());
    b.Bytes(p.Data);
    return b.Release();
}

TWMPictureParts ParseWMPictureFile(std::span<const std::uint8_t> value) {
    const TFilePicture p = ParseFilePicture(value);
    TWMPictureParts parts;
    parts.Type = p.Type;
    // The text always includes its two zero bytes, or TakeZeroEndedText would have thrown, so the
    // subtraction cannot go below zero.
    parts.Mime = p.Mime.first(p.Mime.size() - 2);
    parts.Description = p.Description.first(p.Description.size() - 2);
    parts.Data = p.Data;
    return parts;
}

// Writes the picture's bytes straight from `value` instead of building the whole block in memory.
// Parsing comes first, so a malformed value throws before anything reaches `out`.
void WMPictureFromFile(std::span<const std::uint8_t> value, TStream& out) {
    const TFilePicture p = ParseFilePicture(value);
    const TByteBuilder front = BlockFront(p, 0);
    out.WriteBuffer(front.Data().data(), static_cast<std::int64_t>(front.Size()));
    out.WriteBuffer(p.Data.data(), static_cast<std::int64_t>(p.Data.size()));
}

TWMPictureParts ParseWMPictureBlock(std::span<const std::uint8_t> block) {
    TByteCursor c(block);
    TWMPictureParts p;
    // The three skips of four bytes pass over the MIME, description and data addresses.
    c.Skip(4);
    p.Type = c.U8();
    c.Skip(4);
    const std::uint32_t length = c.U32LE();
    c.Skip(4);
    // The addresses are only valid in the memory that made them: the texts
    // and data follow the structure in order.
    const auto mime = TakeZeroEndedText(c);
    const auto description = TakeZeroEndedText(c);
    p.Mime = mime.first(mime.size() - 2);
    p.Description = description.first(description.size() - 2);
    p.Data = c.Take(length);
    return p;
}

std::vector<std::uint8_t> WMPictureToFile(std::span<const std::uint8_t> block) {
    const TWMPictureParts p = ParseWMPictureBlock(block);
    // 9 is the type byte, the four-byte length and the two closing zeros of two bytes each, which
    // ParseWMPictureBlock had cut off the texts.
    TByteBuilder b(9 + p.Mime.size() + p.Description.size() + p.Data.size());
    b.U8(p.Type).U32LE(static_cast<std::uint32_t>(p.Data.size()));
    b.Bytes(p.Mime).U16LE(0).Bytes(p.Description).U16LE(0).Bytes(p.Data);
    return b.Release();
}

// Turns every standard exception into false plus FLastError. The file need not stay open
// afterwards, because the other overload copies all it needs into memory.
bool TAsfMetadataEditor::Open(const std::filesystem::path& fileName) {
    Close();
    try {
        if (!FileExists(fileName)) {
            FLastError = "file not found";
            return false;
        }
        TFileStream file(fileName, TFileMode::fmOpenRead);
        return Open(file, fileName);
    } catch (const std::exception& e) {
        FLastError = e.what();
        return false;
    }
}

// FOpen is set only at the very end, so each early return leaves the editor closed. The 30 bytes
// read first hold the object's GUID (16), its size (8) and six more bytes of the fixed part.
bool TAsfMetadataEditor::Open(TStream& file, const std::filesystem::path& fileName) {
    Close();
    try {
        FFileSize = static_cast<std::uint64_t>(file.Size());
        std::array<std::uint8_t, 30> top;
        file.SetPosition(0);
        if (file.Read(top.data(), 30) != 30) {
            FLastError = "file too short for an ASF header";
            return false;
        }
        TByteCursor c(top);
        TAsfGuid id;
        c.Read(id.Bytes.data(), 16);
        const std::uint64_t size = c.U64LE();
        // The size comes from the file and decides the allocation below, so it is checked first.
        // At least 30 keeps `size - 30` from wrapping; the file's size and kMaxHeaderSize bound it
        // from above.
        if (id != AsfGuids::Header || size < 30 || size > FFileSize || size > kMaxHeaderSize) {
            FLastError = "no valid ASF header";
            return false;
        }
        // Read into, not zero-filled first: ReadBuffer fails unless every byte came.
        FByteCount = static_cast<std::size_t>(size);
        // The technical attributes' values follow the header's bytes in the
        // same buffer, so that a reader may keep them all by holding it.
        FBytes = MakeLoadBufferFor(0, FByteCount + kTechnicalRoom);
        // The stream already stands behind these 30 bytes, so they are copied and only the
        // remainder is read.
        std::copy(top.begin(), top.end(), FBytes.get());
        file.ReadBuffer(FBytes.get() + 30, static_cast<std::int64_t>(size - 30));
        // The views point into FBytes, which must therefore live as long as they are used. The
        // span ends at FByteCount, so the room for the technical values is never parsed.
        FHeader.ParseViews(std::span<const std::uint8_t>(FBytes.get(), FByteCount));
    } catch (const std::exception& e) {
        // The message is saved before Close, which leaves FLastError alone.
        FLastError = e.what();
        Close();
        return false;
    }

    const TAsfHeader& h = FHeader;
    // Preroll is in milliseconds and PlayDuration in 100 ns units, 10000 to the millisecond: a
    // preroll of 3000 becomes 30000000.
    const std::uint64_t prerollUnits = h.Preroll * 10000;
    // Built in the thread's own builder: its room stays for the next file.
    thread_local TByteBuilder values(kTechnicalRoom);
    values.Data().clear();
    FTechnicalCount = 0;
    // Views made once: a literal turned into a view at each call is measured anew.
    static constexpr std::u16string_view kDuration = u"Duration", kBitrate = u"Bitrate", kSeekable = u"Seekable",
                                         kBroadcast = u"Broadcast", kIsProtected = u"Is_Protected",
                                         kHasAudio = u"HasAudio", kHasVideo = u"HasVideo", kHasImage = u"HasImage",
                                         kFileSize = u"FileSize";
    // Notes each value's offset in FBytes before appending it, since values.Size() is where the
    // value will start. The order of the calls below fixes the attributes' indices on stream 0.
    auto number = [&](std::u16string_view name, WMT_ATTR_DATATYPE type, std::uint64_t value) {
        const std::size_t width = FixedWidth(type);
        FTechnical[FTechnicalCount++] = {name, type, FByteCount + values.Size(), width};
        values.ULE(value, width);
    };
    // The play duration includes the preroll, so it is taken off. The comparison yields 0 where
    // the unsigned subtraction would wrap.
    number(kDuration, WMT_TYPE_QWORD, h.PlayDuration > prerollUnits ? h.PlayDuration - prerollUnits : 0);
    // The header's maximum bitrate is used only when the streams' sum is 0.
    number(kBitrate, WMT_TYPE_DWORD, h.StreamBitrateSum ? h.StreamBitrateSum : h.MaxBitrate);
    number(kSeekable, WMT_TYPE_BOOL, (h.Flags & 2) != 0);
    number(kBroadcast, WMT_TYPE_BOOL, (h.Flags & 1) != 0);
    number(kIsProtected, WMT_TYPE_BOOL, h.Protected);
    auto any = [&](bool TAsfStreamInfo::*kind) {
        return std::any_of(h.Streams.begin(), h.Streams.end(), [&](const TAsfStreamInfo& s) { return s.*kind; });
    };
    number(kHasAudio, WMT_TYPE_BOOL, any(&TAsfStreamInfo::Audio));
    number(kHasVideo, WMT_TYPE_BOOL, any(&TAsfStreamInfo::Video));
    number(kHasImage, WMT_TYPE_BOOL, any(&TAsfStreamInfo::Image));
    number(kFileSize, WMT_TYPE_QWORD, h.FileSizeField);
    // The nine values need 2 * 8 + 7 * 4 = 44 bytes. Raise this sum with any value added above,
    // because the copy below has no bound of its own.
    static_assert(kTechnicalRoom >= 3 * 8 + 7 * 4);
    std::copy(values.Data().begin(), values.Data().end(), FBytes.get() + FByteCount);
    FFileName = fileName.native();
    FOpen = true;
    return true;
}

// Must succeed before FRecords is changed. Once FHasRecords is set it returns at once; parsing
// again would throw away earlier edits.
bool TAsfMetadataEditor::EnsureRecords() {
    if (!FOpen) return false;
    if (FHasRecords) return true;
    // The remembered position counts in the views, and Parse works on the same FHeader that holds
    // them.
    FNextView = {};
    try {
        FHeader.Parse(std::span<const std::uint8_t>(FBytes.get(), FByteCount));
        FRecords = FHeader.Records;
        FHasRecords = true;
        return true;
    } catch (const std::exception& e) {
        // The same bytes passed the same checks when they were opened.
        FLastError = e.what();
        return false;
    }
}

// Returns positions in FRecords, not attribute indices, so it is meaningful only after
// EnsureRecords. 0xFFFF selects the records of all streams.
std::vector<std::size_t> TAsfMetadataEditor::RecordsOfStream(std::uint16_t stream) const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < FRecords.size(); ++i)
        if (stream == 0xFFFF || FRecords[i].Stream == stream) out.push_back(i);
    return out;
}

// Finds the position of the index-th entry belonging to the stream, or -1 past the last one.
// `index` counts stored attributes only; callers take off the technical ones first.
std::ptrdiff_t TAsfMetadataEditor::RecordAt(std::uint16_t stream, std::size_t index) const {
    // `skip` goes down only on entries that match, as && stops before it otherwise. For streams 0,
    // 1, 0 and a search for stream 0 with skip 1, position 0 uses up the skip, position 1 is
    // passed over and 2 is returned.
    auto find = [&](const auto& list, std::size_t from, std::size_t skip) -> std::ptrdiff_t {
        for (std::size_t i = from; i < list.size(); ++i)
            if ((stream == 0xFFFF || list[i].Stream == stream) && skip-- == 0) return static_cast<std::ptrdiff_t>(i);
        return -1;
    };
    // Records can be added and erased between calls, so no position is remembered for them.
    if (FHasRecords) return find(FRecords, 0, index);
    // Readers ask for one index after the other: the views never change
    // while the editor is open, so the walk goes on from the last answer.
    const bool onward = FNextView.Valid && FNextView.Stream == stream && index >= FNextView.Index;
    // If index 4 was found at position 6, index 5 and position 7 are remembered: asking for 5 next
    // skips nothing from there, asking for 7 skips two matches. A smaller index or another stream
    // starts again at 0.
    const std::ptrdiff_t at = onward ? find(FHeader.Views, FNextView.At, index - FNextView.Index) : find(FHeader.Views, 0, index);
    if (at >= 0) FNextView = {true, stream, index + 1, static_cast<std::size_t>(at) + 1};
    return at;
}

// Fails when the number exceeds 65535 rather than cutting it short, and leaves `count` untouched
// then.
bool TAsfMetadataEditor::GetAttributeCount(std::uint16_t stream, std::uint16_t& count) const {
    std::size_t n = 0;
    if (!GetAttributeCount(stream, n) || n > 0xFFFF) return false;
    count = static_cast<std::uint16_t>(n);
    return true;
}

bool TAsfMetadataEditor::GetAttributeCount(std::uint16_t stream, std::size_t& count) const {
    if (!FOpen) return false;
    // Technical attributes belong to stream 0 alone; a count over all streams (0xFFFF) leaves them
    // out.
    std::size_t n = stream == 0 ? FTechnicalCount : 0;
    auto add = [&](const auto& list) {
        for (const auto& r : list)
            if (stream == 0xFFFF || r.Stream == stream) ++n;
    };
    if (FHasRecords) add(FRecords);
    else add(FHeader.Views);
    count = n;
    return true;
}

// The copying form of GetAttributeView: the value is owned by the result, and pictures come out as
// runtime blocks.
bool TAsfMetadataEditor::GetAttributeByIndex(std::uint16_t stream, std::uint16_t index, TWMAttribute& attribute) const {
    TWMAttributeView view;
    if (!GetAttributeView(stream, index, view)) return false;
    attribute.Name = std::move(view.Name);
    attribute.Type = view.Type;
    attribute.Language = view.Language;
    if (view.FilePicture) {
        try {
            attribute.Value = WMPictureFromFile(view.Value);
            return true;
        } catch (const EStreamError&) {
            // A picture whose lengths do not fit is handed out as it is.
        }
    }
    attribute.Value.assign(view.Value.begin(), view.Value.end());
    return true;
}

// Gives the value without copying it. Where Keep is set, it holds the buffer so that Value
// outlasts Close. Once records exist, stored values point into FRecords without a Keep, so they
// last only until the next edit or Close.
bool TAsfMetadataEditor::GetAttributeView(std::uint16_t stream, std::size_t index, TWMAttributeView& attribute) const {
    if (!FOpen) return false;
    std::size_t i = index;
    attribute.FilePicture = false;
    // A reused `attribute` would otherwise go on holding the buffer of an earlier call.
    attribute.Keep.reset();
    if (stream == 0) {
        if (i < FTechnicalCount) {
            const TTechnical& t = FTechnical[i];
            attribute.Name.assign(t.Name);
            attribute.Type = t.Type;
            attribute.Language = 0;
            attribute.Value = std::span<const std::uint8_t>(FBytes.get() + t.At, t.Size);
            attribute.Keep = FBytes;
            return true;
        }
        // On stream 0 the stored attributes follow the technical ones: with nine of those, index
        // 11 is stored attribute 2.
        i -= FTechnicalCount;
    }
    const std::ptrdiff_t at = RecordAt(stream, i);
    if (at < 0) return false;
    auto fill = [&](const std::u16string& name, TAsfDiskType type, std::uint16_t language,
                    std::span<const std::uint8_t> value) {
        attribute.Type = RuntimeType(type);
        attribute.Language = language;
        attribute.Value = value;
        if (type == TAsfDiskType::Bool && value.size() < 4) {
            // Booleans are held as four bytes; the metadata objects store two.
            std::fill(std::begin(attribute.Widened), std::end(attribute.Widened), std::uint8_t{0});
            // The value is little-endian, so the added zeros go behind it: 01 00 becomes 01 00 00
            // 00.
            std::copy(value.begin(), value.end(), attribute.Widened);
            attribute.Value = std::span<const std::uint8_t>(attribute.Widened, 4);
        }
        // Tells the caller that Value is still in the file's picture form. It depends on the name,
        // so both branches below set attribute.Name before calling fill.
        attribute.FilePicture = attribute.Type == WMT_TYPE_BINARY && IsPicture(name);
    };
    if (FHasRecords) {
        const TAsfRecord& r = FRecords[static_cast<std::size_t>(at)];
        attribute.Name = r.Name;
        fill(attribute.Name, r.Type, r.Language, r.Value);
    } else {
        const TAsfRecordView& r = FHeader.Views[static_cast<std::size_t>(at)];
        r.DecodeName(attribute.Name);
        fill(attribute.Name, r.Type, r.Language, r.Value);
        // A widened BOOL lies inside `attribute` itself and needs no hold on the buffer.
        if (attribute.Value.data() != attribute.Widened) attribute.Keep = FBytes;
    }
    return true;
}

// Changes memory only; the file follows at Flush. Later attributes of the stream move down by one
// index, so a caller deleting several should go from the highest index to the lowest.
bool TAsfMetadataEditor::DeleteAttribute(std::uint16_t stream, std::uint16_t index) {
    if (!EnsureRecords()) return false;
    std::size_t i = index;
    if (stream == 0) {
        // Technical attributes are computed from the header and have no record to erase.
        if (i < FTechnicalCount) return false;
        i -= FTechnicalCount;
    }
    const auto records = RecordsOfStream(stream);
    if (i >= records.size()) return false;
    FRecords.erase(FRecords.begin() + static_cast<std::ptrdiff_t>(records[i]));
    return true;
}

// Appends without looking for an existing attribute of that name, so duplicates are possible.
// `index` is set only on success.
bool TAsfMetadataEditor::AddAttribute(std::uint16_t stream, std::u16string_view name, std::uint16_t& index,
                                      WMT_ATTR_DATATYPE type, std::uint16_t language,
                                      std::span<const std::uint8_t> value) {
    // 0xFFFF means "all streams" when reading and cannot be the home of a record.
    if (!FOpen || stream == 0xFFFF || name.empty() || type >= WMT_TYPE_UNKNOWN || IsTechnicalWMAttribute(name))
        return false;
    if (!EnsureRecords()) return false;
    const std::size_t width = FixedWidth(type);
    if (width != 0 && value.size() != width) return false;
    // The name's size in bytes, closing zero included, has to fit 16 bits: 32766 characters give
    // 65534 and pass, one more gives 65536.
    if (value.size() > 0xFFFFFFFFu || (name.size() + 1) * 2 > 0xFFFF) return false;
    TAsfRecord r;
    r.Name = std::u16string(name);
    r.Type = DiskType(type);
    r.Language = language;
    r.Stream = stream;
    try {
        // Pictures arrive as runtime blocks and are held in the file's form, the same form parsed
        // records have, so reading converts both alike.
        if (type == WMT_TYPE_BINARY && IsPicture(name)) r.Value = WMPictureToFile(value);
        else r.Value.assign(value.begin(), value.end());
    } catch (const EStreamError&) {
        return false;
    }
    r.Store = TAsfStore::ExtendedContent;
    std::uint16_t count = 0;
    FRecords.push_back(std::move(r));
    // Counted after the append so that the new record is included; if the stream now has more than
    // 65535 attributes, the append is undone.
    if (!GetAttributeCount(stream, count)) {
        FRecords.pop_back();
        return false;
    }
    // The new record is the last of its stream. With nine technical and three stored attributes on
    // stream 0 the count is now 13 and the index 12.
    index = static_cast<std::uint16_t>(count - 1);
    return true;
}

// For 0xFFFF the search runs over stream 0, and the indices returned are to be used with stream 0.
// The result is empty when nothing is open.
std::vector<std::uint16_t> TAsfMetadataEditor::GetAttributeIndices(std::uint16_t stream, std::u16string_view name) const {
    std::vector<std::uint16_t> out;
    std::uint16_t count = 0;
    if (!GetAttributeCount(stream == 0xFFFF ? 0 : stream, count)) return out;
    TWMAttribute a;
    for (std::uint16_t i = 0; i < count; ++i)
        if (GetAttributeByIndex(stream == 0xFFFF ? 0 : stream, i, a) && a.Name == name) out.push_back(i);
    return out;
}

bool TAsfMetadataEditor::GetCodecInfo(std::uint32_t index, std::u16string& name, std::u16string& description) const {
    if (!FOpen || index >= FHeader.Codecs.size()) return false;
    name = FHeader.Codecs[index].Name;
    description = FHeader.Codecs[index].Description;
    return true;
}

// Moves the texts out instead of copying them, so ask for each entry once: afterwards neither this
// method nor GetCodecInfo can count on its content until the file is opened again.
bool TAsfMetadataEditor::TakeCodecInfo(std::uint32_t index, std::u16string& name, std::u16string& description) {
    if (!FOpen || index >= FHeader.Codecs.size()) return false;
    name = std::move(FHeader.Codecs[index].Name);
    description = std::move(FHeader.Codecs[index].Description);
    return true;
}

// On success the file is opened anew, so records go back to views, and indices and views obtained
// earlier should be fetched again.
bool TAsfMetadataEditor::Flush() {
    if (!EnsureRecords()) return false;
    try {
        const std::filesystem::path fileName(FFileName);
        const std::uint64_t oldSize = FHeader.OriginalSize;
        const std::uint64_t needed = FHeader.NeededSize(FRecords);
        // A smaller header is filled up with a Padding object, which takes at least 24 bytes for
        // its GUID and size. With an old size of 5000, a need of 4976 fits exactly, while 4990
        // leaves a gap of 10 that no object can fill.
        const bool fits = needed == oldSize || (needed < oldSize && oldSize - needed >= 24);
        if (fits) {
            // Built to exactly the old size, so everything behind the header keeps its place.
            const auto header = FHeader.Build(FRecords, oldSize, 0);
            TFileStream file(fileName, TFileMode::fmOpenReadWrite);
            // Checked before the first write, because the old header size and layout hold only for
            // the file as it was opened.
            if (static_cast<std::uint64_t>(file.Size()) != FFileSize) throw EWriteError("the file changed since it was opened");
            file.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
            file.Flush();
            // Closed here because Open below reads the same file again.
            file.Close();
        } else {
            // The extra padding gives later edits room to be written in place.
            const std::uint64_t newSize = needed + RewritePadding;
            // The last argument is the size of the whole new file: 1000000 bytes with a header
            // going from 5000 to 9000 make 1004000.
            const auto header = FHeader.Build(FRecords, newSize, FFileSize - oldSize + newSize);
            // The source is local to the callback, so it is closed before WriteFileAtomically goes
            // on.
            WriteFileAtomically(fileName, [&](TStream& out) {
                TFileStream source(fileName, TFileMode::fmOpenRead);
                if (static_cast<std::uint64_t>(source.Size()) != FFileSize) throw EWriteError("the file changed since it was opened");
                out.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
                // Everything behind the old header is copied as it is.
                source.SetPosition(static_cast<std::int64_t>(oldSize));
                const auto rest = static_cast<std::int64_t>(FFileSize - oldSize);
                if (rest > 0) out.CopyFrom(source, rest);
            });
        }
        // What is on disk now is the new original.
        return Open(fileName);
    } catch (const std::exception& e) {
        // The editor is still open with its edits in FRecords, so Flush can be called again.
        FLastError = e.what();
        return false;
    }
}

// Also the first step of both Open overloads. FLastError stays so that a failed Open can still be
// explained. Resetting FBytes gives up only the editor's own hold: views with a Keep remain
// readable.
void TAsfMetadataEditor::Close() {
    FOpen = false;
    FHeader = TAsfHeader();
    FTechnicalCount = 0;
    FNextView = {};
    FRecords.clear();
    FHasRecords = false;
    FBytes.reset();
    FByteCount = 0;
    FFileSize = 0;
}
