/*
 * Reads, edits and writes the APEv2 tag that sits near the end of an audio file, in front of any
 * Lyrics3 v2 block and ID3v1 tag. Loading, saving and removal start from LocateAPEv2Tag, which
 * turns the footer into offsets; loading then copies each item into a frame owned by the tag
 * object. Saving encodes the frames first, plans a new end of file in memory and writes it last,
 * so a refusal or an encoding error leaves the file as it was. Pictures are binary frames whose
 * value is a description, a zero byte and the image.
 */
#include "taglib/id3ape/APEv2.h"

#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

// Copied by the constructor of TAPEv2Tag, so a change here reaches the objects built afterwards
// and not those that exist already.
TAPEv2DefaultSettings APEv2DefaultSettings;
// Passed to the write session by SaveToFile and RemoveAPEv2FromFile; saving to or removing from a
// stream does not consult it.
TReadOnlyHookProc APEv2ReadOnlyHook;

// The position in this array is the picture type that APEv2CoverArtKeyType returns, so the order
// is part of the interface: "Cover Art (Front)" is 3 because it stands fourth. Inserting a key in
// the middle would renumber those behind it.
const std::array<std::u16string_view, 21> APEv2CoverArtKeys = {
    u"Cover Art (Other)",
    u"Cover Art (Png Icon)",
    u"Cover Art (Icon)",
    u"Cover Art (Front)",
    u"Cover Art (Back)",
    u"Cover Art (Leaflet)",
    u"Cover Art (Media)",
    u"Cover Art (Lead Artist)",
    u"Cover Art (Artist)",
    u"Cover Art (Conductor)",
    u"Cover Art (Band)",
    u"Cover Art (Composer)",
    u"Cover Art (Lyricist)",
    u"Cover Art (Recording Location)",
    u"Cover Art (During Recording)",
    u"Cover Art (During Performance)",
    u"Cover Art (Video Capture)",
    u"Cover Art (Fish)",
    u"Cover Art (Illustration)",
    u"Cover Art (Band Logotype)",
    u"Cover Art (Publisher Logotype)",
};

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kPreamble = "APETAGEX";
// The header has the same size and layout as the footer, so this constant serves for both.
constexpr std::int64_t kFooterSize = 32;
// Written in the header and in the footer; on reading, the footer's bit decides whether a header
// is looked for at all.
constexpr std::uint32_t kFlagHasHeader = 0x80000000u;
// Set in the header and not in the footer, which tells the two blocks apart although they begin
// with the same eight bytes.
constexpr std::uint32_t kFlagIsHeader = 0x20000000u;
// Still read, with its text converted on load; PlanSave writes version 2000 whatever was there
// before.
constexpr std::uint32_t kVersion1 = 1000;
constexpr std::uint32_t kVersion2 = 2000;
// Value size, item flags and the key's terminating zero.
constexpr std::size_t kItemOverhead = 9;
// Largest tag (items and footer) that is read, or written: beyond any real
// tag, and far below the 4 GiB a footer can claim.
constexpr std::uint32_t kMaxTagSize = 64u << 20;
// Keys other readers accept: 2 to 255 printable ASCII characters, none of
// the words that start other tags.
constexpr std::size_t kMinKeyLength = 2;
constexpr std::size_t kMaxKeyLength = 255;
constexpr std::array<std::string_view, 4> kReservedKeys = {"ID3", "TAG", "OggS", "MP+"};
constexpr std::size_t kFrameCapacityStep = 32;


// Where an APEv2 tag sits, found the same way for loading, saving and removal.
struct TAPEv2Location {
    std::int64_t StreamSize = 0;
    std::int64_t TrailerStart = 0;  // Lyrics3 v2 block and ID3v1 tag begin here
    std::uint32_t Version = 0;
    // Items plus footer, without the header, which is why a confirmed header lies another 32 bytes
    // in front of ItemsStart.
    std::uint32_t Size = 0;
    std::uint32_t ItemCount = 0;
    std::uint32_t Flags = 0;
    // Locating succeeds whatever this says; PlanRemoval is the one that refuses on it.
    bool ReservedZero = true;
    std::int64_t FooterStart = 0;
    std::int64_t ItemsStart = 0;
    std::int64_t TagStart = 0;  // the header when one is confirmed, else the items
    bool HeaderFound = false;
};

// 0: a footer whose sizes fit the stream; 1: no footer; 8: unknown version;
// 9: footer cut short; 7: the sizes reach before the start of the stream.
int LocateAPEv2Tag(TStream& stream, TAPEv2Location& loc) {
    loc = {};
    // One read of the last bytes serves the ID3v1, Lyrics3 and footer looks.
    const TStreamTail tail(stream, TStreamTail::kUsualBytes);
    loc.StreamSize = tail.Size();
    std::int64_t end = loc.StreamSize;
    // The trailing blocks are peeled off from the back: ID3v1 is the last thing in a file, Lyrics3
    // v2 stands before it and the APEv2 footer before both. With 10000 bytes and a 128-byte ID3v1
    // tag, end becomes 9872 and the footer is expected at 9840.
    if (HasID3v1Tag(tail)) end -= kID3v1TagSize;
    end = FindLyrics3v2Start(tail, end).value_or(end);
    // Set before the first return because PlanSave needs it when there is no tag: it is where a
    // new one goes in.
    loc.TrailerStart = end;
    if (!tail.BytesAtEqual(end - kFooterSize, kPreamble)) return apev2NoTag;
    loc.FooterStart = end - kFooterSize;

    std::uint8_t fields[24];
    if (!tail.Read(loc.FooterStart + 8, fields, 24)) return apev2ShortFooter;
    TByteCursor footer(fields, 24);
    // The fields are stored before they are judged, so that LoadItems can still report the
    // version, size and flags of a tag that is refused.
    loc.Version = footer.U32LE();
    loc.Size = footer.U32LE();
    loc.ItemCount = footer.U32LE();
    loc.Flags = footer.U32LE();
    loc.ReservedZero = std::all_of(fields + 16, fields + 24, [](std::uint8_t b) { return b == 0; });
    if (loc.Version != kVersion1 && loc.Version != kVersion2) return apev2UnsupportedVersion;
    // The size counts the items and the footer; it can never reach before the
    // start of the stream.
    if (loc.Size < kFooterSize || loc.Size > end) return apev2Damaged;
    // Continuing the example, a size of 232 puts the items at 9872 - 232 = 9640, and the 200 bytes
    // up to the footer at 9840 are the items.
    loc.ItemsStart = end - loc.Size;
    loc.TagStart = loc.ItemsStart;

    // A header is only taken for one when its own bytes say so.
    if ((loc.Flags & kFlagHasHeader) && loc.ItemsStart >= kFooterSize &&
        BytesAtEqual(stream, loc.ItemsStart - kFooterSize, kPreamble)) {
        std::uint8_t header[24];
        stream.SetPosition(loc.ItemsStart - kFooterSize + 8);
        const TByteCursor fieldsAt(header, 24);
        // Offsets 4 and 12 count from behind the preamble: size and flags. The size must agree
        // with the footer, and the header bit must be set, or the footer of another tag lying
        // directly before the items would pass for this tag's header.
        if (stream.Read(header, 24) == 24 && fieldsAt.U32LEAt(4) == loc.Size && (fieldsAt.U32LEAt(12) & kFlagIsHeader)) {
            loc.HeaderFound = true;
            loc.TagStart = loc.ItemsStart - kFooterSize;
        }
    }
    // Success does not mean that a header was found. Callers that cut bytes look at HeaderFound
    // and otherwise check the items themselves.
    return apev2Success;
}

struct TRawItem {
    // Key and Value are views into the bytes being walked. They end with that buffer, so a
    // callback has to copy what it wants to keep.
    std::span<const std::uint8_t> Key;
    std::uint32_t Flags;
    std::span<const std::uint8_t> Value;
};

// Walks `count` items through the bytes between header and footer. 0, or 7
// as soon as an item does not fit what is left (the items before it were
// delivered). Every item takes at least 9 bytes, so the walk is bounded by
// the bytes, not by the count.
template <typename F>
int WalkItems(std::span<const std::uint8_t> region, std::uint32_t count, F&& onItem) {
    const TByteCursor fieldsAt(region);
    std::size_t pos = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // pos never passes the end of the region, since each step is checked against what is left,
        // so this unsigned subtraction cannot wrap.
        if (region.size() - pos < 8) return apev2Damaged;
        const std::uint32_t valueSize = fieldsAt.U32LEAt(pos);
        const std::uint32_t flags = fieldsAt.U32LEAt(pos + 4);
        pos += 8;
        // The key has no stored length; it runs to its zero byte. A region without a further zero
        // therefore has no complete item left.
        const auto keyEnd = std::find(region.begin() + static_cast<std::ptrdiff_t>(pos), region.end(), 0);
        if (keyEnd == region.end()) return apev2Damaged;
        const auto keyLength = static_cast<std::size_t>(keyEnd - region.begin()) - pos;
        const auto key = region.subspan(pos, keyLength);
        pos += keyLength + 1;
        // The size is compared with the bytes left instead of being added to pos, because the sum
        // could overflow where size_t has 32 bits. In a 20-byte region with the key "AB", pos is
        // 11 here, so a value of 9 bytes fits and one of 10 is damage.
        if (valueSize > region.size() - pos) return apev2Damaged;
        const auto value = region.subspan(pos, valueSize);
        pos += valueSize;
        onItem(TRawItem{key, flags, value});
    }
    // Bytes left over behind the last item are not an error here; ItemsFillTag is the check that
    // minds them.
    return apev2Success;
}

// Reads from `from` up to, but not including, `to`, and moves the stream's position.
// LoadFromStream puts the position back for its caller.
Bytes ReadRange(TStream& stream, std::int64_t from, std::int64_t to) {
    stream.SetPosition(from);
    return stream.ReadBytes(to - from);
}

// The items of a located tag fill the space between its ends exactly. Before
// bytes are cut on the word of a footer alone, they must read as its items.
bool ItemsFillTag(TStream& stream, const TAPEv2Location& loc) {
    // Tested before the read, so a footer that claims gigabytes does not cause an allocation of
    // that size.
    if (loc.Size > kMaxTagSize) return false;
    const Bytes region = ReadRange(stream, loc.ItemsStart, loc.FooterStart);
    std::size_t used = 0;
    // The callback keeps the end offset of the latest item, so after the walk `used` is the end of
    // the last one. If the items of a 200-byte region end at 180, the footer's word is not taken.
    // With a count of zero only an empty region passes.
    const int walked = WalkItems(region, loc.ItemCount,
                                 [&](const TRawItem& item) { used = static_cast<std::size_t>(item.Value.data() + item.Value.size() - region.data()); });
    return walked == apev2Success && used == region.size();
}

// Reserved words are refused only as whole keys: "tag" fails, while "TAGS" passes because its
// length differs.
bool IsValidKey(std::span<const std::uint8_t> key) {
    if (key.size() < kMinKeyLength || key.size() > kMaxKeyLength) return false;
    if (!std::all_of(key.begin(), key.end(), [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; })) return false;
    // Keys compare without regard to case.
    return std::none_of(kReservedKeys.begin(), kReservedKeys.end(), [&](std::string_view reserved) {
        return reserved.size() == key.size() &&
               std::equal(reserved.begin(), reserved.end(), key.begin(), [](char a, std::uint8_t b) {
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(b);
               });
    });
}

// UTF-8, or the ANSI code page when the bytes are no UTF-8 or give nothing.
std::u16string DecodeText(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    if (IsValidUtf8(bytes)) {
        std::u16string text = Utf8ToUtf16(bytes);
        if (!text.empty()) return text;
    }
    return AnsiToString(bytes);
}

// The counterpart of DecodeText: UTF-8 first, and the ANSI code page only when that conversion
// gives no bytes. An empty text gives an empty value.
Bytes EncodeText(std::u16string_view text) {
    Bytes bytes = Utf16ToUtf8Bytes(text);
    if (bytes.empty()) bytes = StringToAnsi(text);
    return bytes;
}

// Removes spaces and every control character at the end, so zero bytes that pad a value disappear
// as well as line ends.
std::u16string TrimRight(std::u16string text) {
    while (!text.empty() && text.back() <= u' ') text.pop_back();
    return text;
}

// How many leading bytes of the signature match at pos (never past the end).
std::size_t MatchLength(std::span<const std::uint8_t> value, std::size_t pos, const TPictureFormatInfo& sig) {
    std::size_t m = 0;
    while (m < sig.SignatureLength && pos + m < value.size() && value[pos + m] == sig.Signature[m]) ++m;
    return m;
}

// The format whose signature the bytes begin with.
TAPEv2PictureFormat SignatureAtStart(std::span<const std::uint8_t> bytes) {
    // The first full match in table order wins. The table's format number is cast directly to the
    // enum, so the two numberings have to stay in step.
    for (const auto& sig : APEv2PictureSignatures)
        if (MatchLength(bytes, 0, sig) == sig.SignatureLength) return static_cast<TAPEv2PictureFormat>(sig.Format);
    return TAPEv2PictureFormat::pfUnknown;
}

// A picture stored without a description: a JPEG, PNG or GIF from the first
// byte (BMP's "BM" is too common at the start of a description to count).
bool RawPictureAt(std::span<const std::uint8_t> value) {
    const auto f = SignatureAtStart(value);
    return f == TAPEv2PictureFormat::pfJPEG || f == TAPEv2PictureFormat::pfPNG || f == TAPEv2PictureFormat::pfGIF;
}

// The scan behind IsCoverArt: past the description, any known signature.
bool ScanFindsSignature(std::span<const std::uint8_t> value) {
    // Starts at the description's zero byte. A value without one puts pos at the end, so the loop
    // is not entered and the answer is false.
    const auto zero = std::find(value.begin(), value.end(), 0);
    std::size_t pos = static_cast<std::size_t>(zero - value.begin());
    while (pos < value.size()) {
        for (const auto& sig : APEv2PictureSignatures) {
            if (pos >= value.size()) break;
            const std::size_t m = MatchLength(value, pos, sig);
            if (m == sig.SignatureLength) return true;
            pos += m;  // a partial match moves the scan past the bytes that matched
        }
        ++pos;
    }
    return false;
}

// Description and picture bytes of a picture item: the description ends at
// the first zero byte and the picture is everything after it. A value without
// that zero, or one that is a bare JPEG/PNG/GIF, is all picture.
struct TPictureParts {
    // Both spans point into the value that was split and are valid only until that value changes.
    std::span<const std::uint8_t> Description;
    std::span<const std::uint8_t> Data;
    TAPEv2PictureFormat Format = TAPEv2PictureFormat::pfUnknown;
};

// Nothing is returned for an empty value alone. Bytes of no known format still give parts, with
// Format left at pfUnknown.
std::optional<TPictureParts> SplitPicture(std::span<const std::uint8_t> value) {
    if (value.empty()) return std::nullopt;
    TPictureParts parts;
    const auto zero = std::find(value.begin(), value.end(), 0);
    if (zero == value.end()) {
        parts.Data = value;
    } else {
        const auto descLength = static_cast<std::size_t>(zero - value.begin());
        parts.Description = value.first(descLength);
        parts.Data = value.subspan(descLength + 1);
        // A bare picture usually contains zeros of its own. A JPEG that starts FF D8 FF E0 00 10
        // would be split into a four-byte description and data starting at 10. Data of unknown
        // format together with a picture signature at the very start reveals this, and the split
        // is undone. When the data behind the zero is recognised, the description stays whatever
        // it looks like.
        if (SignatureAtStart(parts.Data) == TAPEv2PictureFormat::pfUnknown && RawPictureAt(value)) {
            parts.Description = {};
            parts.Data = value;
        }
    }
    parts.Format = SignatureAtStart(parts.Data);
    return parts;
}

Bytes PictureValue(TStream& pictureStream, std::u16string_view description) {
    Bytes value = EncodeText(description);
    // Written even when the description is empty: SplitPicture then finds the zero at offset 0 and
    // takes everything behind it as the picture.
    value.push_back(0);
    const std::int64_t size = pictureStream.Size();
    // The whole picture is taken, wherever the caller's stream stood; the position is not put
    // back.
    pictureStream.SetPosition(0);
    const Bytes picture = pictureStream.ReadBytes(size);
    value.insert(value.end(), picture.begin(), picture.end());
    return value;
}

void SetValue(TMemoryStream& stream, std::span<const std::uint8_t> bytes) {
    // The old content goes first, so `bytes` must not be a view of this same stream.
    stream.Clear();
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    stream.SetPosition(0);
}
}  // namespace

// ---------------------------------------------------------------------------

std::optional<int> APEv2CoverArtKeyType(std::u16string_view key) {
    // "Cover Art (Front) 2": a second picture of the same type.
    const auto close = key.rfind(u')');
    // Only text behind the last bracket needs a look. In "Cover Art (Front) 2" the bracket is at
    // 16 and the suffix is " 2", so the key is cut to its first 17 characters and gives type 3.
    // "Cover Art (Front)x" has no number there and is no picture key.
    if (close != std::u16string_view::npos && close + 1 < key.size()) {
        const auto suffix = key.substr(close + 1);
        const bool numbered = suffix.size() >= 2 && suffix[0] == u' ' &&
                              std::all_of(suffix.begin() + 1, suffix.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
        if (!numbered) return std::nullopt;
        key = key.substr(0, close + 1);
    }
    for (std::size_t i = 0; i < APEv2CoverArtKeys.size(); ++i)
        if (SameTextAscii(key, APEv2CoverArtKeys[i])) return static_cast<int>(i);
    return std::nullopt;
}

// Sizes under 1024 are shown as whole bytes: 1023 gives "1023 Byte", 1536 gives "1.50 KB".
std::u16string APEv2SizeText(std::uint64_t size) {
    if (size < 1024) return IntToStr(static_cast<std::int64_t>(size)) + u" Byte";
    static constexpr std::array<const char*, 8> kUnits = {" KB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB"};
    double value = static_cast<double>(size);
    std::size_t unit = 0;
    // The first division happens before the loop, so unit 0 already means KB. The loop's bound
    // keeps the index inside the table.
    value /= 1024.0;
    while (value >= 1024.0 && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    // At most four significant digits, shown with two decimals.
    const int integerDigits = static_cast<int>(std::floor(std::log10(value))) + 1;
    // For 123456 bytes the value is 120.5625: three integer digits leave one decimal, rounding
    // gives 120.6, and the text is "120.60 KB". The value is at least 1 here, so the logarithm is
    // not negative.
    const int decimals = std::max(0, 4 - integerDigits);
    const double scale = std::pow(10.0, decimals);
    value = std::round(value * scale) / scale;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f%s", value, kUnits[unit]);
    return U16(buf);
}

// ---------------------------------------------------------------------------
// TAPEv2Frame

void TAPEv2Frame::Clear() {
    // Name, Parent and AlreadyParsed are kept; only the content goes.
    Format = TAPEv2FrameFormat::ffUnknown;
    Stream.Clear();
}

// A binary frame gives a size note such as "BINARY 1.50 KB" instead of its bytes. The call also
// marks the frame as parsed, so it is not a pure read.
std::u16string TAPEv2Frame::GetText() {
    AlreadyParsed = true;
    if (Format == TAPEv2FrameFormat::ffBinary) return u"BINARY " + APEv2SizeText(Value().size());
    return TrimRight(DecodeText(Value()));
}

// Skips the UTF-8 attempt of GetText. LoadItems needs that for version 1000, where bytes that
// happen to be valid UTF-8 are still ANSI text.
std::u16string TAPEv2Frame::GetTextANSI() {
    AlreadyParsed = true;
    if (Format == TAPEv2FrameFormat::ffBinary) return u"BINARY " + APEv2SizeText(Value().size());
    return TrimRight(AnsiToString(Value()));
}

bool TAPEv2Frame::SetText(std::u16string_view text) {
    SetValue(Stream, EncodeText(text));
    Format = TAPEv2FrameFormat::ffText;
    return true;
}

// Each entry becomes two lines, name and value: A=1 is stored as "A", CR LF, "1", CR LF. An empty
// value still gets its line end, which keeps the later pairs aligned for GetList.
bool TAPEv2Frame::SetList(const TStringList& list) {
    Bytes value;
    auto add = [&](std::u16string_view part) {
        const Bytes bytes = EncodeText(part);
        value.insert(value.end(), bytes.begin(), bytes.end());
        value.push_back('\r');
        value.push_back('\n');
    };
    for (int i = 0; i < list.Count(); ++i) {
        add(list.Names(i));
        add(list.ValueFromIndex(i));
    }
    SetValue(Stream, value);
    Format = TAPEv2FrameFormat::ffText;
    return true;
}

bool TAPEv2Frame::GetList(TStringList& list) {
    list.Clear();
    if (Format != TAPEv2FrameFormat::ffText) return false;
    AlreadyParsed = true;
    std::vector<Bytes> strings;
    Bytes current;
    const auto value = Value();
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\r') {
            if (i + 1 < value.size() && value[i + 1] == '\n') {
                // The move leaves `current` in an unspecified state; the clear that follows makes
                // it usable for the next line.
                strings.push_back(std::move(current));
                current.clear();
                ++i;
            }
            continue;  // a CR without LF is dropped
        }
        current.push_back(value[i]);
    }
    // A last line without CR LF counts too, unless it is empty.
    if (!current.empty()) strings.push_back(std::move(current));
    // Lines are taken in twos and an odd last one is dropped: "A", "1", "B" gives the single entry
    // A=1.
    for (std::size_t i = 0; i + 1 < strings.size(); i += 2)
        list.Add(TrimRight(DecodeText(strings[i])) + u"=" + TrimRight(DecodeText(strings[i + 1])));
    return list.Count() > 0;
}

// Text frames are not pictures, even under a picture key. For binary frames the name is tried
// first, which spares the scan through the bytes; under another name the content decides.
bool TAPEv2Frame::IsCoverArt() const {
    if (Format != TAPEv2FrameFormat::ffBinary) return false;
    if (APEv2CoverArtKeyType(Name)) return true;
    return RawPictureAt(Value()) || ScanFindsSignature(Value());
}

// Copies format and bytes but not the name, which the caller sets through AddFrame. A null source
// leaves the frame empty and returns false.
bool TAPEv2Frame::Assign(const TAPEv2Frame* source) {
    Clear();
    if (!source) return false;
    Format = source->Format;
    SetValue(Stream, source->Value());
    return true;
}

int TAPEv2Frame::Index() const {
    if (!Parent) return -1;
    const auto& list = Parent->Frames;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == this) return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------------------
// TAPEv2Tag: items

TAPEv2Tag::TAPEv2Tag() {
    UpperCaseFieldNamesToWrite = APEv2DefaultSettings.UpperCaseFieldNamesToWrite;
    PreserveFileDateTime = APEv2DefaultSettings.PreserveFileDateTime;
    Clear();
}

// The settings taken over in the constructor survive, and so does SkippedKeys, which the next
// EncodeItems rebuilds.
void TAPEv2Tag::Clear() {
    Frames.clear();
    ClearFileName(FileName);
    Loaded = false;
    Version = Flags = Size = 0;
    FFileSize = 0;
}

bool TAPEv2Tag::Assign(const TAPEv2Tag& source) {
    Clear();
    try {
        FileName = source.FileName;
        Loaded = source.Loaded;
        Version = source.Version;
        Flags = source.Flags;
        Size = source.Size;
        for (const auto& f : source.Frames) {
            if (f->Format == TAPEv2FrameFormat::ffText) {
                // Decodes the bytes directly because GetText would mark the source's frame as
                // parsed, and the source is const here. SetText matches names without regard to
                // case and adds nothing for an empty text.
                SetText(f->Name, TrimRight(DecodeText(f->Value())));
            } else if (f->Format == TAPEv2FrameFormat::ffBinary) {
                TAPEv2Frame* copy = AddFrame(f->Name);
                copy->Assign(f.get());
            }
        }
    } catch (...) {
        return false;
    }
    return true;
}

// The tag owns the frame. The returned pointer stays good while the list grows, because the list
// holds pointers and not frames, and it ends when the frame is deleted. Duplicate names are not
// checked.
TAPEv2Frame* TAPEv2Tag::AddFrame(std::u16string_view name) {
    auto frame = std::make_unique<TAPEv2Frame>(this);
    frame->Name = std::u16string(name);
    // Room for the items of a usual tag, taken when the first comes.
    if (Frames.capacity() == 0) Frames.reserve(kFrameCapacityStep);
    Frames.push_back(std::move(frame));
    return Frames.back().get();
}

int TAPEv2Tag::AddTextFrame(std::u16string_view name, std::u16string_view text) {
    AddFrame(name)->SetText(text);
    return Count() - 1;
}

int TAPEv2Tag::AddBinaryFrame(std::u16string_view name, TStream& binaryStream, std::int64_t dataSize) {
    try {
        const std::int64_t position = binaryStream.Position();
        // Reads from the stream's current position, which is put back afterwards. The frame is
        // added only after the read, so a read that throws leaves the list unchanged.
        const Bytes data = binaryStream.ReadBytes(dataSize);
        binaryStream.SetPosition(position);
        TAPEv2Frame* frame = AddFrame(name);
        SetValue(frame->Stream, data);
        frame->Format = TAPEv2FrameFormat::ffBinary;
        return Count() - 1;
    } catch (...) {
        return -1;
    }
}

bool TAPEv2Tag::DeleteFrame(int frameIndex) {
    if (frameIndex < 0 || frameIndex >= Count()) return false;
    // Later frames move down by one, so indexes held from before no longer fit.
    Frames.erase(Frames.begin() + frameIndex);
    return true;
}

void TAPEv2Tag::DeleteAllFrames() { Frames.clear(); }

// Compares names exactly, whereas FrameTypeCount and the text and list accessors ignore the case
// of ASCII letters. With a frame "Artist", asking for "ARTIST" gives -1 here and a count of 1
// there.
int TAPEv2Tag::FrameExists(std::u16string_view name) const {
    for (std::size_t i = 0; i < Frames.size(); ++i)
        if (Frames[i]->Name == name) return static_cast<int>(i);
    return -1;
}

int TAPEv2Tag::FrameTypeCount(std::u16string_view name) const {
    return static_cast<int>(
        std::count_if(Frames.begin(), Frames.end(), [&](const auto& f) { return SameTextAscii(f->Name, name); }));
}

namespace {
TAPEv2Frame* FirstNamed(const std::vector<std::unique_ptr<TAPEv2Frame>>& frames, std::u16string_view name) {
    for (const auto& f : frames)
        if (SameTextAscii(f->Name, name)) return f.get();
    return nullptr;
}
}  // namespace

// Works on the first frame of that name and leaves further ones alone. An empty text deletes the
// frame, or does nothing when there is none.
void TAPEv2Tag::SetText(std::u16string_view name, std::u16string_view text) {
    TAPEv2Frame* frame = FirstNamed(Frames, name);
    if (frame) {
        if (text.empty()) DeleteFrame(frame->Index());
        else frame->SetText(text);
    } else if (!text.empty()) {
        AddTextFrame(name, text);
    }
}

void TAPEv2Tag::SetList(std::u16string_view name, const TStringList& list) {
    TAPEv2Frame* frame = FirstNamed(Frames, name);
    // An empty list still creates or empties the frame; such a frame goes when a save calls
    // RemoveEmptyFrames.
    if (!frame) frame = AddFrame(name);
    frame->SetList(list);
}

std::u16string TAPEv2Tag::GetText(std::u16string_view name) {
    TAPEv2Frame* frame = FirstNamed(Frames, name);
    // A binary frame gives an empty text here, not the size note of TAPEv2Frame::GetText.
    return frame && frame->Format == TAPEv2FrameFormat::ffText ? frame->GetText() : std::u16string();
}

bool TAPEv2Tag::GetList(std::u16string_view name, TStringList& list) {
    TAPEv2Frame* frame = FirstNamed(Frames, name);
    return frame && frame->Format == TAPEv2FrameFormat::ffText && frame->GetList(list);
}

bool TAPEv2Tag::DeleteFrameByName(std::u16string_view name) {
    TAPEv2Frame* frame = FirstNamed(Frames, name);
    return frame && DeleteFrame(frame->Index());
}

// Both save functions call this first, so a save changes the object itself and can shift frame
// indexes.
void TAPEv2Tag::RemoveEmptyFrames() {
    std::erase_if(Frames, [](const auto& f) { return f->Value().empty(); });
}

// Counts items only, without header and footer: the name "Title" with a five-byte value takes 5 +
// 5 + 9 = 19 bytes. Names that a save would skip are counted too.
std::int64_t TAPEv2Tag::CalculateTotalFramesSize() const {
    std::int64_t total = 0;
    for (const auto& f : Frames)
        total += static_cast<std::int64_t>(EncodeText(f->Name).size() + f->Value().size() + kItemOverhead);
    return total;
}

void TAPEv2Tag::ReSetAlreadyParsedState() {
    for (auto& f : Frames) f->AlreadyParsed = false;
}

// ---------------------------------------------------------------------------
// TAPEv2Tag: pictures

int TAPEv2Tag::CoverArtCount() const {
    return static_cast<int>(std::count_if(Frames.begin(), Frames.end(), [](const auto& f) { return f->IsCoverArt(); }));
}

void TAPEv2Tag::DeleteAllCoverArts() {
    std::erase_if(Frames, [](const auto& f) { return f->IsCoverArt(); });
}

// Translates a position among the pictures into one in Frames. With text, picture, text, picture,
// picture 1 is frame 3. The result is -1 when there are fewer pictures.
int TAPEv2Tag::GetFrameIndexOfCoverArtIndex(int coverArtIndex) const {
    int n = 0;
    for (std::size_t i = 0; i < Frames.size(); ++i) {
        if (!Frames[i]->IsCoverArt()) continue;
        if (n == coverArtIndex) return static_cast<int>(i);
        ++n;
    }
    return -1;
}

int TAPEv2Tag::AddCoverArtFrame(std::u16string_view name, TStream& pictureStream, std::u16string_view description) {
    try {
        // Built before the frame is added, so a picture stream that throws leaves no half-made
        // frame behind.
        const Bytes value = PictureValue(pictureStream, description);
        TAPEv2Frame* frame = AddFrame(name);
        SetValue(frame->Stream, value);
        frame->Format = TAPEv2FrameFormat::ffBinary;
        return Count() - 1;
    } catch (...) {
        return -1;
    }
}

bool TAPEv2Tag::SetCoverArtFrame(int index, TStream& pictureStream, std::u16string_view description) {
    if (index < 0 || index >= Count()) return false;
    try {
        // Replaces the bytes only; the frame keeps its name and format.
        SetValue(Frames[static_cast<std::size_t>(index)]->Stream, PictureValue(pictureStream, description));
        return true;
    } catch (...) {
        return false;
    }
}

bool TAPEv2Tag::GetCoverArtFromFrame(int index, TStream& pictureStream, TAPEv2PictureFormat& pictureFormat,
                                     std::u16string& description) {
    const std::uint8_t* descPtr = nullptr;
    const std::uint8_t* data = nullptr;
    std::int64_t dataSize = 0;
    if (!GetCoverArtInfo(index, pictureFormat, description)) return false;
    GetCoverArtInfoPointer(index, pictureFormat, descPtr, data, dataSize);
    try {
        // Written at the stream's current position without clearing it first, then rewound for the
        // caller to read.
        pictureStream.WriteBuffer(data, dataSize);
        pictureStream.SetPosition(0);
        return true;
    } catch (...) {
        return false;
    }
}

bool TAPEv2Tag::GetCoverArtInfo(int index, TAPEv2PictureFormat& pictureFormat, std::u16string& description) {
    pictureFormat = TAPEv2PictureFormat::pfUnknown;
    description.clear();
    if (index < 0 || index >= Count()) return false;
    // Any frame with a value is accepted, since IsCoverArt is not asked; the caller picks the
    // index.
    const auto parts = SplitPicture(Frames[static_cast<std::size_t>(index)]->Value());
    if (!parts) return false;
    pictureFormat = parts->Format;
    description = DecodeText(parts->Description);
    return true;
}

bool TAPEv2Tag::GetCoverArtInfoPointer(int index, TAPEv2PictureFormat& pictureFormat,
                                       const std::uint8_t*& description, const std::uint8_t*& data,
                                       std::int64_t& dataSize) {
    pictureFormat = TAPEv2PictureFormat::pfUnknown;
    description = data = nullptr;
    dataSize = 0;
    if (index < 0 || index >= Count()) return false;
    const auto value = Frames[static_cast<std::size_t>(index)]->Value();
    const auto parts = SplitPicture(value);
    if (!parts) return false;
    pictureFormat = parts->Format;
    // No copy is made: both pointers lead into the frame's value and end when it changes. The
    // description runs to its zero byte. When the value is all picture there is none, and both
    // pointers are equal.
    description = value.data();
    data = parts->Data.data();
    dataSize = static_cast<std::int64_t>(parts->Data.size());
    return true;
}

// ---------------------------------------------------------------------------
// TAPEv2Tag: loading

int TAPEv2Tag::LoadFromFile(const std::filesystem::path& fileName) {
    Clear();
    if (!FileExists(fileName)) return apev2CannotOpen;
    try {
        std::unique_ptr<TFileStream> file;
        // The inner try separates a file that cannot be opened from failures later on, which give
        // apev2Failure.
        try {
            file = std::make_unique<TFileStream>(fileName, TFileMode::fmOpenRead);
        } catch (const EStreamError&) {
            return apev2CannotOpen;
        }
        return LoadFromOpenFile(*file, fileName);
    } catch (...) {
        return apev2Failure;
    }
}

int TAPEv2Tag::LoadFromOpenFile(TStream& file, const std::filesystem::path& fileName) {
    const int result = LoadFromStream(file);
    // Set after the load because LoadFromStream clears the name. A tag of unknown version keeps it
    // as well, though no items were read.
    if (result == apev2Success || result == apev2UnsupportedVersion) FileName = fileName;
    return result;
}

int TAPEv2Tag::LoadFromStream(TStream& tagStream) {
    Loaded = false;
    Clear();
    std::int64_t position = 0;
    int result = apev2Failure;
    try {
        position = tagStream.Position();
        // Must follow Clear, which resets it to zero.
        FFileSize = tagStream.Size();
        result = LoadItems(tagStream);
    } catch (...) {
        result = apev2Failure;
    }
    try {
        // The caller's position is restored after success and failure alike. An error in doing so
        // is swallowed, so that it does not replace the result of the load.
        tagStream.SetPosition(position);
    } catch (...) {
    }
    return result;
}

int TAPEv2Tag::LoadItems(TStream& stream) {
    TAPEv2Location loc;
    const int located = LocateAPEv2Tag(stream, loc);
    if (located == apev2NoTag || located == apev2ShortFooter) return located;
    // Stored before the next check, so a damaged or unsupported tag still shows its version, size
    // and flags to the caller.
    Version = loc.Version;
    Size = loc.Size;
    Flags = loc.Flags;
    if (located != apev2Success) return located;
    if (loc.Size > kMaxTagSize) return apev2Damaged;

    const Bytes region = ReadRange(stream, loc.ItemsStart, loc.FooterStart);
    // Each item takes at least its header and the key's zero byte.
    const std::uint32_t possible = static_cast<std::uint32_t>(region.size() / kItemOverhead);
    const int walked = WalkItems(region, std::min(loc.ItemCount, possible), [&](const TRawItem& item) {
        // Bits 1 and 2 hold the type, so a flags value of 2 gives 1, binary; EncodeItems writes
        // that same 2.
        const std::uint32_t type = (item.Flags >> 1) & 3;
        // External locators (2) and the reserved type (3) are not kept.
        if (type > 1) return;
        std::u16string key = DecodeText(item.Key);
        TAPEv2Frame* frame = AddFrame(key);
        SetValue(frame->Stream, item.Value);
        frame->Format = type == 0 ? TAPEv2FrameFormat::ffText : TAPEv2FrameFormat::ffBinary;
        // Set with the first item kept, so a tag damaged further on is Loaded, with the items
        // before the damage, although the result is an error. A tag without kept items returns
        // success and stays not Loaded.
        Loaded = true;
    });
    // APEv1 text is in the ANSI code page; it is kept as UTF-8.
    if (Version == kVersion1) {
        for (auto& f : Frames)
            if (f->Format == TAPEv2FrameFormat::ffText) f->SetText(f->GetTextANSI());
    }
    return loc.ItemCount > possible ? apev2Damaged : walked;
}

// ---------------------------------------------------------------------------
// TAPEv2Tag: saving and removal

std::vector<std::uint8_t> TAPEv2Tag::EncodeItems(std::uint32_t& count) {
    // Names the frames left out of this save. The count covers only the items written and can be
    // lower than the number of frames.
    SkippedKeys.clear();
    count = 0;
    TByteBuilder items;
    for (const auto& f : Frames) {
        // Upper case is applied to the encoded copy; the frame's own Name keeps its spelling.
        Bytes key = EncodeText(UpperCaseFieldNamesToWrite ? AnsiUpperCase(f->Name) : f->Name);
        // A zero inside the key would end it early and make the value unreadable.
        key.erase(std::find(key.begin(), key.end(), 0), key.end());
        // A key other readers refuse would make them reject the whole tag.
        if (!IsValidKey(key)) {
            SkippedKeys.push_back(f->Name);
            continue;
        }
        const auto value = f->Value();
        // The size field has 32 bits, so a larger value would be cut by the cast and every item
        // behind it misread.
        if (value.size() > std::numeric_limits<std::uint32_t>::max()) throw EWriteError("APEv2 item too large");
        items.U32LE(static_cast<std::uint32_t>(value.size()))
            .U32LE(f->Format == TAPEv2FrameFormat::ffBinary ? 2u : 0u)
            .Bytes(key)
            .U8(0)
            .Bytes(value);
        ++count;
    }
    return items.Release();
}

// Only reads the stream: it works out where the new end begins and builds all its bytes. The
// caller writes them, so an error return here leaves the old content untouched.
int TAPEv2Tag::PlanSave(TStream& stream, const std::vector<std::uint8_t>& items, std::uint32_t count,
                        std::int64_t& start, std::vector<std::uint8_t>& tail) {
    TAPEv2Location loc;
    const int located = LocateAPEv2Tag(stream, loc);
    if (located == apev2NoTag) {
        // Without an old tag the new one goes in front of the trailer. For 10000 bytes with an
        // ID3v1 tag and 200 bytes of items, start is 9872 and the tail is 32 + 200 + 32 + 128 =
        // 392 bytes, which gives 10264 in all.
        start = loc.TrailerStart;
    } else if (located != apev2Success) {
        return located;
    } else {
        // Without a header to confirm it, the old tag is only replaced when
        // its items fit between its ends.
        if (!loc.HeaderFound && !ItemsFillTag(stream, loc)) return apev2Damaged;
        start = loc.TagStart;
    }

    // Leaves the header out, as LocateAPEv2Tag expects; the same number goes into header and
    // footer, or the header would not be confirmed on the next load.
    const std::uint64_t tagSize = items.size() + kFooterSize;
    // A tag that could not be read back is not written.
    if (tagSize > kMaxTagSize) throw EWriteError("APEv2 tag too large");

    auto putBlock = [&](std::uint32_t flags) {
        // Eight bytes of preamble, four 32-bit fields and eight reserved zeros make up the 32
        // bytes.
        TByteBuilder block(kFooterSize);
        block.Bytes(kPreamble.data(), kPreamble.size())
            .U32LE(kVersion2)
            .U32LE(static_cast<std::uint32_t>(tagSize))
            .U32LE(count)
            .U32LE(flags)
            .Fill(0, 8);
        tail.insert(tail.end(), block.Data().begin(), block.Data().end());
    };
    tail.clear();
    tail.reserve(items.size() + 2 * kFooterSize + static_cast<std::size_t>(loc.StreamSize - loc.TrailerStart));
    putBlock(kFlagHasHeader | kFlagIsHeader);
    tail.insert(tail.end(), items.begin(), items.end());
    putBlock(kFlagHasHeader);
    // Lyrics3 and ID3v1 bytes behind the old tag belong to the part being replaced, so they are
    // carried over unchanged.
    const Bytes trailer = ReadRange(stream, loc.TrailerStart, loc.StreamSize);
    tail.insert(tail.end(), trailer.begin(), trailer.end());
    return apev2Success;
}

int TAPEv2Tag::SaveToStream(TStream& stream) {
    RemoveEmptyFrames();
    try {
        std::uint32_t count = 0;
        const Bytes items = EncodeItems(count);
        // Saving a tag without writable items removes the old one. The result is then that of the
        // removal, so a non-empty stream without a tag answers apev2NoTag.
        if (count == 0) return RemoveAPEv2FromStream(stream);
        std::int64_t start = 0;
        Bytes tail;
        const int planned = PlanSave(stream, items, count, start, tail);
        if (planned != apev2Success) return planned;
        ReplaceStreamTail(stream, start, tail);
        return apev2Success;
    } catch (...) {
        return apev2Failure;
    }
}

int TAPEv2Tag::SaveToFile(const std::filesystem::path& fileName) {
    RemoveEmptyFrames();
    std::uint32_t count = 0;
    Bytes items;
    try {
        // Encoded before the file is touched, so an item that cannot be encoded ends the save with
        // the file unchanged.
        items = EncodeItems(count);
    } catch (...) {
        return apev2Failure;
    }
    if (count == 0) return RemoveAPEv2FromFile(fileName, PreserveFileDateTime);
    if (!FileExists(fileName)) return apev2CannotOpen;
    TFileWriteSession session(fileName, PreserveFileDateTime);
    if (!session.MayWrite(APEv2ReadOnlyHook)) return apev2ReadOnly;
    try {
        std::int64_t start = 0;
        Bytes tail;
        {
            // The inner block closes this read handle before ReplaceFileTail goes to the same file
            // by name.
            TFileStream file(fileName, TFileMode::fmOpenRead);
            const int planned = PlanSave(file, items, count, start, tail);
            if (planned != apev2Success) return planned;
        }
        ReplaceFileTail(fileName, start, tail);
        return apev2Success;
    } catch (const EFileNotWritable&) {
        return apev2ReadOnly;
    } catch (...) {
        return apev2Failure;
    }
}

namespace {
// The tag's place and the bytes that stay behind it; 0 or a result code.
int PlanRemoval(TStream& stream, std::int64_t& start, Bytes& tail) {
    TAPEv2Location loc;
    const int located = LocateAPEv2Tag(stream, loc);
    if (located != apev2Success) return located;
    // Stricter than loading and saving, which accept a footer whose reserved bytes are not zero.
    if (!loc.ReservedZero) return apev2ShortFooter;
    // With no header to back the footer, a chance match of the preamble in audio data could
    // otherwise cut real content.
    if (!loc.HeaderFound && !ItemsFillTag(stream, loc)) return apev2Damaged;
    // In the example with a header, start is 9608 and the tail is the 128-byte ID3v1 tag, so the
    // file shrinks from 10000 to 9736 bytes.
    start = loc.TagStart;
    tail = ReadRange(stream, loc.TrailerStart, loc.StreamSize);
    return apev2Success;
}
}  // namespace

int RemoveAPEv2FromStream(TStream& stream) {
    try {
        // An empty stream counts as done, while a non-empty one without a tag returns apev2NoTag.
        if (stream.Size() == 0) return apev2Success;
        std::int64_t start = 0;
        Bytes tail;
        const int planned = PlanRemoval(stream, start, tail);
        if (planned != apev2Success) return planned;
        ReplaceStreamTail(stream, start, tail);
        // Only a completed removal rewinds the stream; on the error returns the position is
        // wherever the search left it.
        stream.SetPosition(0);
        return apev2Success;
    } catch (...) {
        return apev2Failure;
    }
}

int RemoveAPEv2FromFile(const std::filesystem::path& fileName, bool preserveFileDateTime) {
    if (!FileExists(fileName)) return apev2CannotOpen;
    TFileWriteSession session(fileName, preserveFileDateTime);
    if (!session.MayWrite(APEv2ReadOnlyHook)) return apev2ReadOnly;
    try {
        std::int64_t start = 0;
        Bytes tail;
        {
            TFileStream file(fileName, TFileMode::fmOpenRead);
            // Same rule as for streams: an empty file has nothing to remove and is left unwritten.
            if (file.Size() == 0) return apev2Success;
            const int planned = PlanRemoval(file, start, tail);
            if (planned != apev2Success) return planned;
        }
        ReplaceFileTail(fileName, start, tail);
        return apev2Success;
    } catch (const EFileNotWritable&) {
        // A file that turns out not to be writable during the replacement gets the same result as
        // one refused before it.
        return apev2ReadOnly;
    } catch (...) {
        return apev2Failure;
    }
}
