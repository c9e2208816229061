// The Windows-Media style "Xtra" atom of udta and its mirror of freeform items.
#include "taglib/containers/MP4.h"

#include "platform/rtl/Text.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <stdexcept>

namespace {

// Reads and writes the Xtra atom as a list of named entries, each holding one or more typed
// values, and lets freeform item names be served from those entries. LoadXtra fills the tag's
// Xtras list and CreateXtraAtom turns it back into bytes. In between, values stay as raw payload
// bytes with a type code: getters decode on demand and setters replace bytes and type together.
// The tag-level calls find an entry by name and pass the work to it, and the mirror calls map an
// item name to an entry name and convert the value by kind.
constexpr std::uint16_t kXtraText = 8;
constexpr std::uint16_t kXtraInteger = 19;
constexpr std::uint16_t kXtraFileTime = 21;
constexpr std::uint16_t kXtraGUID = 72;

// FILETIME counts 100 ns from 1601-01-01 UTC; Unix time starts 11644473600 s later.
constexpr std::int64_t kFileTimeUnixEpochSeconds = 11644473600LL;
constexpr std::int64_t kTicksPerMillisecond = 10000;

// A FILETIME count as the local date and time, to the whole millisecond.
bool FileTimeToLocal(std::uint64_t fileTime, TDateTime& value) {
    // Dividing first keeps the count well inside the signed range, and since it cannot be
    // negative, ms % 1000 below is a valid millisecond part even for dates before 1970.
    const std::int64_t ms = static_cast<std::int64_t>(fileTime / kTicksPerMillisecond);
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - kFileTimeUnixEpochSeconds);
    std::tm tm{};
    if (!localtime_r(&seconds, &tm)) return false;
    const auto date = TryEncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    // The C library may report second 60 for a leap second, so it is held at 59 to stay a valid
    // time of day.
    const auto time = TryEncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec, static_cast<int>(ms % 1000));
    if (!date || !time) return false;
    // A TDateTime before its day zero has a negative day number while the fraction still counts
    // forward through the day. Day -1 at 06:00 is therefore -1 - 0.25 = -1.25, not -0.75.
    value = *date < 0 ? *date - *time : *date + *time;
    return true;
}

// The local date and time as a FILETIME count; false outside what it can hold.
bool LocalToFileTime(TDateTime value, std::uint64_t& fileTime) {
    const auto parts = TryDecodeDateTime(value);
    if (!parts) return false;
    std::tm tm{};
    tm.tm_year = parts->Year - 1900;
    tm.tm_mon = parts->Month - 1;
    tm.tm_mday = parts->Day;
    tm.tm_hour = parts->Hour;
    tm.tm_min = parts->Minute;
    tm.tm_sec = parts->Second;
    // A negative value makes mktime work out for itself whether daylight saving applies on that
    // date. With zero, summer times would be taken as standard time.
    tm.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&tm);
    const std::int64_t sinceEpoch = static_cast<std::int64_t>(seconds) + kFileTimeUnixEpochSeconds;
    // A negative sum lies before 1601, which the unsigned count cannot express.
    if (sinceEpoch < 0) return false;
    // Seconds become milliseconds, then 100 ns ticks. Unix time 0 with no milliseconds gives
    // 11644473600 * 1000 * 10000 = 116444736000000000.
    fileTime = (static_cast<std::uint64_t>(sinceEpoch) * 1000 + static_cast<std::uint64_t>(parts->MilliSecond)) *
               kTicksPerMillisecond;
    return true;
}

std::u16string TwoDigits(int v) {
    std::u16string s = IntToStr(v);
    return s.size() < 2 ? u"0" + s : s;
}

// The text form of a date: year-month-day hours:minutes:seconds.
std::u16string DateTimeText(TDateTime value) {
    const auto p = TryDecodeDateTime(value);
    if (!p) return {};
    std::u16string year = IntToStr(p->Year);
    while (year.size() < 4) year = u"0" + year;
    return year + u"-" + TwoDigits(p->Month) + u"-" + TwoDigits(p->Day) + u" " + TwoDigits(p->Hour) + u":" +
           TwoDigits(p->Minute) + u":" + TwoDigits(p->Second);
}

enum class TMirrorKind { Text, MultiText, Rating, GUID };
// One row of the mirror table. Name and AltName are the item names that lead to the entry called
// Xtra, and Kind selects how the value is converted on the way.
struct TMirror {
    std::u16string_view Name;
    std::u16string_view AltName;
    std::u16string_view Xtra;
    TMirrorKind Kind;
};
// An empty AltName means the row has no second name. Kind must suit the stored type: Category is
// the one row whose text is split and joined at semicolons.
constexpr TMirror kMirrors[] = {
    {u"RATING", u"SharedUserRating", u"WM/SharedUserRating", TMirrorKind::Rating},
    {u"AuthorURL", {}, u"WM/AuthorURL", TMirrorKind::Text},
    {u"PromotionURL", {}, u"WM/PromotionURL", TMirrorKind::Text},
    {u"SubTitle", {}, u"WM/SubTitle", TMirrorKind::Text},
    {u"Category", {}, u"WM/Category", TMirrorKind::MultiText},
    {u"Producer", {}, u"WM/Producer", TMirrorKind::Text},
    {u"EncodedBy", {}, u"WM/EncodedBy", TMirrorKind::Text},
    {u"Conductor", {}, u"WM/Conductor", TMirrorKind::Text},
    {u"ParentalRating", {}, u"WM/ParentalRating", TMirrorKind::Text},
    {u"Writer", u"WRITTEN_BY", u"WM/Writer", TMirrorKind::Text},
    {u"Director", u"DIRECTED_BY", u"WM/Director", TMirrorKind::Text},
    {u"Publisher", {}, u"WM/Publisher", TMirrorKind::Text},
    {u"Mood", {}, u"WM/Mood", TMirrorKind::Text},
    {u"ContentDistributor", u"DISTRIBUTED_BY", u"WM/ContentDistributor", TMirrorKind::Text},
    {u"InitialKey", u"KEY", u"WM/InitialKey", TMirrorKind::Text},
    {u"Period", {}, u"WM/Period", TMirrorKind::Text},
    {u"PartOfSet", {}, u"WM/PartOfSet", TMirrorKind::Text},
    {u"MediaClassPrimaryID", {}, u"WM/MediaClassPrimaryID", TMirrorKind::GUID},
    {u"MediaClassSecondaryID", {}, u"WM/MediaClassSecondaryID", TMirrorKind::GUID},
    {u"WMContentID", {}, u"WM/WMContentID", TMirrorKind::GUID},
    {u"WMCollectionID", {}, u"WM/WMCollectionID", TMirrorKind::GUID},
    {u"WMCollectionGroupID", {}, u"WM/WMCollectionGroupID", TMirrorKind::GUID},
};

// The first matching row wins, and the result points into the constant table, so it stays valid
// and must not be freed. The check for an empty AltName keeps an empty item name from matching the
// rows that have none.
const TMirror* FindMirror(std::u16string_view name) {
    for (const auto& m : kMirrors) {
        if (SameTextAscii(name, m.Name) || (!m.AltName.empty() && SameTextAscii(name, m.AltName))) return &m;
    }
    return nullptr;
}

}  // namespace

// The Xtra rating runs 0..99, the item rating 0..255. Both directions round,
// so that a value survives any number of load/save cycles unchanged.
namespace {
constexpr std::int64_t kRatingLimit = 1LL << 40;  // far beyond any rating; keeps the arithmetic exact
std::int64_t ScaleRating(std::int64_t v, double factor) {
    v = std::clamp(v, -kRatingLimit, kRatingLimit);
    return std::llround(static_cast<double>(v) * factor);
}
}  // namespace
// One Xtra step is about 2.58 item steps, so rounding brings each rating from 0 to 99 back to
// itself: 50 gives 128.79, stored as 129, and 129 gives 50.08, which is 50 again. In the other
// direction several item ratings share one Xtra rating.
std::int64_t XtraRatingToItemRating(std::int64_t v) { return ScaleRating(v, 255.0 / 99.0); }
std::int64_t ItemRatingToXtraRating(std::int64_t v) { return ScaleRating(v, 99.0 / 255.0); }

// The fields are laid out big-endian first, so that walking the 16 bytes in order yields the usual
// digit order. The dashes go in front of bytes 4, 6, 8 and 10.
std::u16string GUIDToString(const TGUID& g) {
    TByteBuilder b(16);
    b.U32BE(g.D1).U16BE(g.D2).U16BE(g.D3).Bytes(g.D4.data(), 8);
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string out = u"{";
    const auto& bytes = b.Data();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += u'-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xF];
    }
    return out + u"}";
}

// Accepts just the braced 38-character form, with hex digits in either case, and throws
// std::invalid_argument for anything else. Callers that take text from outside must expect the
// exception.
TGUID StringToGUID(std::u16string_view text) {
    // {8-4-4-4-12}
    if (text.size() != 38 || text.front() != u'{' || text.back() != u'}')
        throw std::invalid_argument("'" + U8(text) + "' is not a valid GUID value");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 1; i + 1 < text.size();) {
        // These are the dash positions counted with the opening brace at 0. The groups between
        // them have an even number of digits, so the pairs read below never straddle a dash or
        // reach the closing brace.
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != u'-') throw std::invalid_argument("'" + U8(text) + "' is not a valid GUID value");
            ++i;
            continue;
        }
        auto hex = [&](char16_t c) -> int {
            if (c >= u'0' && c <= u'9') return c - u'0';
            if (c >= u'a' && c <= u'f') return c - u'a' + 10;
            if (c >= u'A' && c <= u'F') return c - u'A' + 10;
            throw std::invalid_argument("'" + U8(text) + "' is not a valid GUID value");
        };
        bytes.push_back(static_cast<std::uint8_t>(hex(text[i]) * 16 + hex(text[i + 1])));
        i += 2;
    }
    // The text lists the digits from the most significant down, hence the big-endian reads here,
    // while GetGUID and SetGUID use little-endian for the stored payload.
    TByteCursor c(bytes);
    TGUID g;
    g.D1 = c.U32BE();
    g.D2 = c.U16BE();
    g.D3 = c.U16BE();
    c.Read(g.D4.data(), 8);
    return g;
}

// --- values ---------------------------------------------------------------------

bool TMP4XtraProperty::Assign(const TMP4XtraProperty* source) {
    Clear();
    if (source) {
        PropType = source->PropType;
        Data = source->Data;
    }
    return true;
}

// The position is searched by address each time, so it follows insertions and deletions. The
// result is -1 for a property without a parent.
int TMP4XtraProperty::Index() const {
    if (!Parent) return -1;
    for (std::size_t i = 0; i < Parent->Properties.size(); ++i)
        if (Parent->Properties[i].get() == this) return static_cast<int>(i);
    return -1;
}

// True for text whose last UTF-16 unit is not zero. The bytes 41 00 need a terminator, while 41 00
// 00 00 already have one. GetTotalSize and CreateXtraAtom both rely on this answer, so sizes and
// written bytes agree.
bool TMP4XtraProperty::NeedsTerminator() const {
    return PropType == kXtraText && Data.size() >= 2 && !(Data[Data.size() - 1] == 0 && Data[Data.size() - 2] == 0);
}

std::u16string TMP4XtraProperty::GetText() {
    switch (PropType) {
        case kXtraText: {
            std::u16string text = Utf16LEBytesToString(Data);
            // One closing zero belongs to the stored form and not to the text, so it is taken off.
            // Further zeros before it are kept.
            if (!text.empty() && text.back() == 0) text.pop_back();
            return text;
        }
        case kXtraInteger: {
            std::int64_t v = 0;
            // A payload of unsupported width gives an empty text, so it can be told apart from a
            // stored 0.
            return GetInteger(v) ? IntToStr(v) : std::u16string();
        }
        case kXtraFileTime: {
            TDateTime d = 0;
            return GetDateTime(d) ? DateTimeText(d) : std::u16string();
        }
        case kXtraGUID: {
            TGUID g;
            GetGUID(g);
            return GUIDToString(g);
        }
        default:
            // Other types have no text form here, so the payload length is shown instead, for
            // instance "12 bytes".
            return IntToStr(static_cast<std::int64_t>(Data.size())) + u" bytes";
    }
}

// The payload length decides the width, whatever PropType says. Widths of 1, 2 and 4 bytes are
// read as unsigned and 8 bytes as signed. Other lengths return false with value at 0, though
// AlreadyParsed is set even then.
bool TMP4XtraProperty::GetInteger(std::int64_t& value) {
    value = 0;
    AlreadyParsed = true;
    TByteCursor c(Data);
    switch (Data.size()) {
        case 1:
        case 2:
        case 4:
            value = static_cast<std::int64_t>(c.ULE(Data.size()));
            return true;
        case 8:
            value = c.I64LE();
            return true;
        default:
            return false;
    }
}

// A short payload is filled up with zeros and a long one is cut at 16 bytes, so this returns true
// even for empty data. The first three fields are little-endian: the bytes 78 56 34 12 give D1 =
// 0x12345678.
bool TMP4XtraProperty::GetGUID(TGUID& value) {
    std::uint8_t bytes[16] = {};
    std::copy_n(Data.begin(), std::min<std::size_t>(16, Data.size()), bytes);
    TByteCursor c(bytes, 16);
    value.D1 = c.U32LE();
    value.D2 = c.U16LE();
    value.D3 = c.U16LE();
    c.Read(value.D4.data(), 8);
    return true;
}

bool TMP4XtraProperty::GetDateTime(TDateTime& value) {
    std::uint8_t bytes[8] = {};
    // Missing high bytes count as zero and bytes past the eighth are ignored, so the fixed-size
    // read below cannot run past the payload.
    std::copy_n(Data.begin(), std::min<std::size_t>(8, Data.size()), bytes);
    value = 0;
    return FileTimeToLocal(TByteCursor(bytes, 8).U64LE(), value);
}

// The terminator need not be part of value, as CreateXtraAtom adds one when the payload lacks it.
bool TMP4XtraProperty::SetText(std::u16string_view value) {
    Data = StringToUtf16LEBytes(value);
    PropType = kXtraText;
    return true;
}

// Writes the full 8 bytes, so changing a value that was loaded with a smaller width also widens
// it.
bool TMP4XtraProperty::SetInteger(std::int64_t value) {
    TByteBuilder b(8);
    b.U64LE(static_cast<std::uint64_t>(value));
    Data = b.Release();
    PropType = kXtraInteger;
    return true;
}

bool TMP4XtraProperty::SetGUID(const TGUID& value) {
    TByteBuilder b(16);
    b.U32LE(value.D1).U16LE(value.D2).U16LE(value.D3).Bytes(value.D4.data(), 8);
    Data = b.Release();
    PropType = kXtraGUID;
    return true;
}

bool TMP4XtraProperty::SetDateTime(TDateTime value) {
    std::uint64_t fileTime = 0;
    // Leaving before anything is assigned keeps the old payload and type intact when the date
    // cannot be converted.
    if (!LocalToFileTime(value, fileTime)) return false;
    TByteBuilder b(8);
    b.U64LE(fileTime);
    Data = b.Release();
    PropType = kXtraFileTime;
    return true;
}

// --- entries ----------------------------------------------------------------------

TMP4XtraProperty* TMP4Xtra::AddProperty() {
    auto p = std::make_unique<TMP4XtraProperty>();
    p->Parent = this;
    Properties.push_back(std::move(p));
    return Properties.back().get();
}

TMP4XtraProperty* TMP4Xtra::FirstOrNew() { return Properties.empty() ? AddProperty() : Properties.front().get(); }

// Makes a deep copy: new properties are created here, so their Parent is this entry and not the
// source.
bool TMP4Xtra::Assign(const TMP4Xtra* source) {
    Clear();
    if (source) {
        Name = source->Name;
        for (const auto& p : source->Properties) AddProperty()->Assign(p.get());
    }
    return true;
}

int TMP4Xtra::Index() const {
    if (!Parent) return -1;
    for (std::size_t i = 0; i < Parent->Xtras.size(); ++i)
        if (Parent->Xtras[i].get() == this) return static_cast<int>(i);
    return -1;
}

// With a single property the flag has no effect. With several, the values are joined as "a;b" if
// multipleValues is set, and otherwise the result is empty rather than the first value.
std::u16string TMP4Xtra::GetText(bool multipleValues) {
    if (Properties.empty()) return {};
    if (Properties.size() == 1) return Properties.front()->GetText();
    AlreadyParsed = true;
    if (!multipleValues) return {};
    std::u16string out;
    for (std::size_t i = 0; i < Properties.size(); ++i) {
        if (i) out += u';';
        out += Properties[i]->GetText();
    }
    return out;
}

bool TMP4Xtra::GetInteger(std::int64_t& value) {
    value = 0;
    if (Properties.empty()) return false;
    AlreadyParsed = true;
    // The result is not passed on: true here means that a first property exists, and value stays 0
    // if its payload has no integer width.
    Properties.front()->GetInteger(value);
    return true;
}

bool TMP4Xtra::GetGUID(TGUID& value) {
    value = TGUID{};
    if (Properties.empty()) return false;
    AlreadyParsed = true;
    return Properties.front()->GetGUID(value);
}

bool TMP4Xtra::GetDateTime(TDateTime& value) {
    value = 0;
    if (Properties.empty()) return false;
    AlreadyParsed = true;
    Properties.front()->GetDateTime(value);
    return true;
}

// Replaces the values held so far. With multipleValues the text is cut at each semicolon and empty
// pieces are kept, so "a;;b" makes three properties, the middle one empty. A value that contains a
// semicolon itself cannot be kept whole in this mode.
bool TMP4Xtra::SetText(std::u16string_view value, bool multipleValues) {
    Clear();
    if (!multipleValues) return AddProperty()->SetText(value);
    std::size_t start = 0;
    while (true) {
        const std::size_t semi = value.find(u';', start);
        AddProperty()->SetText(value.substr(start, semi == std::u16string_view::npos ? value.npos : semi - start));
        if (semi == std::u16string_view::npos) break;
        start = semi + 1;
    }
    return true;
}

// The three typed setters overwrite the first property, or create it, and leave further properties
// as they are, unlike SetText, which starts afresh.
bool TMP4Xtra::SetInteger(std::int64_t value) { return FirstOrNew()->SetInteger(value); }
bool TMP4Xtra::SetGUID(const TGUID& value) { return FirstOrNew()->SetGUID(value); }
bool TMP4Xtra::SetDateTime(TDateTime value) { return FirstOrNew()->SetDateTime(value); }

// Counts payload bytes plus terminators still to be added, without the 6-byte value headers or the
// entry header, which CreateXtraAtom adds. The sum runs in 64 bits and is capped, so it cannot
// wrap round to a small number.
std::uint32_t TMP4Xtra::GetTotalSize(bool onlyValid) const {
    std::uint64_t size = 0;
    for (const auto& p : Properties) {
        if (onlyValid && !p->Valid()) continue;
        size += p->Data.size() + (p->NeedsTerminator() ? 2 : 0);
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFu));
}

std::uint32_t TMP4Xtra::GetTotalValidCount() const {
    std::uint32_t n = 0;
    for (const auto& p : Properties)
        if (p->Valid()) ++n;
    return n;
}

void TMP4Xtra::ReSetAlreadyParsedState() {
    AlreadyParsed = false;
    for (auto& p : Properties) p->AlreadyParsed = false;
}

// --- TMP4Tag: Xtra operations -------------------------------------------------------

TMP4Xtra* TMP4Tag::AddXtra(std::u16string_view fieldName) {
    auto x = std::make_unique<TMP4Xtra>();
    x->Name = std::u16string(fieldName);
    x->Parent = this;
    if (Xtras.capacity() == 0) Xtras.reserve(16);
    Xtras.push_back(std::move(x));
    return Xtras.back().get();
}

TMP4Xtra* TMP4Tag::FindAtomXtra(std::u16string_view fieldName) const {
    const int i = FindAtomXtraIndex(fieldName);
    return i < 0 ? nullptr : Xtras[static_cast<std::size_t>(i)].get();
}

// With duplicate names the first entry wins, so later ones are out of reach for the calls that
// work by name until it is deleted.
int TMP4Tag::FindAtomXtraIndex(std::u16string_view fieldName) const {
    for (std::size_t i = 0; i < Xtras.size(); ++i)
        if (SameTextAscii(Xtras[i]->Name, fieldName)) return static_cast<int>(i);
    return -1;
}

bool TMP4Tag::DeleteXtra(int index) {
    if (index < 0 || index >= static_cast<int>(Xtras.size())) return false;
    // Frees the entry with its properties and moves later entries down by one, so pointers to it
    // and indices behind it must not be used any more.
    Xtras.erase(Xtras.begin() + index);
    return true;
}

bool TMP4Tag::DeleteXtra(std::u16string_view fieldName) { return DeleteXtra(FindAtomXtraIndex(fieldName)); }

// Counts duplicates as well, which the find calls cannot show. With onlyValid, entries that have
// no name or no valid property are left out.
std::uint32_t TMP4Tag::XtraCount(std::u16string_view fieldName, bool onlyValid) const {
    std::uint32_t n = 0;
    for (const auto& x : Xtras) {
        if (x->Name != fieldName) continue;
        if (onlyValid && (x->Name.empty() || x->GetTotalValidCount() == 0)) continue;
        ++n;
    }
    return n;
}

std::u16string TMP4Tag::GetTextXtra(std::u16string_view fieldName, bool multipleValues) const {
    TMP4Xtra* x = FindAtomXtra(fieldName);
    return x ? x->GetText(multipleValues) : std::u16string();
}

bool TMP4Tag::SetTextXtra(std::u16string_view fieldName, std::u16string_view value, bool multipleValues) {
    if (fieldName.empty()) return false;
    // Empty text means deletion, and the result is then false if there was no such entry.
    if (value.empty()) return DeleteXtra(fieldName);
    TMP4Xtra* x = FindAtomXtra(fieldName);
    if (!x) x = AddXtra(fieldName);
    return x->SetText(value, multipleValues);
}

bool TMP4Tag::GetIntegerXtra(std::u16string_view fieldName, std::int64_t& value) const {
    value = 0;
    TMP4Xtra* x = FindAtomXtra(fieldName);
    return x && x->GetInteger(value);
}

bool TMP4Tag::GetGUIDXtra(std::u16string_view fieldName, TGUID& value) const {
    value = TGUID{};
    TMP4Xtra* x = FindAtomXtra(fieldName);
    return x && x->GetGUID(value);
}

bool TMP4Tag::GetFileTimeXtra(std::u16string_view fieldName, TDateTime& value) const {
    value = 0;
    TMP4Xtra* x = FindAtomXtra(fieldName);
    return x && x->GetDateTime(value);
}

// Zero is stored like any other number. It does not delete the entry, as an empty text or a zero
// date does.
bool TMP4Tag::SetIntegerXtra(std::u16string_view fieldName, std::int64_t value) {
    TMP4Xtra* x = FindAtomXtra(fieldName);
    if (!x) x = AddXtra(fieldName);
    return x->SetInteger(value);
}

bool TMP4Tag::SetGUIDXtra(std::u16string_view fieldName, const TGUID& value) {
    TMP4Xtra* x = FindAtomXtra(fieldName);
    if (!x) x = AddXtra(fieldName);
    return x->SetGUID(value);
}

bool TMP4Tag::SetFileTimeXtra(std::u16string_view fieldName, TDateTime value) {
    if (fieldName.empty()) return false;
    // Zero serves as "no date", so the moment that TDateTime itself numbers 0 cannot be stored
    // through this call.
    if (value == 0) return DeleteXtra(fieldName);
    TMP4Xtra* x = FindAtomXtra(fieldName);
    if (!x) x = AddXtra(fieldName);
    return x->SetDateTime(value);
}

// Appends to Xtras without clearing or merging, so repeated names become separate entries. Entries
// read before a structure error remain in the list. The cursor is a copy, so the caller's position
// does not move.
void TMP4Tag::LoadXtra(TByteCursor body) {
    while (!body.AtEnd()) {
        body.U32BE();  // entry size: the fields below carry their own lengths
        const std::uint32_t nameLength = body.U32BE();
        const auto name = body.Take(nameLength);
        const std::uint32_t count = body.U32BE();
        TMP4Xtra* entry = AddXtra(Utf8ToUtf16(name));
        // Each value takes at least its 6-byte header, so a count larger than
        // the body runs into the end and throws.
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t size = body.U32BE();
            // The size includes its own 4 bytes and the 2 of the type. A smaller value would make
            // size - 6 wrap round to a huge unsigned length.
            if (size < 6) throw EMP4Structure(MakeAtomName("Xtra"));
            const std::uint16_t type = body.U16BE();
            const auto payload = body.Take(size - 6);
            TMP4XtraProperty* p = entry->AddProperty();
            p->PropType = type;
            p->Data.assign(payload.begin(), payload.end());
        }
    }
}

std::vector<std::uint8_t> TMP4Tag::CreateXtraAtom() const {
    TByteBuilder out;
    // The atom size is unknown until the entries are written, so a zero holds its place and is
    // patched at the end.
    out.U32BE(0).Bytes("Xtra");
    bool any = false;
    for (const auto& x : Xtras) {
        const std::uint32_t total = x->GetTotalSize(true);
        // Entries without valid payload bytes are left out entirely, even if they hold properties.
        if (total == 0) continue;
        const Bytes name = Utf16ToUtf8Bytes(x->Name);
        const std::uint32_t valid = x->GetTotalValidCount();
        // The 12 covers the three 32-bit fields: entry size, name length and value count. For
        // WM/Mood with the text "Calm" and no stored terminator, total is 8 + 2 = 10 and the entry
        // size 10 + 7 + 6 + 12 = 35.
        out.U32BE(static_cast<std::uint32_t>(total + name.size() + 6ull * valid + 12))
            .U32BE(static_cast<std::uint32_t>(name.size()))
            .Bytes(name)
            .U32BE(valid);
        for (const auto& p : x->Properties) {
            // This test must match the one in GetTotalSize and GetTotalValidCount, or the sizes
            // and the count already written would not fit the values that follow.
            if (!p->Valid()) continue;
            const bool terminate = p->NeedsTerminator();
            out.U32BE(static_cast<std::uint32_t>(p->Data.size() + 6 + (terminate ? 2 : 0))).U16BE(p->PropType).Bytes(p->Data);
            if (terminate) out.U16BE(0);
        }
        any = true;
    }
    // An empty result means there is nothing to store, rather than an atom with just a header.
    if (!any) return {};
    if (out.Size() > 0xFFFFFFFFu) throw EWriteError("Xtra atom too large");
    out.PatchU32BE(0, static_cast<std::uint32_t>(out.Size()));
    return out.Release();
}

// --- the mirror between freeform items and Xtra entries ------------------------------

bool TMP4Tag::ReadXtraMirror(std::u16string_view name_, std::u16string& value) const {
    value.clear();
    if (XtraUsageConversion != mp4eucParse && XtraUsageConversion != mp4eucParseAndWrite) return false;
    const TMirror* m = FindMirror(name_);
    if (!m) return false;
    value = GetTextXtra(m->Xtra, m->Kind == TMirrorKind::MultiText);
    // An empty value is left alone, so that a missing rating does not turn into "0". Stored text
    // that is not a number does count as 0, while a stored 99 comes out as "255".
    if (m->Kind == TMirrorKind::Rating && !value.empty())
        value = IntToStr(XtraRatingToItemRating(TryStrToInt64(value).value_or(0)));
    return true;
}

// Unlike ReadXtraMirror, this does not look at XtraUsageConversion, so the choice whether to
// mirror lies with the caller. False also comes back when there was no entry to remove.
bool TMP4Tag::WriteXtraMirror(std::u16string_view name_, std::u16string_view value) {
    const TMirror* m = FindMirror(name_);
    if (!m) return false;
    // An empty value removes the mirrored entry, whatever its kind.
    if (value.empty()) return DeleteXtra(m->Xtra);
    switch (m->Kind) {
        case TMirrorKind::Text:
            return SetTextXtra(m->Xtra, value, false);
        case TMirrorKind::MultiText:
            return SetTextXtra(m->Xtra, value, true);
        case TMirrorKind::Rating: {
            // Whatever stands before the first equals sign is skipped, so "abc=255" is read as 255
            // and stored as 99. A missing or negative number returns false and leaves the old
            // entry in place.
            const std::size_t eq = value.find(u'=');
            const auto number = TryStrToInt64(eq == value.npos ? value : value.substr(eq + 1));
            if (!number || *number < 0) return false;
            return SetIntegerXtra(m->Xtra, ItemRatingToXtraRating(*number));
        }
        case TMirrorKind::GUID:
            // The text is parsed before SetGUIDXtra runs, so a malformed GUID throws without
            // adding or changing an entry.
            return SetGUIDXtra(m->Xtra, StringToGUID(value));
    }
    return false;
}
