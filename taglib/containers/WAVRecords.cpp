// The text helpers of the WAV codec and the fixed-layout records of the
// broadcast extension and cart chunks.
#include "taglib/containers/WAV.h"

#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/Text.h"

#include <algorithm>
#include <cstring>

// ANSI is chosen only when the text survives the round trip through it unchanged; otherwise the
// result is UTF-8. maxLength limits the UTF-8 form alone, and a negative value means no limit. An
// ANSI result may therefore be longer than maxLength, and TextToFixedField is what stops it at the
// field's end. With maxLength 4, two characters of three UTF-8 bytes each (6 bytes) are cut to one
// (3 bytes), so no character is split.
std::vector<std::uint8_t> TextToWAVBytes(std::u16string_view text, int maxLength) {
    std::vector<std::uint8_t> ansi = StringToAnsi(text);
    if (AnsiToString(ansi) == text) return ansi;
    std::u16string cut(text);
    std::vector<std::uint8_t> utf8 = Utf16ToUtf8Bytes(cut);
    while (maxLength >= 0 && utf8.size() > static_cast<std::size_t>(maxLength) && !cut.empty()) {
        // Drop the last character, both halves of a surrogate pair at once.
        const bool pair = cut.size() >= 2 && cut.back() >= 0xDC00 && cut.back() <= 0xDFFF &&
                          cut[cut.size() - 2] >= 0xD800 && cut[cut.size() - 2] <= 0xDBFF;
        cut.resize(cut.size() - (pair ? 2 : 1));
        utf8 = Utf16ToUtf8Bytes(cut);
    }
    return utf8;
}

// UTF-8 is tried first because its validity can be checked, while an ANSI conversion has no such
// test to tell the two apart. A conversion that throws yields empty text, so callers cannot tell
// it from an empty field.
std::u16string WAVBytesToText(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    try {
        if (IsValidUtf8(bytes)) {
            std::u16string text = Utf8ToUtf16(bytes);
            if (!text.empty()) return text;
        }
        return AnsiToString(bytes);
    } catch (const std::exception&) {
        return {};
    }
}

// A field without a zero byte is read over its whole width, since text that fills a field exactly
// has no terminator.
std::u16string FixedFieldToText(std::span<const std::uint8_t> field) {
    const auto zero = std::find(field.begin(), field.end(), std::uint8_t{0});
    return WAVBytesToText(field.first(static_cast<std::size_t>(zero - field.begin())));
}

// Bytes behind the copied text keep their old values, so the caller must clear the field first, as
// SetFieldText does. Text as wide as the field is stored without a terminating zero.
void TextToFixedField(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> field) {
    for (std::size_t i = 0; i < bytes.size() && i < field.size(); ++i) {
        field[i] = bytes[i];
        if (bytes[i] == 0) break;
    }
}

bool IsZeroFilled(std::span<const std::uint8_t> buffer) {
    return std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0; });
}

// Zero bytes are skipped rather than ending the text, so the bytes 'A', 0, 'B', 0 give "AB".
// Spaces are kept because they belong to ids such as "fmt ".
std::u16string ChunkIDToString(std::span<const std::uint8_t> id) {
    char16_t out[4];
    std::size_t n = 0;
    for (std::size_t i = 0; i < id.size() && i < 4; ++i)
        if (id[i] != 0) out[n++] = static_cast<char16_t>(id[i]);
    return std::u16string(out, n);
}

// Only the low byte of each UTF-16 unit is kept, and text beyond four units is dropped. Short text
// is padded with zeros, not spaces.
std::array<std::uint8_t, 4> StringToChunkID(std::u16string_view text) {
    std::array<std::uint8_t, 4> id{};
    for (std::size_t i = 0; i < 4 && i < text.size(); ++i) id[i] = static_cast<std::uint8_t>(text[i] & 0xFF);
    return id;
}

std::array<std::uint8_t, 4> TextToUsageBytes(std::u16string_view text) { return StringToChunkID(text); }

namespace {

// The field as text: bytes up to the first zero.
template <std::size_t N>
std::u16string FieldText(const std::array<std::uint8_t, N>& record, std::size_t at, std::size_t width) {
    return FixedFieldToText(std::span<const std::uint8_t>(record).subspan(at, width));
}

template <std::size_t N>
void SetFieldText(std::array<std::uint8_t, N>& record, std::size_t at, std::size_t width, std::u16string_view text) {
    const std::span<std::uint8_t> field = std::span<std::uint8_t>(record).subspan(at, width);
    // Clearing the full width first keeps the tail of a longer old value from showing up behind a
    // shorter new one.
    std::fill(field.begin(), field.end(), std::uint8_t{0});
    TextToFixedField(TextToWAVBytes(text, static_cast<int>(width)), field);
}

// A little-endian number inside a record, read and written through the byte
// cursor and builder.
template <std::size_t N>
std::uint64_t FieldNumber(const std::array<std::uint8_t, N>& record, std::size_t at, std::size_t width) {
    TByteCursor c(record.data(), record.size());
    c.Seek(at);
    return c.ULE(width);
}

template <std::size_t N>
void SetFieldNumber(std::array<std::uint8_t, N>& record, std::size_t at, std::size_t width, std::uint64_t value) {
    TByteBuilder b(width);
    b.ULE(value, width);
    // The copy has no bounds check, so at + width must lie within the record.
    std::memcpy(record.data() + at, b.Data().data(), width);
}

// A history or tag text: the bytes up to the first zero.
std::u16string TrailingText(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return {};
    return FixedFieldToText(bytes);
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Offset and width of the cart chunk's text fields.
struct TCartField {
    std::u16string_view Name;
    std::size_t At;
    std::size_t Width;
};
// The offsets join without gaps except for 680 to 747, which hold the level reference (4 bytes)
// and the post timers (64 bytes) and are not reachable by name. The last field ends at 1024 + 1024
// = 2048.
constexpr TCartField kCartFields[] = {
    {u"Version", 0, 4},          {u"Title", 4, 64},
    {u"Artist", 68, 64},         {u"CutID", 132, 64},
    {u"ClientID", 196, 64},      {u"Category", 260, 64},
    {u"Classification", 324, 64}, {u"OutCue", 388, 64},
    {u"StartDate", 452, 10},     {u"StartTime", 462, 8},
    {u"EndDate", 470, 10},       {u"EndTime", 480, 8},
    {u"ProducerAppID", 488, 64}, {u"ProducerAppVersion", 552, 64},
    {u"UserDef", 616, 64},       {u"Reserved", 748, 276},
    {u"URL", 1024, 1024},
};
constexpr std::size_t kCartLevelReference = 680;
constexpr std::size_t kCartPostTimers = 684;

// Names must match exactly, including case. The result points into the static table and is null
// for an unknown name.
const TCartField* FindCartField(std::u16string_view name) {
    for (const TCartField& f : kCartFields)
        if (f.Name == name) return &f;
    return nullptr;
}

}  // namespace

// ---- TBEXT ----

void TBEXT::Clear() {
    BEXTChunk.fill(0);
    CodingHistoryBytes.clear();
}

bool TBEXT::Assign(const TBEXT& source) {
    BEXTChunk = source.BEXTChunk;
    // The record is copied byte for byte, but the history goes through text: it is encoded anew,
    // and anything behind its first zero byte is not carried over.
    SetCodingHistory(source.CodingHistory());
    return true;
}

std::u16string TBEXT::Text(std::size_t at, std::size_t width) const { return FieldText(BEXTChunk, at, width); }
void TBEXT::SetTextField(std::size_t at, std::size_t width, std::u16string_view v) {
    SetFieldText(BEXTChunk, at, width, v);
}
std::uint64_t TBEXT::Number(std::size_t at, std::size_t width) const { return FieldNumber(BEXTChunk, at, width); }
void TBEXT::SetNumber(std::size_t at, std::size_t width, std::uint64_t v) { SetFieldNumber(BEXTChunk, at, width, v); }

std::u16string TBEXT::UMID() const {
    // While the version is 0 the bytes are not reported, even if SetUMID has filled them.
    if (Version() == 0) return {};
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string out;
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint8_t b = BEXTChunk[348 + i];
        if (i) out.push_back(u' ');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
    return out;
}

// Each space ends one piece and each piece fills one byte, so "01  02" with two spaces stores 01,
// 00, 02. An empty or non-hex piece stores 0, pieces beyond 64 are ignored, and missing ones stay
// zero.
void TBEXT::SetUMID(std::u16string_view v) {
    std::fill(BEXTChunk.begin() + 348, BEXTChunk.begin() + 412, std::uint8_t{0});
    std::size_t part = 0;
    std::size_t start = 0;
    while (part < 64 && start <= v.size()) {
        std::size_t end = v.find(u' ', start);
        if (end == std::u16string_view::npos) end = v.size();
        const std::u16string_view piece = v.substr(start, end - start);
        unsigned value = 0;
        bool valid = !piece.empty();
        for (char16_t c : piece) {
            const int d = HexDigit(c);
            if (d < 0) {
                valid = false;
                break;
            }
            // The mask keeps the value small however long the piece is; only its last two digits
            // reach the record, so "1FF" stores FF.
            value = ((value << 4) | static_cast<unsigned>(d)) & 0xFFFF;
        }
        BEXTChunk[348 + part] = valid ? static_cast<std::uint8_t>(value & 0xFF) : 0;
        ++part;
        // When no space is left, end equals v.size(), so start moves one past it and the loop
        // ends.
        start = end + 1;
    }
}

std::u16string TBEXT::CodingHistory() const { return TrailingText(CodingHistoryBytes); }
// The limit of -1 leaves the history uncut. No terminating zero is stored here; AppendRecordChunk
// adds it on writing and RecordChunkSize counts it.
void TBEXT::SetCodingHistory(std::u16string_view v) { CodingHistoryBytes = TextToWAVBytes(v, -1); }

// ---- TCART ----

void TCART::Clear() {
    CARTChunk.fill(0);
    TagTextBytes.clear();
}

bool TCART::Assign(const TCART& source) {
    CARTChunk = source.CARTChunk;
    SetTagText(source.TagText());
    return true;
}

std::u16string TCART::Text(std::size_t at, std::size_t width) const { return FieldText(CARTChunk, at, width); }
void TCART::SetTextField(std::size_t at, std::size_t width, std::u16string_view v) {
    SetFieldText(CARTChunk, at, width, v);
}

// For an unknown name the method returns false and leaves value as it was.
bool TCART::GetField(std::u16string_view name, std::u16string& value) const {
    const TCartField* f = FindCartField(name);
    if (!f) return false;
    value = Text(f->At, f->Width);
    return true;
}

bool TCART::SetField(std::u16string_view name, std::u16string_view value) {
    const TCartField* f = FindCartField(name);
    if (!f) return false;
    SetTextField(f->At, f->Width, value);
    return true;
}

std::uint32_t TCART::LevelReference() const {
    return static_cast<std::uint32_t>(FieldNumber(CARTChunk, kCartLevelReference, 4));
}
void TCART::SetLevelReference(std::uint32_t v) { SetFieldNumber(CARTChunk, kCartLevelReference, 4, v); }

// Returns the timer area as raw bytes; GetPostTimer and SetPostTimer address the same area in
// 8-byte entries.
std::array<std::uint8_t, 64> TCART::PostTimer() const {
    std::array<std::uint8_t, 64> out{};
    std::copy_n(CARTChunk.begin() + kCartPostTimers, 64, out.begin());
    return out;
}
void TCART::SetPostTimer(const std::array<std::uint8_t, 64>& timers) {
    std::copy(timers.begin(), timers.end(), CARTChunk.begin() + kCartPostTimers);
}

bool TCART::GetPostTimer(int index, TCART_TIMER& timer) const {
    if (index < 0 || index >= kPostTimerCount) return false;
    // Each entry is a 4-byte usage followed by a 4-byte little-endian value. Index 2 starts at 684
    // + 16 = 700, with its value at 704.
    const std::size_t at = kCartPostTimers + 8 * static_cast<std::size_t>(index);
    timer.Usage = FieldText(CARTChunk, at, 4);
    timer.Value = static_cast<std::uint32_t>(FieldNumber(CARTChunk, at + 4, 4));
    return true;
}

bool TCART::SetPostTimer(int index, const TCART_TIMER& timer) {
    // ClearPostTimer also does the range check, so a bad index returns here before anything in the
    // record changes.
    if (!ClearPostTimer(index)) return false;
    const std::size_t at = kCartPostTimers + 8 * static_cast<std::size_t>(index);
    const std::array<std::uint8_t, 4> usage = TextToUsageBytes(timer.Usage);
    std::copy(usage.begin(), usage.end(), CARTChunk.begin() + static_cast<std::ptrdiff_t>(at));
    SetFieldNumber(CARTChunk, at + 4, 4, timer.Value);
    return true;
}

bool TCART::ClearPostTimer(int index) {
    if (index < 0 || index >= kPostTimerCount) return false;
    const std::size_t at = kCartPostTimers + 8 * static_cast<std::size_t>(index);
    std::fill_n(CARTChunk.begin() + static_cast<std::ptrdiff_t>(at), 8, std::uint8_t{0});
    return true;
}

std::u16string TCART::TagText() const { return TrailingText(TagTextBytes); }
// As with the coding history, the text is stored uncut and without a terminator. Empty text leaves
// no bytes, and HaveCART then depends on the record alone.
void TCART::SetTagText(std::u16string_view v) { TagTextBytes = TextToWAVBytes(v, -1); }
