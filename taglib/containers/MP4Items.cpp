// The item atoms of "ilst" and the typed accessors of TMP4Tag.
#include "taglib/containers/MP4.h"

#include "platform/rtl/Text.h"
#include "taglib/id3ape/Genres.h"

#include <algorithm>

// Keeps a tag's items in memory and gives typed access to them. A call on the tag finds an item by
// its atom name, the item passes it on to its first data child, and that child turns payload bytes
// into a number or text, or back. Setters add the item or the data child when it is missing.
// Freeform items share one atom name, so they are found by their name and mean texts and can be
// mirrored in the Xtra entries. CalculateAtomSize and Write must count the same bytes, because the
// size goes out before the content.
std::uint32_t MP4DefaultPaddingToWrite = 4096;
bool MP4DefaultParseXtra = true;
TMP4XtraUsageConversion MP4DefaultXtraUsageConversion = mp4eucParseAndWrite;
TMP4XtraPriority MP4DefaultXtraPriority = mp4epXtraHasPriority;
// Like the four defaults above, this is copied when a tag is constructed, so a later change
// reaches new tags only.
bool MP4DefaultPreserveFileDateTime = false;
bool MP4StrictAtomSizeCheck = false;
// Read at the moment a text is decoded, not copied into the tag, so a change acts at once on tags
// that exist already.
bool MP4RaiseTextDecodeErrors = false;
TReadOnlyHookProc MP4ReadOnlyHook;

namespace {

// Many items can carry this one name, so a lookup by atom name alone finds just the first of them;
// FindAtomCommon tells them apart.
constexpr TAtomName kFreeform = MakeAtomName("----");
constexpr std::uint32_t kTypeInteger = 0;
// GetText and GetList accept this type only; SetText and SetList write it.
constexpr std::uint32_t kTypeText = 1;

// UTF-8 item text; a bad sequence gives an empty text unless asked to raise.
std::u16string DecodeItemText(ByteSpan bytes) {
    // Most item texts are ASCII: one look at the bytes tells, and each byte
    // is its character.
    const auto ascii = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b >= 0x80; });
    // Empty input also ends here, as find_if then returns end() at once.
    if (ascii == bytes.end()) return std::u16string(bytes.begin(), bytes.end());
    if (!IsValidUtf8(bytes)) {
        if (MP4RaiseTextDecodeErrors) throw EReadError("No mapping for the Unicode character exists in the target multi-byte code page");
        return {};
    }
    return Utf8ToUtf16(bytes);
}

// Gives exactly width bytes, high byte first: 258 at width 2 becomes 01 02. SetValueKeepingType
// checks beforehand that the value fits the width.
std::vector<std::uint8_t> BigEndian(std::uint64_t value, std::size_t width) {
    TByteBuilder b(width);
    b.UBE(value, width);
    return b.Release();
}

// Used in both directions: the code is looked up when reading, the exact country text when
// writing.
struct TStoreFront {
    std::uint32_t Code;
    std::u16string_view Country;
};
constexpr TStoreFront kStoreFronts[] = {
    {143441, u"United States"}, {143442, u"France"},      {143443, u"Germany"},     {143444, u"United Kingdom"},
    {143445, u"Austria"},       {143446, u"Belgium"},     {143447, u"Finland"},     {143448, u"Greece"},
    {143449, u"Ireland"},       {143450, u"Italy"},       {143451, u"Luxembourg"},  {143452, u"Netherlands"},
    {143453, u"Portugal"},      {143454, u"Spain"},       {143455, u"Canada"},      {143456, u"Sweden"},
    {143457, u"Norway"},        {143458, u"Denmark"},     {143459, u"Switzerland"}, {143460, u"Australia"},
    {143461, u"New Zealand"},   {143462, u"Japan"},
};

struct TMediaKind {
    std::uint16_t Code;
    std::u16string_view Name;
};
// Reading names 0 and 9 both "Movie"; writing "Movie" gives 9.
constexpr TMediaKind kMediaKindsRead[] = {{0, u"Movie"},       {1, u"Music"},    {2, u"Audiobook"},
                                          {6, u"Music Video"}, {9, u"Movie"},    {10, u"TV Show"},
                                          {11, u"Booklet"},    {14, u"Ringtone"}};
// Each name occurs once here, so a name leads to a single code whatever the order of the entries.
constexpr TMediaKind kMediaKindsWrite[] = {{9, u"Movie"},    {1, u"Music"},    {2, u"Audiobook"}, {6, u"Music Video"},
                                           {10, u"TV Show"}, {11, u"Booklet"}, {14, u"Ringtone"}};


}  // namespace

TAtomName AtomNameFromText(std::u16string_view text) {
    TAtomName name{};
    for (std::size_t i = 0; i < 4 && i < text.size(); ++i) name[i] = static_cast<std::uint8_t>(text[i] & 0xFF);
    return name;
}

// Widens each byte to one character, the reverse of AtomNameFromText. Zero bytes of a short name
// come back as NUL characters, so the text keeps the full length of the name.
std::u16string AtomNameToText(const TAtomName& name) {
    std::u16string text;
    for (auto b : name) text.push_back(static_cast<char16_t>(b));
    return text;
}

// --- mean / name -------------------------------------------------------------

std::u16string TMP4AtomTextChild::GetText() {
    // The first four bytes are a prefix ahead of the text, which SetText writes as zeros. Anything
    // shorter holds no text and is not marked as parsed.
    if (Data.size() <= 3) return {};
    const std::u16string text = DecodeItemText(ByteSpan(Data).subspan(4));
    AlreadyParsed = true;
    return text;
}

// Empty text leaves Data without even its prefix, which is how Write knows to leave the child out.
// The text "ab" gives four zero bytes plus two, so 6 bytes.
bool TMP4AtomTextChild::SetText(std::u16string_view text) {
    Data.clear();
    if (text.empty()) return true;
    Data.assign(4, 0);
    const Bytes utf8 = Utf16ToUtf8Bytes(text);
    Data.insert(Data.end(), utf8.begin(), utf8.end());
    return true;
}

bool TMP4AtomTextChild::Assign(const TMP4AtomTextChild* source) {
    Clear();
    if (source) Data = source->Data;
    return true;
}

void TMP4AtomTextChild::Write(TByteBuilder& out) const {
    if (Data.empty()) return;
    // Data already contains the four-byte prefix, so only the 8 header bytes are added: the 6
    // bytes for "ab" make a child of 14.
    WriteAtomHeader(out, FChildName, Data.size() + 8);
    out.Bytes(Data);
}

// --- data children -------------------------------------------------------------

std::uint64_t TMP4AtomData::LeadingBE(std::size_t n) const {
    // Reads the first n bytes, at most 8, and treats missing ones as zeros on the right. A payload
    // of just 01 read with n = 2 therefore gives 0x0100, which is why GetInteger16 and
    // GetInteger32 handle short payloads themselves.
    std::uint8_t bytes[8] = {};
    std::copy_n(Data.begin(), std::min(n, Data.size()), bytes);
    return TByteCursor(bytes, n).UBE(n);
}

// The caller gets a vector of its own, so changing it does not alter the item. An empty payload is
// not marked as parsed.
std::vector<std::uint8_t> TMP4AtomData::GetBytes() {
    if (!Data.empty()) AlreadyParsed = true;
    return Data;
}

std::u16string TMP4AtomData::GetText() {
    // A payload of another type gives empty text and stays unmarked, so it still counts as not
    // parsed.
    if (DataType != kTypeText || Data.empty()) return {};
    AlreadyParsed = true;
    return DecodeItemText(Data);
}

std::uint8_t TMP4AtomData::GetInteger8() {
    if (!IsInteger()) return 0;
    AlreadyParsed = true;
    // This is the first byte, not the low byte of the whole number: the payload 01 02 gives 1
    // here, while GetInteger gives 258.
    return static_cast<std::uint8_t>(LeadingBE(1));
}

std::uint16_t TMP4AtomData::GetInteger16() {
    if (!IsInteger()) return 0;
    AlreadyParsed = true;
    // A one-byte payload is that byte, not its value times 256.
    if (Data.size() == 1) return Data[0];
    // Longer payloads give their first two bytes, and an empty one gives 0.
    return static_cast<std::uint16_t>(LeadingBE(2));
}

std::uint32_t TMP4AtomData::GetInteger32() {
    if (!IsInteger()) return 0;
    AlreadyParsed = true;
    // Integers are big-endian at whatever width the payload has.
    if (!Data.empty() && Data.size() <= 4) return static_cast<std::uint32_t>(TByteCursor(Data.View()).UBE(Data.size()));
    // Reached with an empty payload, which gives 0, or with more than four bytes, of which the
    // first four count.
    return static_cast<std::uint32_t>(LeadingBE(4));
}

// The outputs are zeroed first, so a refused type leaves zeros behind. The bytes 00 01 00 00 00 02
// give highWord 1 and lowDWord 2. An empty integer payload still returns true, with the value 0.
bool TMP4AtomData::GetInteger48(std::uint32_t& lowDWord, std::uint16_t& highWord, std::uint64_t& value) {
    lowDWord = 0;
    highWord = 0;
    value = 0;
    if (!IsInteger()) return false;
    AlreadyParsed = true;
    value = LeadingBE(6);
    highWord = static_cast<std::uint16_t>(value >> 32);
    lowDWord = static_cast<std::uint32_t>(value);
    return true;
}

bool TMP4AtomData::GetInteger64(std::uint32_t& lowDWord, std::uint32_t& highDWord, std::uint64_t& value) {
    lowDWord = 0;
    highDWord = 0;
    value = 0;
    if (!IsInteger()) return false;
    AlreadyParsed = true;
    // Bytes beyond the eighth are ignored and missing ones count as zeros at the end. PairPart
    // relies on this to read 6-byte and 8-byte payloads at the same offsets.
    value = LeadingBE(8);
    highDWord = static_cast<std::uint32_t>(value >> 32);
    lowDWord = static_cast<std::uint32_t>(value);
    return true;
}

bool TMP4AtomData::GetInteger(std::uint64_t& value) {
    // Marked before the checks, unlike in the fixed-width getters, so a payload refused below
    // counts as parsed too.
    AlreadyParsed = true;
    value = 0;
    // A number wider than 64 bits is refused rather than cut, and an empty payload is a failure
    // here, not 0.
    if (!IsInteger() || Data.empty() || Data.size() > 8) return false;
    // Big-endian at the payload's own width: a one-byte stik is that byte.
    value = TByteCursor(Data.View()).UBE(Data.size());
    return true;
}

bool TMP4AtomData::GetBool() {
    AlreadyParsed = true;
    std::uint64_t value = 0;
    // Looks at the full width, so 00 01 is true. An empty payload, one over 8 bytes or another
    // type is false.
    return GetInteger(value) && value != 0;
}

// Reverses SetList: "A", CR LF, "B", CR LF becomes the entry "A=B". The list is emptied even when
// the call fails, and the result is false when no complete pair was found.
bool TMP4AtomData::GetList(TStringList& list) {
    list.Clear();
    if (DataType != kTypeText) return false;
    AlreadyParsed = true;
    // Lines ended by CR LF, in name/value pairs.
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    // Writing the bound as i + 1 keeps the look at the next byte inside the payload and avoids the
    // wrap that size() - 1 would have on empty data.
    for (std::size_t i = 0; i + 1 < Data.size(); ++i) {
        // Splitting the bytes before decoding is correct because UTF-8 never uses the values of CR
        // and LF inside a multi-byte character. Bytes after the last CR LF do not form a line.
        if (Data[i] == '\r' && Data[i + 1] == '\n') {
            lines.push_back(DecodeItemText(ByteSpan(Data).subspan(start, i - start)));
            start = i + 2;
            // Together with the loop's own step this moves past the LF.
            ++i;
        }
    }
    bool added = false;
    // A last line without a partner is dropped.
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
        list.Add(lines[i] + u"=" + lines[i + 1]);
        added = true;
    }
    return added;
}

// Text comes back as it is and an integer as decimal digits. Any payload that GetInteger refuses
// gives empty text.
std::u16string TMP4AtomData::GetValueText() {
    if (DataType == kTypeText) return GetText();
    std::uint64_t value = 0;
    if (GetInteger(value)) return U16(std::to_string(value));
    return {};
}

// Writes digits back as a number of the payload's present width, so that editing an integer item
// as text does not change its form. "12" over a two-byte payload stores 00 0C. "300" over a
// one-byte payload does not fit and is stored as text, as is anything that is not purely digits.
void TMP4AtomData::SetValueKeepingType(std::u16string_view text) {
    const std::size_t width = Data.size();
    // Twenty digits is the length of the largest 64-bit number, so longer input cannot fit,
    // leading zeros aside.
    if (IsInteger() && width >= 1 && width <= 8 && !text.empty() && text.size() <= 20 &&
        std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
        std::uint64_t value = 0;
        bool fits = true;
        for (char16_t c : text) {
            const std::uint64_t digit = static_cast<std::uint64_t>(c - u'0');
            // Tested before the multiplication, because afterwards a wrapped value looks like any
            // other. With 1844674407370955161 collected, a further 5 still fits and a 6 does not.
            if (value > (UINT64_MAX - digit) / 10) fits = false;
            value = value * 10 + digit;
        }
        // Width 8 is tested first because shifting a 64-bit value by 64 bits is undefined. For
        // smaller widths, nothing may remain above the payload's bits.
        if (fits && (width == 8 || value >> (8 * width) == 0)) {
            SetBytes(DataType, BigEndian(value, width));
            return;
        }
    }
    // This changes the type to text, whatever it was before.
    SetText(text);
}

// The setters of this class all end here, so type and payload change together. A payload left out
// at loading counts as present again once it is replaced. Reserved keeps its value.
void TMP4AtomData::SetBytes(std::uint32_t dataType, std::vector<std::uint8_t> bytes) {
    DataType = dataType;
    Data = std::move(bytes);
    PayloadSkipped = false;
}

// Empty text leaves a data child with an empty payload; removing the item instead is the job of
// TMP4Tag::SetText.
bool TMP4AtomData::SetText(std::u16string_view text) {
    SetBytes(kTypeText, Utf16ToUtf8Bytes(text));
    return true;
}
bool TMP4AtomData::SetInteger8(std::uint8_t value) {
    SetBytes(kTypeInteger, BigEndian(value, 1));
    return true;
}
bool TMP4AtomData::SetInteger16(std::uint16_t value) {
    SetBytes(kTypeInteger, BigEndian(value, 2));
    return true;
}
bool TMP4AtomData::SetInteger32(std::uint32_t value) {
    SetBytes(kTypeInteger, BigEndian(value, 4));
    return true;
}
bool TMP4AtomData::SetInteger48(std::uint32_t lowDWord, std::uint16_t highWord) {
    TByteBuilder b(6);
    // The high word goes first although it is the second parameter: low 2 and high 1 give 00 01 00
    // 00 00 02.
    b.U16BE(highWord).U32BE(lowDWord);
    SetBytes(kTypeInteger, b.Release());
    return true;
}
bool TMP4AtomData::SetInteger48(std::uint64_t value) {
    // The casts keep the lower 48 bits; anything above them is dropped.
    return SetInteger48(static_cast<std::uint32_t>(value), static_cast<std::uint16_t>(value >> 32));
}
bool TMP4AtomData::SetInteger64(std::uint32_t lowDWord, std::uint32_t highDWord) {
    TByteBuilder b(8);
    // The parameters come low half first, the bytes high half first.
    b.U32BE(highDWord).U32BE(lowDWord);
    SetBytes(kTypeInteger, b.Release());
    return true;
}
bool TMP4AtomData::SetInteger64(std::uint64_t value) {
    SetBytes(kTypeInteger, BigEndian(value, 8));
    return true;
}
bool TMP4AtomData::SetBool(bool value) { return SetInteger8(value ? 1 : 0); }

// Stores each name and each value as a line ended by CR LF, the last one included, since GetList
// only accepts lines that are ended. Names and values must not contain CR LF themselves, or the
// pairs shift when read back.
bool TMP4AtomData::SetList(const TStringList& list) {
    TByteBuilder b;
    for (int i = 0; i < list.Count(); ++i) {
        b.Bytes(Utf16ToUtf8Bytes(list.Names(i))).Bytes("\r\n");
        b.Bytes(Utf16ToUtf8Bytes(list.ValueFromIndex(i))).Bytes("\r\n");
    }
    SetBytes(kTypeText, b.Release());
    return true;
}

// Parent and Index stay, so a cleared child still belongs to its item.
void TMP4AtomData::Clear() {
    DataType = 0;
    Data.clear();
    PayloadSkipped = false;
}

// Finds itself by address, since Index only records the position at the time it was added. On
// success the item's list destroys this object, so the caller must not touch it afterwards.
bool TMP4AtomData::Delete() {
    if (!Parent) return false;
    for (std::size_t i = 0; i < Parent->Datas.size(); ++i)
        if (Parent->Datas[i].get() == this) return Parent->DeleteData(static_cast<int>(i));
    return false;
}

// Copies the content but not Parent or Index, so the target keeps its place in its own item. The
// source must be another object, as the target is emptied first; null just empties it.
bool TMP4AtomData::Assign(const TMP4AtomData* source) {
    Clear();
    if (source) {
        DataType = source->DataType;
        Reserved = source->Reserved;
        Data = source->Data;
        PayloadSkipped = source->PayloadSkipped;
    }
    return true;
}

void TMP4AtomData::Write(TByteBuilder& out) const {
    // The 16 bytes are the 8-byte header, the type and Reserved. CalculateAtomSize adds the same
    // 16 for each child, so the two must change together.
    WriteAtomHeader(out, MakeAtomName("data"), Data.size() + 16);
    out.U32BE(DataType).U32BE(Reserved).Bytes(Data);
}

// --- item atoms ----------------------------------------------------------------

TMP4AtomData* TMP4Atom::AddData() {
    // The item owns the new child. The returned pointer stays valid while more children are added,
    // because the list holds pointers and only those move when it grows.
    auto data = std::make_unique<TMP4AtomData>();
    data->Parent = this;
    data->Index = static_cast<std::int32_t>(Datas.size());
    Datas.push_back(std::move(data));
    return Datas.back().get();
}

// Searches the tag's list by address, so the result is right after other items were deleted. It is
// -1 without a parent or when the item is not in the list.
int TMP4Atom::Index() const {
    if (!Parent) return -1;
    for (std::size_t i = 0; i < Parent->Atoms.size(); ++i)
        if (Parent->Atoms[i].get() == this) return static_cast<int>(i);
    return -1;
}

// Used by the setters below: they replace the first data child and leave further ones, such as
// more pictures, as they are.
TMP4AtomData* TMP4Atom::FirstOrNew() { return Datas.empty() ? AddData() : Datas.front().get(); }

std::u16string TMP4Atom::GetText() {
    if (Datas.empty()) return {};
    AlreadyParsed = true;
    // Only the first data child is read; the others are reached through Datas.
    return Datas.front()->GetValueText();
}

bool TMP4Atom::GetInteger(std::uint64_t& value) {
    value = 0;
    if (Datas.empty()) return false;
    AlreadyParsed = true;
    return Datas.front()->GetInteger(value);
}
std::uint8_t TMP4Atom::GetInteger8() {
    if (Datas.empty()) return 0;
    AlreadyParsed = true;
    return Datas.front()->GetInteger8();
}
std::uint16_t TMP4Atom::GetInteger16() {
    if (Datas.empty()) return 0;
    AlreadyParsed = true;
    return Datas.front()->GetInteger16();
}
std::uint32_t TMP4Atom::GetInteger32() {
    if (Datas.empty()) return 0;
    AlreadyParsed = true;
    return Datas.front()->GetInteger32();
}
// The unnamed parameter is passed by value, so the high word reaches the caller only as the upper
// bits of value.
bool TMP4Atom::GetInteger48(std::uint32_t& lowDWord, std::uint16_t, std::uint64_t& value) {
    value = 0;
    if (Datas.empty()) return false;
    AlreadyParsed = true;
    std::uint16_t high = 0;
    return Datas.front()->GetInteger48(lowDWord, high, value);
}
bool TMP4Atom::GetInteger64(std::uint32_t& lowDWord, std::uint32_t& hiDWord, std::uint64_t& value) {
    value = 0;
    if (Datas.empty()) return false;
    AlreadyParsed = true;
    return Datas.front()->GetInteger64(lowDWord, hiDWord, value);
}
bool TMP4Atom::GetBool() {
    if (Datas.empty()) return false;
    AlreadyParsed = true;
    return Datas.front()->GetBool();
}
bool TMP4Atom::GetList(TStringList& list) {
    if (Datas.empty()) return false;
    AlreadyParsed = true;
    return Datas.front()->GetList(list);
}

bool TMP4Atom::SetText(std::u16string_view text) { return FirstOrNew()->SetText(text); }
bool TMP4Atom::SetInteger8(std::uint8_t value) { return FirstOrNew()->SetInteger8(value); }
bool TMP4Atom::SetInteger16(std::uint16_t value) { return FirstOrNew()->SetInteger16(value); }
bool TMP4Atom::SetInteger32(std::uint32_t value) { return FirstOrNew()->SetInteger32(value); }
bool TMP4Atom::SetInteger48(std::uint32_t lowDWord, std::uint16_t hiWord) {
    return FirstOrNew()->SetInteger48(lowDWord, hiWord);
}
bool TMP4Atom::SetInteger48(std::uint64_t value) { return FirstOrNew()->SetInteger48(value); }
bool TMP4Atom::SetInteger64(std::uint32_t lowDWord, std::uint32_t hiDWord) {
    return FirstOrNew()->SetInteger64(lowDWord, hiDWord);
}
bool TMP4Atom::SetInteger64(std::uint64_t value) { return FirstOrNew()->SetInteger64(value); }
bool TMP4Atom::SetBool(bool value) { return FirstOrNew()->SetBool(value); }
bool TMP4Atom::SetList(const TStringList& list) { return FirstOrNew()->SetList(list); }

// Returns the value and hands back name and mean through the parameters, all three empty where the
// item lacks them.
std::u16string TMP4Atom::GetCommonText(std::u16string& name_, std::u16string& mean_) {
    name_ = name.GetText();
    mean_ = mean.GetText();
    AlreadyParsed = true;
    return GetText();
}

bool TMP4Atom::SetCommonText(std::u16string_view name_, std::u16string_view mean_, std::u16string_view value) {
    // The three results are kept apart and joined at the end, so that a failure of one does not
    // keep the others from being set.
    const bool a = name.SetText(name_);
    const bool b = mean.SetText(mean_);
    const bool c = SetText(value);
    return a && b && c;
}

// ID and Parent stay, so the emptied item remains in the list under its name.
void TMP4Atom::Clear() {
    Datas.clear();
    mean.Clear();
    name.Clear();
}

// Must match what Write puts out. An item holding only the text "Song" takes 8 + 16 + 4 = 28
// bytes. The sum is 64-bit so that Write can notice a size its 32-bit field cannot hold.
std::uint64_t TMP4Atom::CalculateAtomSize() const {
    std::uint64_t size = 8 + mean.WrittenSize() + name.WrittenSize();
    for (const auto& d : Datas) size += d->Data.size() + 16;
    return size;
}

void TMP4Atom::Write(TByteBuilder& out) const {
    const std::uint64_t size = CalculateAtomSize();
    // Item atoms carry 32-bit sizes only; the writer refuses larger ones first.
    if (size > 0xFFFFFFFFu) throw EWriteError("MP4 item too large");
    out.U32BE(static_cast<std::uint32_t>(size)).Bytes(ID.data(), 4);
    // Name and mean go ahead of the data. When they are empty they write nothing, so an ordinary
    // item consists of data children alone.
    mean.Write(out);
    name.Write(out);
    for (const auto& d : Datas) d->Write(out);
}

// An item outside the list has index -1, which DeleteAtom refuses. On success this object is
// destroyed.
bool TMP4Atom::Delete() { return Parent && Parent->DeleteAtom(Index()); }

bool TMP4Atom::DeleteData(int index) {
    if (index < 0 || index >= static_cast<int>(Datas.size())) return false;
    Datas.erase(Datas.begin() + index);
    return true;
}

bool TMP4Atom::Assign(const TMP4Atom* source) {
    Clear();
    if (!source) return true;
    ID = source->ID;
    Flags = source->Flags;
    // Each child is created anew through AddData, so the copies point to this item as their parent
    // and not to the source's.
    for (const auto& d : source->Datas) AddData()->Assign(d.get());
    mean.Assign(&source->mean);
    name.Assign(&source->name);
    return true;
}

// Resets the data children only; TMP4Tag::ReSetAlreadyParsedState resets the item's own flag
// beside this call.
void TMP4Atom::ReSetAlreadyParsedState() {
    for (auto& d : Datas) d->AlreadyParsed = false;
}

// --- the item list ---------------------------------------------------------------

TMP4Tag::TMP4Tag()
    : PaddingToWrite(MP4DefaultPaddingToWrite),
      ParseXtra(MP4DefaultParseXtra),
      XtraUsageConversion(MP4DefaultXtraUsageConversion),
      XtraPriority(MP4DefaultXtraPriority),
      PreserveFileDateTime(MP4DefaultPreserveFileDateTime) {
    // Gives the remaining fields their starting values. Clear() does not touch the options set
    // above, so they survive each load, which also begins with Clear().
    Clear();
}

void TMP4Tag::Clear() {
    while (!Atoms.empty()) Atoms.pop_back();
    // From here on, pointers to items obtained earlier are invalid.
    ClearXtras();
    Version = 0;
    Flags = 0;
    FValid = false;
    FLoaded = false;
    FPartlyRead = false;
    FFileSize = 0;
    // Loading sets this to -1 before its walk, where a negative value means that no mdat was seen
    // yet.
    FAtommdatPosition = 0;
    FAtommdatSize = 0;
    FAtommoovPosition = FAtommoovSize = 0;
    FAtomudtaPosition = FAtomudtaSize = 0;
    FAtommetaPosition = FAtommetaSize = 0;
    FAtomilstPosition = FAtomilstSize = 0;
    FPlaytime = 0;
    FAudioChannelCount = 0;
    FAudioResolution = 0;
    FAudioSampleRate = 0;
    FBitRate = 0;
    FVideoWidth = 0;
    FVideoHeight = 0;
    FAudioFormat = mp4afUnknown;
}

// Makes deep copies of items and Xtra entries, so the two tags share no objects. File positions
// and media attributes are not copied and keep the zeros from Clear(); of the options only the
// padding is taken over.
bool TMP4Tag::Assign(const TMP4Tag* source) {
    Clear();
    if (!source) return true;
    FileName = source->FileName;
    FValid = source->FValid;
    FLoaded = source->FLoaded;
    FPartlyRead = source->FPartlyRead;
    Version = source->Version;
    Flags = source->Flags;
    PaddingToWrite = source->PaddingToWrite;
    for (const auto& a : source->Atoms) {
        if (TMP4Atom* copy = AddAtom(a->ID)) copy->Assign(a.get());
    }
    for (const auto& x : source->Xtras) {
        if (TMP4Xtra* copy = AddXtra(x->Name)) copy->Assign(x.get());
    }
    return true;
}

// Appends without looking for an item of the same name, so duplicates are possible. The pointer
// stays valid while the list grows, as the list holds pointers. Any failure is turned into null,
// which callers must check for.
TMP4Atom* TMP4Tag::AddAtom(const TAtomName& atomName) {
    try {
        // Room grows with the list, so that adding many items costs each a constant.
        if (Atoms.size() == Atoms.capacity()) Atoms.reserve(Atoms.capacity() == 0 ? 16 : Atoms.capacity() * 2);
        auto atom = std::make_unique<TMP4Atom>(this);
        atom->ID = atomName;
        Atoms.push_back(std::move(atom));
        return Atoms.back().get();
    } catch (const std::exception&) {
        return nullptr;
    }
}

// With several items of one name the first in list order is found, so the single-value getters and
// setters work on that one.
TMP4Atom* TMP4Tag::FindAtom(const TAtomName& atomName) const {
    for (const auto& a : Atoms)
        if (SameAtomName(a->ID, atomName)) return a.get();
    return nullptr;
}

TMP4Atom* TMP4Tag::FindAtomCommon(const TAtomName& atomName, std::u16string_view name_,
                                  std::u16string_view mean_) const {
    for (const auto& a : Atoms) {
        if (!SameAtomName(a->ID, atomName)) continue;
        // Reading the texts for the comparison marks those children as parsed, even in items that
        // do not match. The mean is only read when the name agrees.
        if (SameTextAscii(a->name.GetText(), name_) && SameTextAscii(a->mean.GetText(), mean_)) return a.get();
    }
    return nullptr;
}

// Refuses any index outside the list, including the -1 that Index() gives for an unlisted item.
bool TMP4Tag::DeleteAtom(int index) {
    if (index < 0 || index >= static_cast<int>(Atoms.size())) return false;
    Atoms.erase(Atoms.begin() + index);
    return true;
}

// Removes the first match only; DeleteAllAtoms removes each item of that name.
bool TMP4Tag::DeleteAtom(const TAtomName& atomName) {
    TMP4Atom* atom = FindAtom(atomName);
    return atom && DeleteAtom(atom->Index());
}

bool TMP4Tag::DeleteAtomCommon(std::u16string_view atomName, std::u16string_view name_, std::u16string_view mean_) {
    TMP4Atom* atom = FindAtomCommon(atomName, name_, mean_);
    return atom && DeleteAtom(atom->Index());
}

bool TMP4Tag::DeleteAllAtoms(const TAtomName& atomName) {
    // One pass over the list, whatever the number deleted.
    return std::erase_if(Atoms, [&](const auto& a) { return SameAtomName(a->ID, atomName); }) > 0;
}

int TMP4Tag::CoverArtCount() const {
    const TMP4Atom* covr = FindAtom(MakeAtomName("covr"));
    // Pictures are counted as data children of the first covr item. This also works when the
    // payloads were skipped at loading, because their headers are still kept as children.
    return covr ? static_cast<int>(covr->Count()) : 0;
}

// A missing item and an item with empty text give the same result.
std::u16string TMP4Tag::GetText(std::u16string_view atomName) const {
    TMP4Atom* a = FindAtom(atomName);
    return a ? a->GetText() : std::u16string();
}
bool TMP4Tag::GetInteger(std::u16string_view atomName, std::uint64_t& value) const {
    value = 0;
    TMP4Atom* a = FindAtom(atomName);
    return a && a->GetInteger(value);
}
std::uint8_t TMP4Tag::GetInteger8(std::u16string_view atomName) const {
    TMP4Atom* a = FindAtom(atomName);
    // A missing item gives 0, as a stored zero does; GetInteger tells the two apart by its result.
    return a ? a->GetInteger8() : 0;
}
std::uint16_t TMP4Tag::GetInteger16(std::u16string_view atomName) const {
    TMP4Atom* a = FindAtom(atomName);
    return a ? a->GetInteger16() : 0;
}
std::uint32_t TMP4Tag::GetInteger32(std::u16string_view atomName) const {
    TMP4Atom* a = FindAtom(atomName);
    return a ? a->GetInteger32() : 0;
}
bool TMP4Tag::GetInteger48(std::u16string_view atomName, std::uint32_t& lowDWord, std::uint16_t hiWord,
                           std::uint64_t& value) const {
    value = 0;
    TMP4Atom* a = FindAtom(atomName);
    return a && a->GetInteger48(lowDWord, hiWord, value);
}
bool TMP4Tag::GetInteger64(std::u16string_view atomName, std::uint32_t& lowDWord, std::uint32_t& hiDWord,
                           std::uint64_t& value) const {
    value = 0;
    TMP4Atom* a = FindAtom(atomName);
    return a && a->GetInteger64(lowDWord, hiDWord, value);
}
bool TMP4Tag::GetBool(std::u16string_view atomName) const {
    TMP4Atom* a = FindAtom(atomName);
    return a && a->GetBool();
}
bool TMP4Tag::GetList(std::u16string_view atomName, TStringList& list) const {
    TMP4Atom* a = FindAtom(atomName);
    return a && a->GetList(list);
}

namespace {
// Shared by the setters below: takes the first item of that name or appends a new one, then
// applies the setter to it. The result is false when no item could be added.
template <typename F>
bool SetOn(TMP4Tag& tag, std::u16string_view atomName, F&& set) {
    TMP4Atom* a = tag.FindAtom(atomName);
    if (!a) a = tag.AddAtom(atomName);
    return a && set(*a);
}
}  // namespace

bool TMP4Tag::SetText(std::u16string_view atomName, std::u16string_view text) {
    // Empty text means removal, and this succeeds even when there was nothing to remove.
    if (text.empty()) {
        DeleteAtom(atomName);
        return true;
    }
    return SetOn(*this, atomName, [&](TMP4Atom& a) { return a.SetText(text); });
}
bool TMP4Tag::SetInteger8(std::u16string_view atomName, std::uint8_t value) {
    return SetOn(*this, atomName, [&](TMP4Atom& a) { return a.SetInteger8(value); });
}
bool TMP4Tag::SetInteger16(std::u16string_view atomName, std::uint16_t value) {
    return SetOn(*this, atomName, [&](TMP4Atom& a) { return a.SetInteger16(value); });
}
bool TMP4Tag::SetInteger32(std::u16string_view atomName, std::uint32_t value) {
    return SetOn(*this, atomName, [&](TMP4Atom& a) { return a.SetInteger32(value); });
}
bool TMP4Tag::SetInteger48(std::u16string_view atomName, std::uint64_t value) {
    return SetOn(*this, atomName, [&](TMP4Atom& a) { return a.SetInteger48(value); });
}
bool TMP4Tag::SetInteger48(std::u16string_view atomName, std::uint32_t lowDWord, std::uint16_t highWord) {
    return SetOn(*this, atomName, [&](TMP4Atom& a) { return a.SetInteger48(lowDWord, highWord); });
}
bool TMP4Tag::SetInteger64(std::u16string_view atomName, std::uint64_t value) {
    return SetOn(*this, atomName, [&](TMP4Atom& a) { return a.SetInteger64(value); });
}
bool TMP4Tag::SetInteger64(std::u16string_view atomName, std::uint32_t lowDWord, std::uint32_t highDWord) {
    return SetOn(*this, atomName, [&](TMP4Atom& a) { return a.SetInteger64(lowDWord, highDWord); });
}
bool TMP4Tag::SetBool(std::u16string_view atomName, bool value) {
    return SetOn(*this, atomName, [&](TMP4Atom& a) { return a.SetBool(value); });
}
bool TMP4Tag::SetList(std::u16string_view atomName, const TStringList& list) {
    return SetOn(*this, atomName, [&](TMP4Atom& a) { return a.SetList(list); });
}

// Chooses between the freeform item and its Xtra mirror. With "A" in the item and "B" in the
// mirror, the result is "B" when Xtra has priority and "A" otherwise. An empty mirror never
// replaces the item's value, and an empty item always gives way to a filled mirror.
std::u16string TMP4Tag::GetCommon(std::u16string_view name_, std::u16string_view mean_) {
    std::u16string value;
    if (TMP4Atom* a = FindAtomCommon(kFreeform, name_, mean_)) value = a->GetText();
    std::u16string xtra;
    if (ReadXtraMirror(name_, xtra) && !xtra.empty()) {
        if (XtraPriority == mp4epXtraHasPriority || value.empty()) value = xtra;
    }
    return value;
}

bool TMP4Tag::SetCommon(std::u16string_view name_, std::u16string_view mean_, std::u16string_view value) {
    bool result = false;
    if (value.empty()) {
        // An empty value removes the freeform item first; the mirror below is then called with the
        // empty value as well.
        if (TMP4Atom* a = FindAtomCommon(kFreeform, name_, mean_)) DeleteAtom(a->Index());
        result = true;
    }
    bool mirrored = false;
    if (XtraUsageConversion == mp4eucWrite || XtraUsageConversion == mp4eucParseAndWrite ||
        XtraUsageConversion == mp4eucWriteJustXtra)
        mirrored = WriteXtraMirror(name_, value);
    // In this mode a successful mirror is the only copy written. If the mirror did not take the
    // name, the value still goes to a freeform item below, so it is not lost.
    if (XtraUsageConversion == mp4eucWriteJustXtra && mirrored) return true;
    if (value.empty()) return result;
    TMP4Atom* a = FindAtomCommon(kFreeform, name_, mean_);
    if (!a) a = AddAtom(kFreeform);
    return a && a->SetCommonText(name_, mean_, value);
}

// Takes one text per item of that name, from the first data child of each. The result is false
// when there is none.
bool TMP4Tag::GetMultipleValuesMultipleAtoms(std::u16string_view atomName, TStringList& list) const {
    list.Clear();
    const TAtomName id = AtomNameFromText(atomName);
    for (const auto& a : Atoms)
        if (SameAtomName(a->ID, id)) list.Add(a->GetText());
    return !list.Empty();
}

void TMP4Tag::SetMultipleValuesMultipleAtoms(std::u16string_view atomName, const TStringList& list) {
    // The old items go first, so the list replaces them and an empty list leaves none.
    DeleteAllAtoms(atomName);
    for (int i = 0; i < list.Count(); ++i)
        if (TMP4Atom* a = AddAtom(atomName)) a->SetText(list[i]);
}

void TMP4Tag::SetMultipleValuesCommaSeparated(std::u16string_view atomName, const TStringList& list) {
    DeleteAllAtoms(atomName);
    std::u16string joined;
    for (int i = 0; i < list.Count(); ++i) {
        // The separator goes between entries only: "a" and "b" give "a, b".
        if (i) joined += u", ";
        joined += list[i];
    }
    if (TMP4Atom* a = AddAtom(atomName)) a->SetText(joined);
}

namespace {
// The 16-bit numbers at payload offsets 2 and 4 of trkn / disk.
std::uint16_t PairPart(const TMP4Tag& tag, const char (&atom)[5], int part) {
    TMP4Atom* a = tag.FindAtom(MakeAtomName(atom));
    if (!a || a->Datas.empty()) return 0;
    std::uint32_t low = 0, high = 0;
    std::uint64_t value = 0;
    // The payload 00 00 00 03 00 0C 00 00 gives 0x00000003000C0000. Shifted by 32 its low 16 bits
    // are 3, shifted by 16 they are 12: track 3 of 12. A six-byte payload is filled with zeros at
    // its end, so both numbers stay at the same place.
    if (!a->Datas.front()->GetInteger64(low, high, value)) return 0;
    // Bytes 2-3 and 4-5 of the first eight, big-endian.
    return static_cast<std::uint16_t>(part == 0 ? value >> 32 : value >> 16);
}

bool SetPair(TMP4Tag& tag, const char (&atom)[5], std::uint16_t number, std::uint16_t total, bool withTrailer) {
    // Only when both numbers are zero does the item go; a total without a number is still stored.
    if (number == 0 && total == 0) {
        tag.DeleteAtom(MakeAtomName(atom));
        return true;
    }
    TMP4Atom* a = tag.FindAtom(MakeAtomName(atom));
    if (!a) a = tag.AddAtom(MakeAtomName(atom));
    if (!a) return false;
    TByteBuilder b(8);
    // Two unused bytes, the number and the total, 6 bytes in all. The trailer brings trkn to 8,
    // while disk is written without it.
    b.U16BE(0).U16BE(number).U16BE(total);
    if (withTrailer) b.U16BE(0);
    TMP4AtomData* d = a->Datas.empty() ? a->AddData() : a->Datas.front().get();
    d->SetBytes(kTypeInteger, b.Release());
    return true;
}
}  // namespace

std::uint16_t TMP4Tag::GetTrack() const { return PairPart(*this, "trkn", 0); }
std::uint16_t TMP4Tag::GetTotalTracks() const { return PairPart(*this, "trkn", 1); }
std::uint16_t TMP4Tag::GetDisc() const { return PairPart(*this, "disk", 0); }
std::uint16_t TMP4Tag::GetTotalDiscs() const { return PairPart(*this, "disk", 1); }
bool TMP4Tag::SetTrack(std::uint16_t track, std::uint16_t totalTracks) {
    return SetPair(*this, "trkn", track, totalTracks, true);
}
bool TMP4Tag::SetDisc(std::uint16_t disc, std::uint16_t totalDiscs) {
    return SetPair(*this, "disk", disc, totalDiscs, false);
}

std::u16string TMP4Tag::GetGenre() const {
    if (FindAtom(MakeAtomName("gnre"))) {
        const std::uint16_t n = GetInteger16(u"gnre");
        // The stored number counts from 1 and the genre table from 0, so 1 is entry 0. A number
        // outside the table falls through to the text item.
        if (n >= 1 && n <= kGenreCount) return std::u16string(GenreName(n - 1));
    }
    return GetText(u"\u00A9gen");
}

bool TMP4Tag::SetGenre(std::u16string_view genre) {
    // Both forms are removed first. A number left behind would win over a new text in GetGenre.
    DeleteAllAtoms(MakeAtomName("gnre"));
    DeleteAllAtoms(u"\u00A9gen");
    if (genre.empty()) return true;
    const std::u16string upper = UpperCaseAscii(genre);
    for (int k = 0; k < kGenreCount; ++k) {
        // Case is ignored for ASCII letters. A genre from the table is stored as its number,
        // counted from 1, and any other as text.
        if (UpperCaseAscii(GenreName(k)) == upper) return SetInteger16(u"gnre", static_cast<std::uint16_t>(k + 1));
    }
    return SetText(u"\u00A9gen", genre);
}

// Empty when the item is missing, is not a readable integer, or holds a code outside the table.
std::u16string TMP4Tag::GetMediaType() const {
    if (!FindAtom(MakeAtomName("stik"))) return {};
    // Big-endian at the payload's width: a one-byte stik (the common form) is that byte.
    std::uint64_t value = 0;
    if (!GetInteger(u"stik", value)) return {};
    for (const auto& k : kMediaKindsRead)
        if (k.Code == value) return std::u16string(k.Name);
    return {};
}

// The name must match exactly, case included. An unknown one returns false and leaves the present
// value alone. "Music Video" is stored as the two bytes 00 06.
bool TMP4Tag::SetMediaType(std::u16string_view media) {
    for (const auto& k : kMediaKindsWrite)
        if (k.Name == media) return SetInteger16(u"stik", k.Code);
    return false;
}

std::u16string TMP4Tag::GetPurchaseCountry() const {
    std::uint64_t value = 0;
    if (!GetInteger(u"sfID", value)) return {};
    for (const auto& s : kStoreFronts)
        if (s.Code == value) return std::u16string(s.Country);
    // An unknown code comes back as its digits, which SetPurchaseCountry accepts again, so the
    // value survives reading and writing back.
    return value == 0 ? std::u16string() : U16(std::to_string(value));
}

bool TMP4Tag::SetPurchaseCountry(std::u16string_view country) {
    std::uint32_t code = 0;
    bool known = false;
    for (const auto& s : kStoreFronts) {
        if (s.Country == country) {
            code = s.Code;
            known = true;
        }
    }
    // Text that is not in the table is taken as a decimal code. Text that is no number becomes 0,
    // which reads back as empty. "France" is found in the table and stored as 143442, the bytes 00
    // 02 30 52.
    if (!known) code = static_cast<std::uint32_t>(TryStrToInt64(country).value_or(0));
    return SetInteger32(u"sfID", code);
}

bool TMP4Tag::MergeTags(const TMP4Tag& source, TMP4MergeMode mergeMode) {
    for (const auto& a : source.Atoms) {
        // Freeform items are matched by name and mean, as their atom name is shared; the others by
        // atom name alone. Items added in this loop can be matched too, so a second source item of
        // the same name meets the first one's copy.
        TMP4Atom* match = a->ID == kFreeform ? FindAtomCommon(kFreeform, a->name.GetText(), a->mean.GetText())
                                             : FindAtom(a->ID);
        if (match) {
            // In other modes a value that is already present stays, and the merge only fills gaps.
            if (mergeMode == mp4mmReplace) match->Assign(a.get());
        } else if (TMP4Atom* copy = AddAtom(a->ID)) {
            copy->Assign(a.get());
        }
    }
    for (const auto& x : source.Xtras) {
        TMP4Xtra* match = FindAtomXtra(x->Name);
        if (match) {
            if (mergeMode == mp4mmReplace) match->Assign(x.get());
        } else if (TMP4Xtra* copy = AddXtra(x->Name)) {
            copy->Assign(x.get());
        }
    }
    return true;
}

void TMP4Tag::ReSetAlreadyParsedState() {
    for (auto& a : Atoms) {
        a->AlreadyParsed = false;
        a->ReSetAlreadyParsedState();
    }
    for (auto& x : Xtras) x->ReSetAlreadyParsedState();
}

std::int64_t TMP4Tag::CalculateSize() const {
    // An empty list counts as no ilst at all, not as a bare 8-byte header. A single item of 28
    // bytes gives 36.
    if (Atoms.empty()) return 0;
    std::uint64_t size = 8;
    for (const auto& a : Atoms) size += a->CalculateAtomSize();
    return static_cast<std::int64_t>(size);
}
