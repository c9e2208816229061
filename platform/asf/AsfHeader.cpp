/*
 * Reads the header of an ASF file into stream facts and a list of attributes, and writes a new
 * header around a changed list. Both parse entries run ParseAll, which collects views into the
 * caller's bytes, so those bytes must outlive the views. Parse also copies the views into owned
 * records and keeps the other objects as they were, which BuildObjects later writes back with the
 * attribute objects rebuilt in their old places. Build therefore needs a header read through
 * Parse. NeededSize gives the size without padding, from which a caller can choose the target size
 * for Build.
 */
#include "platform/asf/AsfHeader.h"

#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/Text.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

// Gathers hex digits in pairs and skips any other character, so braces and dashes may stand
// anywhere or be left out. Throws std::invalid_argument unless there are exactly 32 digits. A text
// that begins 75B22630-668E gives the bytes 30 26 B2 75 8E 66.
TAsfGuid TAsfGuid::FromText(std::string_view text) {
    // Hex digits in text order; the first three fields are stored little-endian.
    std::array<std::uint8_t, 16> be{};
    std::size_t n = 0;
    // Holds the first digit of a pair until the second one comes; -1 means none is waiting.
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (high < 0) {
            high = v;
        } else {
            if (n >= be.size()) throw std::invalid_argument("GUID text too long");
            be[n++] = static_cast<std::uint8_t>(high << 4 | v);
            high = -1;
        }
    }
    // Also catches an odd digit left over, even a lone 33rd one after sixteen full bytes.
    if (n != be.size() || high >= 0) throw std::invalid_argument("GUID text too short");
    TAsfGuid g;
    // Reverses the 4-byte field and the two 2-byte fields and leaves the last eight bytes alone.
    // The table undoes itself, so ToText can use the same one.
    static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i) g.Bytes[static_cast<std::size_t>(i)] = be[static_cast<std::size_t>(order[i])];
    return g;
}

std::u16string TAsfGuid::ToText() const {
    static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string out = "{";
    char buf[3];
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        std::snprintf(buf, sizeof buf, "%02X", Bytes[static_cast<std::size_t>(order[i])]);
        out += buf;
    }
    out += '}';
    return U16(out);
}

namespace AsfGuids {
// These constants are built at program start, so a mistyped literal would throw before main and
// end the program. The order against other translation units is not fixed, so static initializers
// elsewhere must not rely on them.
const TAsfGuid Header = TAsfGuid::FromText("75B22630-668E-11CF-A6D9-00AA0062CE6C");
const TAsfGuid Data = TAsfGuid::FromText("75B22636-668E-11CF-A6D9-00AA0062CE6C");
const TAsfGuid FileProperties = TAsfGuid::FromText("8CABDCA1-A947-11CF-8EE4-00C00C205365");
const TAsfGuid StreamProperties = TAsfGuid::FromText("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
const TAsfGuid HeaderExtension = TAsfGuid::FromText("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
const TAsfGuid CodecList = TAsfGuid::FromText("86D15240-311D-11D0-A3A4-00A0C90348F6");
const TAsfGuid ContentDescription = TAsfGuid::FromText("75B22633-668E-11CF-A6D9-00AA0062CE6C");
const TAsfGuid ExtendedContentDescription = TAsfGuid::FromText("D2D0A440-E307-11D2-97F0-00A0C95EA850");
const TAsfGuid StreamBitrateProperties = TAsfGuid::FromText("7BF875CE-468D-11D1-8D82-006097C9A2B2");
const TAsfGuid Padding = TAsfGuid::FromText("1806D474-CADF-4509-A4BA-9AABCB96AAE8");
const TAsfGuid Metadata = TAsfGuid::FromText("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA");
const TAsfGuid MetadataLibrary = TAsfGuid::FromText("44231C94-9498-49D1-A141-1D134E457054");
const TAsfGuid ContentEncryption = TAsfGuid::FromText("2211B3FB-BD23-11D2-B4B7-00C04FB5D7CB");
const TAsfGuid ExtendedContentEncryption = TAsfGuid::FromText("298AE614-2622-4C17-B935-DAE07EE9289C");
const TAsfGuid AudioMedia = TAsfGuid::FromText("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
const TAsfGuid VideoMedia = TAsfGuid::FromText("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
const TAsfGuid ImageMedia = TAsfGuid::FromText("3AFB65E2-47EF-40F2-AC2C-70A90D71D343");
const TAsfGuid HeaderExtensionReserved = TAsfGuid::FromText("ABD3D211-A9BA-11CF-8EE6-00C00C205365");
}  // namespace AsfGuids

namespace {
constexpr std::size_t kObjectHeader = 24;  // GUID + 64-bit size
constexpr std::size_t kCountCap = 0xFFFF;  // every record count is a 16-bit field

// Takes the bytes in disk order, which is also the order FromText produces, so the result compares
// directly with the constants above.
TAsfGuid ReadGuid(TByteCursor& c) {
    TAsfGuid g;
    c.Read(g.Bytes.data(), 16);
    return g;
}

// UTF-16LE text of a field whose length counts bytes; a closing zero is dropped.
std::u16string ReadText(TByteCursor& c, std::size_t bytes) {
    std::u16string s = Utf16LEBytesToString(c.Take(bytes));
    while (!s.empty() && s.back() == 0) s.pop_back();
    return s;
}

// Walks objects inside a body: calls f(id, whole object bytes, body bytes).
template <typename F>
void WalkObjects(std::span<const std::uint8_t> data, F&& f) {
    TByteCursor c(data);
    while (c.Remaining() > 0) {
        const std::size_t start = c.Position();
        const TAsfGuid id = ReadGuid(c);
        const std::uint64_t size = c.U64LE();
        // The size counts its own 24 bytes, so a smaller one is refused first; otherwise the
        // subtraction would wrap to a huge number. Comparing size - 24 with the rest, instead of
        // adding 24 to a position, keeps a size near 2^64 from wrapping too. A size of exactly 24
        // is an object with an empty body.
        if (size < kObjectHeader || size - kObjectHeader > c.Remaining())
            throw EReadError("ASF object size outside its parent");
        auto body = c.Take(static_cast<std::size_t>(size - kObjectHeader));
        f(id, data.subspan(start, static_cast<std::size_t>(size)), body);
    }
}

void AppendObject(TByteBuilder& b, const TAsfGuid& id, const std::vector<std::uint8_t>& body) {
    b.Bytes(id.Bytes.data(), 16).U64LE(body.size() + kObjectHeader).Bytes(body);
}

std::vector<std::uint8_t> TextBytesWithZero(std::u16string_view text) {
    auto bytes = StringToUtf16LEBytes(text);
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// Booleans are held as 4 bytes; the metadata objects store them in 2.
std::vector<std::uint8_t> DiskValue(const TAsfRecord& r, std::size_t boolWidth) {
    // Only Booleans change width on the way to disk; other values are copied as they are.
    if (r.Type != TAsfDiskType::Bool) return r.Value;
    std::uint64_t v = 0;
    // Runs from the last byte down because the value is little-endian: 01 00 00 00 gives 1, which
    // is 01 00 at width 2. An empty value gives 0.
    for (std::size_t i = r.Value.size(); i-- > 0;) v = (v << 8) | r.Value[i];
    TByteBuilder b;
    b.ULE(v, boolWidth);
    return b.Release();
}

// Zeros added at the end of a little-endian number do not change it: 01 00 becomes 01 00 00 00. A
// value of 4 bytes or more stays as it is.
std::vector<std::uint8_t> BoolAsFourBytes(std::vector<std::uint8_t> value) {
    if (value.size() < 4) value.resize(4, 0);
    return value;
}

// The order is that of the five lengths and texts on disk, so an index here is also the slot in
// ParseTop and BuildObjects. The literals live as long as the program, which lets a view point to
// them through FixedName.
constexpr std::u16string_view kContentNames[5] = {u"Title", u"Author", u"Copyright", u"Description", u"Rating"};

// The limit leaves room for the closing zero that contentObject may add: 0xFFFD + 2 is 0xFFFF, the
// most a 16-bit length can state. The name must match exactly, including case.
bool FitsContentDescription(const TAsfRecord& r) {
    return r.Type == TAsfDiskType::Unicode && r.Language == 0 && r.Stream == 0 && r.Value.size() <= 0xFFFD &&
           std::find(std::begin(kContentNames), std::end(kContentNames), r.Name) != std::end(kContentNames);
}

// This object has no fields for language or stream and uses 16-bit lengths. The name is measured
// with its closing zero, so the longest one has 32766 units: 32767 * 2 is 65534.
bool FitsExtended(const TAsfRecord& r) {
    return r.Language == 0 && r.Stream == 0 && r.Type != TAsfDiskType::Guid && r.Value.size() <= 0xFFFF &&
           (r.Name.size() + 1) * 2 <= 0xFFFF;
}

bool FitsMetadata(const TAsfRecord& r) {
    return r.Language == 0 && r.Type != TAsfDiskType::Guid && r.Value.size() <= 0xFFFF &&
           (r.Name.size() + 1) * 2 <= 0xFFFF;
}

// Where a record is written: its own object when it still fits there, else
// the most general object that takes it.
TAsfStore Placement(const TAsfRecord& r) {
    // A record tied to a stream cannot go into the extended object, which has no stream field, so
    // the choice is between the two metadata objects.
    if (r.Stream != 0) return FitsMetadata(r) && r.Store == TAsfStore::Metadata ? TAsfStore::Metadata : TAsfStore::MetadataLibrary;
    if (r.Store == TAsfStore::MetadataLibrary) return TAsfStore::MetadataLibrary;
    if (r.Store == TAsfStore::Metadata && FitsMetadata(r)) return TAsfStore::Metadata;
    // For stream 0 this test and FitsMetadata agree, so a Metadata record that failed its own test
    // goes on to the library. So does an extended record whose value has grown to 70000 bytes,
    // because lengths there are 32 bits.
    if (FitsExtended(r)) return TAsfStore::ExtendedContent;
    return TAsfStore::MetadataLibrary;
}
}  // namespace

// Content Description stores no names, only five fixed places, so its views carry FixedName
// instead of name bytes. The old content of out is replaced in both cases.
void TAsfRecordView::DecodeName(std::u16string& out) const {
    if (!FixedName.empty()) {
        out.assign(FixedName);
        return;
    }
    // Closing zeros are left out before the units are copied.
    std::size_t units = NameBytes.size() / 2;
    while (units > 0 && NameBytes[2 * units - 2] == 0 && NameBytes[2 * units - 1] == 0) --units;
    out = Utf16LEBytesToString(NameBytes.first(units * 2));
}

// Gives Booleans one width for users of the records, whether they came from 4 bytes in the
// extended object or 2 in a metadata object.
std::vector<std::uint8_t> TAsfRecordView::HeldValue() const {
    std::vector<std::uint8_t> value(Value.begin(), Value.end());
    if (Type == TAsfDiskType::Bool) value = BoolAsFourBytes(std::move(value));
    return value;
}

// Records follow the sorted order of Views, and BuildObjects relies on that order when several
// values share a name.
void TAsfHeader::Parse(std::span<const std::uint8_t> header) {
    ParseAll(header, true);
    Records.reserve(Views.size());
    for (const TAsfRecordView& v : Views) {
        TAsfRecord r;
        v.DecodeName(r.Name);
        r.Type = v.Type;
        r.Language = v.Language;
        r.Stream = v.Stream;
        r.Value = v.HeldValue();
        r.Store = v.Store;
        Records.push_back(std::move(r));
    }
}

// The kept object lists stay empty here, so Build on such an instance would have no stream or file
// properties to write back. This entry suits reading only.
void TAsfHeader::ParseViews(std::span<const std::uint8_t> header) { ParseAll(header, false); }

// Starts from a fresh state, so an instance can parse again. When a read error is thrown part of
// the way, the fields hold what was read up to there.
void TAsfHeader::ParseAll(std::span<const std::uint8_t> header, bool keep) {
    *this = TAsfHeader();
    // Room for the attributes of a usual file at once instead of growing
    // object by object.
    Views.reserve(16);
    TByteCursor c(header);
    if (ReadGuid(c) != AsfGuids::Header) throw EReadError("not an ASF header");
    const std::uint64_t size = c.U64LE();
    // The span must be the header object and nothing more: even one byte of the object behind it
    // makes the sizes differ.
    if (size != header.size()) throw EReadError("ASF header size mismatch");
    c.Skip(4);  // object count: the walk below is bounded by the bytes instead
    FReserved1 = c.U8();
    FReserved2 = c.U8();
    OriginalSize = size;
    WalkObjects(c.Rest(), [&](const TAsfGuid& id, std::span<const std::uint8_t> whole, std::span<const std::uint8_t> body) {
        if (id == AsfGuids::Padding) {
            // Padding is counted but not kept, since Build writes one new padding object of the
            // size it needs.
            PaddingSize += whole.size();
            return;
        }
        if (id == AsfGuids::ContentDescription || id == AsfGuids::ExtendedContentDescription) {
            (id == AsfGuids::ContentDescription ? FContentAt : FExtendedAt) = static_cast<int>(FTop.size());
            // An empty placeholder marks where the rebuilt object goes. If a second object of the
            // same kind follows, the index moves on to it and the first placeholder writes
            // nothing, while the attributes of both are still read.
            if (keep) FTop.push_back({id, {}});
            ParseTop(id, body);
            return;
        }
        if (id == AsfGuids::HeaderExtension) {
            if (FExtensionAt >= 0) throw EReadError("two ASF header extensions");
            FExtensionAt = static_cast<int>(FTop.size());
            if (keep) FTop.push_back({id, {}});
            ParseExtension(body, keep);
            return;
        }
        // Kept whole with its own header, so even an object unknown to ParseTop is written back
        // byte for byte.
        if (keep) FTop.push_back({id, std::vector<std::uint8_t>(whole.begin(), whole.end())});
        ParseTop(id, body);
    });
    // Each stream's rate: an audio stream's own format records its average;
    // the Stream Bitrate Properties object may state more (VBR encoders put
    // the peak there), so it counts only for streams without that average.
    auto stated = [&](std::uint16_t number) {
        std::uint64_t rate = 0;
        for (const auto& [n, r] : FStatedBitrates)
            if (n == number) rate = r;
        return rate;
    };
    std::uint64_t sum = 0;
    // Summed after the walk, because the bitrate object may stand before the streams. 16000 bytes
    // a second count as 128000 bits, and the widening to 64 bits comes before the multiplication
    // so that a large rate cannot wrap.
    for (const auto& st : Streams) sum += st.BytesPerSecond != 0 ? std::uint64_t{st.BytesPerSecond} * 8 : stated(st.Number);
    // With no stream listed there is nothing to match the stated rates against, so they are added
    // up as they stand.
    if (Streams.empty())
        for (const auto& [n, r] : FStatedBitrates) sum += r;
    StreamBitrateSum = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFFu));
    // The attributes in the order of their objects, whatever order the
    // objects stand in: the values of one name (the first in Content
    // Description, the next ones in the extended or library objects) then
    // read in the order they were given, as other readers list them.
    std::stable_sort(Views.begin(), Views.end(),
                     [](const TAsfRecordView& a, const TAsfRecordView& b) { return a.Store < b.Store; });
}

void TAsfHeader::ParseTop(const TAsfGuid& id, std::span<const std::uint8_t> body) {
    TByteCursor c(body);
    if (id == AsfGuids::FileProperties) {
        c.Skip(16);
        // Stands 16 bytes into the body, thus 40 into the object. Build patches the same place
        // with the new file size.
        FileSizeField = c.U64LE();
        c.Skip(8);  // creation date
        DataPackets = c.U64LE();
        PlayDuration = c.U64LE();
        c.Skip(8);  // send duration
        Preroll = c.U64LE();
        Flags = c.U32LE();
        c.Skip(8);  // packet sizes
        MaxBitrate = c.U32LE();
        HasFileProperties = true;
    } else if (id == AsfGuids::StreamProperties) {
        TAsfStreamInfo s;
        const TAsfGuid type = ReadGuid(c);
        s.Audio = type == AsfGuids::AudioMedia;
        s.Video = type == AsfGuids::VideoMedia;
        s.Image = type == AsfGuids::ImageMedia;
        c.Skip(16 + 8);
        const std::uint32_t typeLength = c.U32LE();
        c.Skip(4);
        // The low seven bits are the stream number and the top bit is a flag: 0x8001 is stream 1.
        // The bitrate records are masked in the same way so that the numbers match.
        s.Number = c.U16LE() & 0x7F;
        c.Skip(4);
        TByteCursor format = c.Sub(typeLength);
        // These fields are the first 16 bytes of a wave format block. A shorter block leaves them
        // at their defaults, and the stream is listed all the same.
        if (s.Audio && format.Remaining() >= 16) {
            s.FormatTag = format.U16LE();
            s.Channels = format.U16LE();
            s.SampleRate = format.U32LE();
            s.BytesPerSecond = format.U32LE();
            format.Skip(2);
            s.BitsPerSample = format.U16LE();
        }
        Streams.push_back(s);
    } else if (id == AsfGuids::StreamBitrateProperties) {
        const std::uint16_t count = c.U16LE();
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::uint16_t number = c.U16LE() & 0x7F;
            FStatedBitrates.push_back({number, c.U32LE()});
        }
    } else if (id == AsfGuids::CodecList) {
        c.Skip(16);
        const std::uint32_t count = c.U32LE();
        // The loop also ends when the bytes run out, so a count that is too high costs no error
        // once the last full entry is read.
        for (std::uint32_t i = 0; i < count && c.Remaining() > 0; ++i) {
            TAsfCodecEntry e;
            c.Skip(2);
            // These two lengths count UTF-16 units and are doubled; the length of the codec
            // information below counts bytes.
            e.Name = ReadText(c, std::size_t{c.U16LE()} * 2);
            e.Description = ReadText(c, std::size_t{c.U16LE()} * 2);
            c.Skip(c.U16LE());
            Codecs.push_back(std::move(e));
        }
    } else if (id == AsfGuids::ContentEncryption || id == AsfGuids::ExtendedContentEncryption) {
        Protected = true;
    } else if (id == AsfGuids::ContentDescription) {
        std::uint16_t lengths[5];
        for (auto& l : lengths) l = c.U16LE();
        for (int i = 0; i < 5; ++i) {
            auto bytes = c.Take(lengths[i]);
            // A length of 0 makes no record, so an empty text and a missing one look the same to
            // callers.
            if (bytes.empty()) continue;
            TAsfRecordView r;
            r.FixedName = kContentNames[i];
            r.Type = TAsfDiskType::Unicode;
            r.Value = bytes;
            r.Store = TAsfStore::ContentDescription;
            Views.push_back(r);
        }
    } else if (id == AsfGuids::ExtendedContentDescription) {
        const std::uint16_t count = c.U16LE();
        // Each record takes at least its three length and type fields.
        Views.reserve(Views.size() + std::min<std::size_t>(count, c.Remaining() / 6));
        for (std::uint16_t i = 0; i < count; ++i) {
            TAsfRecordView r;
            r.NameBytes = c.Take(c.U16LE());
            const std::uint16_t type = c.U16LE();
            if (type > 5) throw EReadError("unknown extended content type");
            r.Type = static_cast<TAsfDiskType>(type);
            r.Value = c.Take(c.U16LE());
            r.Store = TAsfStore::ExtendedContent;
            Views.push_back(r);
        }
    }
}

void TAsfHeader::ParseExtension(std::span<const std::uint8_t> body, bool keep) {
    TByteCursor c(body);
    const auto prefix = c.Take(18);
    if (keep) FExtensionPrefix.assign(prefix.begin(), prefix.end());
    const std::uint32_t dataSize = c.U32LE();
    if (dataSize > c.Remaining()) throw EReadError("ASF header extension data outside the object");
    WalkObjects(c.Take(dataSize), [&](const TAsfGuid& id, std::span<const std::uint8_t> whole, std::span<const std::uint8_t> inner) {
        if (id == AsfGuids::Padding) {
            PaddingSize += whole.size();
            return;
        }
        // Both objects use the same record layout, so one loop reads them. They differ in their
        // limits: only the library may hold type 6 and values longer than 65535 bytes.
        const bool library = id == AsfGuids::MetadataLibrary;
        if (id == AsfGuids::Metadata || library) {
            (library ? FLibraryAt : FMetadataAt) = static_cast<int>(FExtensionChildren.size());
            if (keep) FExtensionChildren.push_back({id, {}});
            TByteCursor m(inner);
            const std::uint16_t count = m.U16LE();
            // Each record takes at least 12 bytes, so a count of 65535 with only 120 bytes left
            // reserves room for ten records.
            Views.reserve(Views.size() + std::min<std::size_t>(count, m.Remaining() / 12));
            for (std::uint16_t i = 0; i < count; ++i) {
                TAsfRecordView r;
                r.Language = m.U16LE();
                r.Stream = m.U16LE();
                const std::uint16_t nameLength = m.U16LE();
                const std::uint16_t type = m.U16LE();
                if (type > 6 || (type == 6 && !library)) throw EReadError("unknown metadata type");
                r.Type = static_cast<TAsfDiskType>(type);
                const std::uint32_t valueLength = m.U32LE();
                if (!library && valueLength > 0xFFFF) throw EReadError("metadata value too long");
                r.NameBytes = m.Take(nameLength);
                r.Value = m.Take(valueLength);
                r.Store = library ? TAsfStore::MetadataLibrary : TAsfStore::Metadata;
                Views.push_back(r);
            }
            return;
        }
        if (keep) FExtensionChildren.push_back({id, std::vector<std::uint8_t>(whole.begin(), whole.end())});
    });
}

// Works in two steps: the records are dealt out to the objects, then the kept objects are written
// in their old order with the rebuilt ones at their placeholders. The lists hold pointers into
// records, so that vector must not change during the call.
std::vector<std::uint8_t> TAsfHeader::BuildObjects(const std::vector<TAsfRecord>& records) const {
    // Sort the records into the objects that take them. The values of one
    // name go into objects in the order readers list them (Content
    // Description, extended, Metadata, Metadata Library), so that they keep
    // their order; the extended object holds a name once.
    const TAsfRecord* content[5] = {};
    std::vector<const TAsfRecord*> extended, metadata, library;
    // The latest object that took a value of this name and stream so far. Later values may not go
    // into an earlier object, or readers would list them in the wrong order.
    std::map<std::pair<std::u16string, std::uint16_t>, TAsfStore> furthest;
    std::set<std::u16string> inExtended;
    for (const auto& r : records) {
        const auto key = std::make_pair(r.Name, r.Stream);
        const auto at = furthest.find(key);
        const TAsfStore floor = at == furthest.end() ? TAsfStore::ContentDescription : at->second;
        TAsfStore store = TAsfStore::MetadataLibrary;
        // A place in Content Description is open only while no value of the name has gone further.
        // Records that came from the metadata objects are not moved here.
        if (FitsContentDescription(r) && floor == TAsfStore::ContentDescription &&
            (r.Store == TAsfStore::ContentDescription || r.Store == TAsfStore::ExtendedContent)) {
            auto slot = std::find(std::begin(kContentNames), std::end(kContentNames), r.Name) - std::begin(kContentNames);
            // Takes one value for each name. Of three "Author" texts the first takes the slot, the
            // second falls through to the extended object, and the third finds the name there
            // already and goes to the library.
            if (!content[slot]) {
                content[slot] = &r;
                furthest[key] = TAsfStore::ContentDescription;
                continue;
            }
        }
        store = Placement(r);
        if (store == TAsfStore::ExtendedContent && (floor > TAsfStore::ExtendedContent || inExtended.contains(r.Name)))
            store = TAsfStore::MetadataLibrary;
        if (store == TAsfStore::Metadata && floor > TAsfStore::Metadata) store = TAsfStore::MetadataLibrary;
        furthest[key] = store;
        switch (store) {
            case TAsfStore::Metadata: metadata.push_back(&r); break;
            case TAsfStore::MetadataLibrary: library.push_back(&r); break;
            default:
                // Placement does not return ContentDescription, so only extended records arrive
                // here.
                extended.push_back(&r);
                inExtended.insert(r.Name);
                break;
        }
    }
    // Checked before the objects are built, because the counts are cast to 16 bits there.
    if (extended.size() > kCountCap || metadata.size() > kCountCap || library.size() > kCountCap)
        throw EWriteError("too many ASF attributes");

    auto contentObject = [&]() {
        TByteBuilder b;
        std::vector<std::uint8_t> texts[5];
        for (int i = 0; i < 5; ++i) {
            if (content[i]) {
                texts[i] = content[i]->Value;
                // Other readers expect the closing zero inside the length.
                if (texts[i].size() < 2 || texts[i][texts[i].size() - 1] != 0 || texts[i][texts[i].size() - 2] != 0) {
                    texts[i].push_back(0);
                    texts[i].push_back(0);
                }
            }
            // The five lengths come first and the texts follow in a second loop, the layout that
            // ParseTop reads. The cast loses nothing, since FitsContentDescription left room for
            // the added zero.
            b.U16LE(static_cast<std::uint16_t>(texts[i].size()));
        }
        for (auto& t : texts) b.Bytes(t);
        TByteBuilder o;
        AppendObject(o, AsfGuids::ContentDescription, b.Data());
        return o.Release();
    };
    auto extendedObject = [&]() {
        TByteBuilder b;
        b.U16LE(static_cast<std::uint16_t>(extended.size()));
        for (const TAsfRecord* r : extended) {
            const auto name = TextBytesWithZero(r->Name);
            b.U16LE(static_cast<std::uint16_t>(name.size())).Bytes(name);
            const auto value = DiskValue(*r, 4);
            b.U16LE(static_cast<std::uint16_t>(r->Type)).U16LE(static_cast<std::uint16_t>(value.size())).Bytes(value);
        }
        TByteBuilder o;
        AppendObject(o, AsfGuids::ExtendedContentDescription, b.Data());
        return o.Release();
    };
    auto metadataObject = [&](const std::vector<const TAsfRecord*>& list, const TAsfGuid& id) {
        TByteBuilder b;
        b.U16LE(static_cast<std::uint16_t>(list.size()));
        for (const TAsfRecord* r : list) {
            const auto name = TextBytesWithZero(r->Name);
            const auto value = DiskValue(*r, 2);
            // Placement sends records to the library without testing the name length, so it must
            // be tested here before the 16-bit cast.
            if (name.size() > 0xFFFF || value.size() > 0xFFFFFFFFu) throw EWriteError("ASF attribute too large");
            b.U16LE(r->Language).U16LE(r->Stream).U16LE(static_cast<std::uint16_t>(name.size()));
            b.U16LE(static_cast<std::uint16_t>(r->Type)).U32LE(static_cast<std::uint32_t>(value.size()));
            b.Bytes(name).Bytes(value);
        }
        TByteBuilder o;
        AppendObject(o, id, b.Data());
        return o.Release();
    };
    const bool anyContent = std::any_of(std::begin(content), std::end(content), [](auto* p) { return p != nullptr; });

    // The Header Extension with its children, metadata objects rebuilt in place.
    auto extensionObject = [&]() {
        TByteBuilder data;
        bool metadataDone = false, libraryDone = false;
        for (std::size_t i = 0; i < FExtensionChildren.size(); ++i) {
            if (static_cast<int>(i) == FMetadataAt) {
                // With no records left the object is dropped instead of written empty. It still
                // counts as done, so the lines after the loop do not add it again.
                if (!metadata.empty()) data.Bytes(metadataObject(metadata, AsfGuids::Metadata));
                metadataDone = true;
            } else if (static_cast<int>(i) == FLibraryAt) {
                if (!library.empty()) data.Bytes(metadataObject(library, AsfGuids::MetadataLibrary));
                libraryDone = true;
            } else {
                data.Bytes(FExtensionChildren[i].Bytes);
            }
        }
        if (!metadataDone && !metadata.empty()) data.Bytes(metadataObject(metadata, AsfGuids::Metadata));
        if (!libraryDone && !library.empty()) data.Bytes(metadataObject(library, AsfGuids::MetadataLibrary));
        TByteBuilder body;
        // A header that had no extension has no prefix to keep, so the standard 18 bytes are
        // written: the reserved GUID and a 16-bit 6.
        if (FExtensionPrefix.size() == 18) body.Bytes(FExtensionPrefix);
        else body.Bytes(AsfGuids::HeaderExtensionReserved.Bytes.data(), 16).U16LE(6);
        if (data.Size() > 0xFFFFFFFFu) throw EWriteError("ASF header extension too large");
        body.U32LE(static_cast<std::uint32_t>(data.Size())).Bytes(data.Data());
        TByteBuilder o;
        AppendObject(o, AsfGuids::HeaderExtension, body.Data());
        return o.Release();
    };

    TByteBuilder out;
    bool contentDone = false, extendedDone = false, extensionDone = false;
    for (std::size_t i = 0; i < FTop.size(); ++i) {
        const int at = static_cast<int>(i);
        if (at == FContentAt) {
            if (anyContent) out.Bytes(contentObject());
            contentDone = true;
        } else if (at == FExtendedAt) {
            if (!extended.empty()) out.Bytes(extendedObject());
            extendedDone = true;
        } else if (at == FExtensionAt) {
            // Written even when no attribute is left in it, because its other children must
            // survive.
            out.Bytes(extensionObject());
            extensionDone = true;
        } else {
            out.Bytes(FTop[i].Bytes);
        }
    }
    if (!contentDone && anyContent) out.Bytes(contentObject());
    if (!extendedDone && !extended.empty()) out.Bytes(extendedObject());
    if (!extensionDone && (!metadata.empty() || !library.empty())) out.Bytes(extensionObject());
    return out.Release();
}

// The 30 bytes are the 24 of GUID and size, 4 for the object count and 2 reserved. The objects are
// really built to be measured, so the call costs nearly as much as Build.
std::uint64_t TAsfHeader::NeededSize(const std::vector<TAsfRecord>& records) const {
    return 30 + BuildObjects(records).size();
}

// A targetSize of 0 asks for a header without padding, and a fileSize of 0 leaves the recorded
// file size as it was. Any other target is met exactly or EWriteError is thrown.
std::vector<std::uint8_t> TAsfHeader::Build(const std::vector<TAsfRecord>& records, std::uint64_t targetSize,
                                            std::uint64_t fileSize) const {
    std::vector<std::uint8_t> objects = BuildObjects(records);
    std::uint64_t size = 30 + objects.size();
    std::uint64_t padding = 0;
    if (targetSize != 0) {
        // A gap of 1 to 23 bytes cannot be filled, since a padding object needs 24 for its own
        // header. With 1000 bytes of header a target of 1000 passes, 1010 throws, and 1024 adds a
        // padding object with an empty body.
        if (targetSize < size || (targetSize > size && targetSize - size < kObjectHeader))
            throw EWriteError("ASF header does not fit its room");
        padding = targetSize - size;
        size = targetSize;
    }
    // Count the children: the objects we wrote, plus the padding.
    std::uint32_t count = 0;
    WalkObjects(objects, [&](const TAsfGuid&, auto, auto) { ++count; });
    TByteBuilder b(static_cast<std::size_t>(size));
    b.Bytes(AsfGuids::Header.Bytes.data(), 16).U64LE(size).U32LE(count + (padding ? 1 : 0)).U8(FReserved1).U8(FReserved2);
    const std::size_t objectsAt = b.Size();
    b.Bytes(objects);
    // The stated size covers the padding object's own header, so only the bytes after it are
    // filled.
    if (padding) b.Bytes(AsfGuids::Padding.Bytes.data(), 16).U64LE(padding).Fill(0, static_cast<std::size_t>(padding - kObjectHeader));
    // The File Properties object records the size of the whole file.
    if (fileSize != 0) {
        std::size_t at = objectsAt;
        WalkObjects(objects, [&](const TAsfGuid& id, std::span<const std::uint8_t> whole, auto) {
            // The size field begins 40 bytes into the object and ends at 48, which the length test
            // makes sure of. The walk reads objects while the patch goes into b, so at follows the
            // matching position there.
            if (id == AsfGuids::FileProperties && whole.size() >= kObjectHeader + 24) b.PatchU64LE(at + kObjectHeader + 16, fileSize);
            at += whole.size();
        });
    }
    return b.Release();
}
