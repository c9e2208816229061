// Payload building and reading shared by the ID3v2 frame accessors.
#include "platform/rtl/ByteCursor.h"
#include "platform/rtl/Text.h"
#include "taglib/id3ape/ID3v2.h"
#include "taglib/id3ape/ID3v2Frames.h"
#include "taglib/id3ape/ID3v2Internal.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <algorithm>

// --- payload helpers ----------------------------------------------------------

namespace id3v2payload {

// Converts ID3v2 frame payloads between raw bytes and fields. Readers consume a TStream field by
// field, so each call starts where the previous one stopped and the order of calls is the byte
// layout. Writers append to a TBuilder in that same order, beginning with an encoding byte where
// the frame has one. Strings of one frame share a bigEndian flag that is passed from read to read.
// The TID3v2Frames methods at the end find or add a frame and store finished bytes in it.
bool ValidEncoding(TID3v2TextEncoding encoding) {
    return encoding == teUnicode || encoding == teUTF8 || encoding == teANSI;
}

// These are ID3v2's encoding numbers: 0 single-byte, 1 UTF-16 with a byte-order mark, 3 UTF-8.
// Number 2, UTF-16BE without a mark, is never produced, and values outside the enum's handled
// cases fall back to 0.
std::uint8_t EncodingByte(TID3v2TextEncoding encoding) {
    switch (encoding) {
        case teUnicode: return 1;
        case teUTF8: return 3;
        default: return 0;
    }
}

namespace {
// Appends to the payload's bytes through the byte builder, in place.
template <typename TAppend>
void AppendTo(std::vector<std::uint8_t>& data, TAppend&& append) {
    TByteBuilder out;
    // The vector is moved out and back, so no bytes are copied. While append runs, Data is
    // moved-from, so the callback must write to out only and not call other TBuilder methods.
    out.Data() = std::move(data);
    append(out);
    data = out.Release();
}
}  // namespace

void TBuilder::U16BE(std::uint16_t v) { AppendTo(Data, [&](TByteBuilder& out) { out.U16BE(v); }); }
void TBuilder::U32BE(std::uint32_t v) { AppendTo(Data, [&](TByteBuilder& out) { out.U32BE(v); }); }
void TBuilder::U32LE(std::uint32_t v) { AppendTo(Data, [&](TByteBuilder& out) { out.U32LE(v); }); }

// The bom argument matters only for teUnicode; the other encodings ignore it.
void TBuilder::Text(std::u16string_view text, TID3v2TextEncoding encoding, bool bom, bool terminate) {
    switch (encoding) {
        case teUnicode:
            if (bom) Bom();
            // Appended in place: setters run once per item of a save.
            AppendTo(Data, [&](TByteBuilder& out) {
                // Code units are written low byte first, surrogates included: U+20AC becomes AC
                // 20.
                for (const char16_t c : text) out.U16LE(c);
            });
            break;
        case teUTF8: Bytes(Utf16ToUtf8Bytes(text)); break;
        default: Bytes(StringToAnsi(text)); break;
    }
    if (terminate) Terminator(encoding);
}

void TBuilder::Ansi(std::u16string_view text, bool terminate) {
    Bytes(StringToAnsi(text));
    if (terminate) Byte(0);
}

// Keeps the low byte of each code unit without a code page, unlike Ansi: U+00E9 becomes E9, and
// U+20AC becomes AC.
void TBuilder::Low8(std::u16string_view text, bool terminate) {
    for (char16_t c : text) Byte(static_cast<std::uint8_t>(c & 0xFF));
    if (terminate) Byte(0);
}

// A UTF-16 string ends with a full zero code unit, two bytes; the other encodings end with one.
void TBuilder::Terminator(TID3v2TextEncoding encoding) {
    Byte(0);
    if (encoding == teUnicode) Byte(0);
}

std::u16string ReadString(TStream& stream, std::uint8_t encoding, bool& bigEndian, bool* terminated) {
    std::u16string text;
    ReadEncodedString(stream, encoding, &bigEndian, text, terminated);
    return text;
}

std::vector<std::uint8_t> ReadZeroTerminatedBytes(TStream& stream) {
    // Read in small blocks: the field is usually short and what follows may
    // be a large picture.
    constexpr std::int64_t kBlock = 256;
    std::vector<std::uint8_t> out;
    const std::int64_t start = stream.Position();
    std::uint8_t block[kBlock];
    for (;;) {
        const std::int64_t got = stream.Read(block, kBlock);
        // Without a zero byte the loop runs to the end of the stream and returns everything read.
        if (got <= 0) break;
        const std::uint8_t* first = block;
        const std::uint8_t* end = first + got;
        const std::uint8_t* zero = std::find(first, end, std::uint8_t{0});
        out.insert(out.end(), first, zero);
        // The block read usually overshoots, so the position is computed from the bytes kept.
        // Starting at 10 with the zero after 300 bytes, two full blocks leave the stream at 522,
        // and it is set back to 311.
        if (zero != end) {
            // Continue behind the zero byte.
            stream.SetPosition(start + static_cast<std::int64_t>(out.size()) + 1);
            break;
        }
    }
    return out;
}

std::u16string ReadSingleByteString(TStream& stream) {
    bool bigEndian = false;
    return ReadString(stream, 0, bigEndian);
}

std::vector<std::uint8_t> ReadRest(TStream& stream) {
    const std::int64_t count = stream.Remaining();
    if (count <= 0) return {};
    return stream.ReadBytes(count);
}

// Plain ASCII passes the UTF-8 check and decodes the same either way. Only bytes that are not
// valid UTF-8 reach the single-byte choice, which the ID3v2ANSIDecoding setting makes.
std::u16string Utf8OrSingleByte(std::span<const std::uint8_t> bytes) {
    if (IsValidUtf8(bytes)) return Utf8ToUtf16(bytes);
    return ID3v2ANSIDecoding ? AnsiToString(bytes) : Latin1ToString(bytes);
}

// The width is a minimum: 7 with two digits gives "07", while 123 stays "123".
std::u16string ZeroPadded(int value, std::size_t digits) {
    std::u16string s = IntToStr(value);
    while (s.size() < digits) s.insert(s.begin(), u'0');
    return s;
}

std::int64_t ReadValues(std::span<const std::uint8_t> payload, std::int64_t position, std::uint8_t encoding,
                        bool& bigEndian, std::u16string& result) {
    // Each value is decoded straight onto the end of the result; values
    // before the first non-empty one leave no line breaks.
    for (;;) {
        bool terminated = false;
        // The break goes in before a value is decoded, so an empty value between others is kept as
        // an empty line: A, empty, B gives "A\r\n\r\nB".
        if (!result.empty()) result += u"\r\n";
        AppendEncodedString(payload, position, encoding, &bigEndian, result, &terminated);
        // A terminator on the payload's last byte ends the list here, so it adds no trailing line
        // break.
        if (!terminated || position >= static_cast<std::int64_t>(payload.size())) return position;
    }
}

void ReadValues(TStream& stream, std::uint8_t encoding, bool& bigEndian, std::u16string& result) {
    // The values are read where the bytes lie (a stream that holds no memory
    // of its own is read into memory first); the stream is left behind them.
    const std::int64_t start = stream.Position();
    if (const std::uint8_t* data = stream.MemoryBytes()) {
        // The span covers the whole stream from its first byte, so start serves directly as the
        // index and the result as the new position.
        stream.SetPosition(ReadValues({data, static_cast<std::size_t>(stream.Size())}, start, encoding, bigEndian, result));
        return;
    }
    const std::vector<std::uint8_t> rest = ReadRest(stream);
    // The copy begins at start, so its positions count from 0 and start is added back.
    stream.SetPosition(start + ReadValues(rest, 0, encoding, bigEndian, result));
}

std::uint32_t ReadCounter(TStream& stream) {
    const auto rest = ReadRest(stream);
    // The cast keeps the low 32 bits of a longer counter.
    return static_cast<std::uint32_t>(TByteCursor(rest).UBELow64(rest.size()));
}

// --- payload layouts ---------------------------------------------------------

void TContentLayout::Read(TStream& stream) {
    Encoding = ReadTextEncoding(stream);
    ReadZeroFilled(stream, Language.data(), static_cast<std::int64_t>(Language.size()));
    // One flag serves both strings, so the byte order of the description is still known when the
    // text is read.
    bool bigEndian = false;
    Description = ReadString(stream, Encoding, bigEndian);
    Text = ReadString(stream, Encoding, bigEndian);
}

void TContentLayout::Build(TBuilder& b, TID3v2TextEncoding encoding, const TLanguageID& language,
                           std::u16string_view description, std::u16string_view text) {
    b.Byte(EncodingByte(encoding));
    b.Bytes(language);
    b.Text(description, encoding, true, true);
    b.Text(text, encoding, true, true);
}

void TUserTextLayout::Read(TStream& stream) {
    Encoding = ReadTextEncoding(stream);
    bool bigEndian = false;
    Description = ReadString(stream, Encoding, bigEndian);
    // ReadValues appends and does not clear Values, so Read expects a fresh layout; old text would
    // stay in front, followed by a line break.
    ReadValues(stream, Encoding, bigEndian, Values);
}

void TUserTextLayout::Build(TBuilder& b, TID3v2TextEncoding encoding, std::u16string_view description,
                            std::span<const std::u16string> values) {
    b.Byte(EncodingByte(encoding));
    b.Text(description, encoding, true, true);
    // Every value has its byte-order mark, and there is always one value:
    // readers look for a mark behind the description.
    for (const auto& value : values) b.Text(value, encoding, true, true);
    if (values.empty()) b.Text(u"", encoding, true, false);
}

void TUserURLLayout::Read(TStream& stream) {
    Encoding = ReadTextEncoding(stream);
    bool bigEndian = false;
    Description = ReadString(stream, Encoding, bigEndian);
    // The link is single-byte text, except that a UTF-8 frame may carry it
    // in UTF-8 (as this codec writes it); other writers put single-byte text
    // there, which is kept when it is not UTF-8.
    if (Encoding == 3)
        URL = Utf8OrSingleByte(ReadZeroTerminatedBytes(stream));
    else
        URL = ReadSingleByteString(stream);
}

void TUserURLLayout::Build(TBuilder& b, TID3v2TextEncoding encoding, std::u16string_view description,
                           std::u16string_view url) {
    b.Byte(EncodingByte(encoding));
    b.Text(description, encoding, true, true);
    // A UTF-16 frame still carries its link as single bytes, running unterminated to the end of
    // the payload. In the other encodings the link is written in the frame's own encoding with a
    // terminator.
    if (encoding == teUnicode)
        b.Low8(url, false);
    else
        b.Text(url, encoding, false, true);
}

void TTermsLayout::Read(TStream& stream) {
    Encoding = ReadTextEncoding(stream);
    ReadZeroFilled(stream, Language.data(), static_cast<std::int64_t>(Language.size()));
    bool bigEndian = false;
    Text = ReadString(stream, Encoding, bigEndian);
}

void TTermsLayout::Build(TBuilder& b, const TLanguageID& language, std::u16string_view text) {
    b.Byte(1);
    b.Bytes(language);
    // Encoding 1 needs its byte-order mark for other readers.
    b.Text(text, teUnicode, true, false);
}

void TPictureLayout::Read(TStream& stream) {
    // The fields are read where the payload lies (a stream that holds no
    // memory of its own is read into memory first); the stream's position is
    // left behind the description.
    std::vector<std::uint8_t> copy;
    std::span<const std::uint8_t> bytes;
    if (const std::uint8_t* data = stream.MemoryBytes()) {
        bytes = {data, static_cast<std::size_t>(stream.Size())};
    } else {
        // Rewinding makes offsets count from the payload's first byte, as they do for a stream
        // held in memory.
        stream.SetPosition(0);
        copy = ReadRest(stream);
        bytes = copy;
    }
    const auto size = static_cast<std::int64_t>(bytes.size());
    std::int64_t pos = 0;
    // The encoding byte as ReadTextEncoding takes it.
    Encoding = size > 0 && bytes[0] <= 3 ? bytes[0] : 0;
    // A first byte above 3 is not consumed: the encoding counts as 0 and that byte becomes the
    // start of the MIME type.
    if (size > 0 && bytes[0] <= 3) pos = 1;
    MIMEOffset = pos;
    bool singleByteOrder = false;
    ReadEncodedString(bytes, pos, 0, &singleByteOrder, MIMEType);
    CoverType = pos < size ? bytes[pos++] : 0;
    const std::int64_t descriptionStart = pos;
    // With encoding 1, "image/png" and a marked, empty description, the MIME type starts at 1, its
    // zero is at 10, the cover type at 11, the mark at 12. DescriptionOffset becomes 14 and
    // PictureOffset 16.
    DescriptionOffset = descriptionStart;
    // The description proper starts behind its byte-order mark; the string
    // reader takes the mark itself.
    if (Encoding == 1 && size - pos >= 2 &&
        ((bytes[pos] == 0xFF && bytes[pos + 1] == 0xFE) || (bytes[pos] == 0xFE && bytes[pos + 1] == 0xFF)))
        DescriptionOffset = descriptionStart + 2;
    bool bigEndian = false;
    ReadEncodedString(bytes, pos, Encoding, &bigEndian, Description);
    stream.SetPosition(pos);
    // Clamped so that a cut-off payload gives an empty picture range, not an offset beyond the
    // end.
    PictureOffset = std::min(pos, size);
}

// Stops in front of the picture; the image bytes have to be appended after this call.
void TPictureLayout::BuildHeader(TBuilder& b, TID3v2TextEncoding encoding, std::u16string_view mimeType,
                                 int coverType, std::u16string_view description) {
    b.Byte(EncodingByte(encoding));
    b.Ansi(mimeType, true);
    b.Byte(static_cast<std::uint8_t>(coverType & 0xFF));
    b.Text(description, encoding, true, true);
}

void TObjectLayout::Read(TStream& stream) {
    Encoding = ReadTextEncoding(stream);
    MIMEType = ReadSingleByteString(stream);
    bool bigEndian = false;
    FileName = ReadString(stream, Encoding, bigEndian);
    Description = ReadString(stream, Encoding, bigEndian);
    Object = ReadRest(stream);
}

void TObjectLayout::Build(TBuilder& b, std::u16string_view mimeType, std::u16string_view fileName,
                          std::u16string_view description, std::span<const std::uint8_t> object) {
    // The encoding byte is fixed at 1, so both strings below must be written as teUnicode.
    b.Byte(1);
    b.Ansi(mimeType, true);
    b.Text(fileName, teUnicode, true, true);
    b.Text(description, teUnicode, true, true);
    b.Bytes(object);
}

void TUniqueIDLayout::Read(TStream& stream) {
    Owner = ReadSingleByteString(stream);
    Identifier = ReadRest(stream);
}

void TUniqueIDLayout::Build(TBuilder& b, std::u16string_view owner, std::u16string_view identifier) {
    b.Low8(owner, true);
    // The identifier is binary carried as one character per byte. It has no terminator because
    // Read takes everything left as the identifier.
    b.Low8(identifier, false);
}

void TPopularimeterLayout::Read(TStream& stream) {
    Email = ReadSingleByteString(stream);
    Rating = stream.ReadU8();
    try {
        Counter = ReadCounter(stream);
        CounterRead = true;
    } catch (const std::exception&) {
        // An unreadable counter does not fail the frame: it gets this value, and CounterRead is
        // not set. The rating is read outside the try, so an exception there reaches the caller.
        Counter = 0xFFFFFFFF;
    }
}

void TPopularimeterLayout::Build(TBuilder& b, std::u16string_view email, std::uint8_t rating, std::uint32_t counter) {
    b.Low8(email, true);
    b.Byte(rating);
    // A zero counter is left out, so the payload then ends with the rating byte.
    if (counter != 0) b.U32BE(counter);
}

void TOwnershipLayout::Read(TStream& stream) {
    constexpr std::int64_t kDateLength = 8;
    Encoding = ReadTextEncoding(stream);
    Price = ReadSingleByteString(stream);
    std::uint8_t date[kDateLength]{};
    const std::int64_t got = stream.Read(date, kDateLength);
    // The date has a fixed width and no terminator; a short read keeps just the bytes that
    // arrived.
    Date = Latin1ToString(std::span<const std::uint8_t>(date, static_cast<std::size_t>(std::max<std::int64_t>(got, 0))));
    bool bigEndian = false;
    Seller = ReadString(stream, Encoding, bigEndian);
}

void TOwnershipLayout::Build(TBuilder& b, std::u16string_view price, std::u16string_view date,
                             std::u16string_view seller) {
    b.Byte(1);
    b.Ansi(price, true);
    // Written without padding or cutting, so the date must come to exactly 8 bytes, or Read will
    // split date and seller at the wrong place.
    b.Bytes(StringToAnsi(date));
    b.Text(seller, teUnicode, true, false);
}

void TAudioEncryptionLayout::Read(TStream& stream) {
    Owner = ReadSingleByteString(stream);
    PreviewStart = stream.ReadU16BE();
    PreviewLength = stream.ReadU16BE();
    // The encryption info has no length field; it is whatever follows the two 16-bit preview
    // values.
    Info = ReadRest(stream);
}

void TAudioEncryptionLayout::Build(TBuilder& b, std::u16string_view owner, std::uint16_t previewStart,
                                   std::uint16_t previewLength, std::span<const std::uint8_t> info) {
    b.Ansi(owner, true);
    b.U16BE(previewStart);
    b.U16BE(previewLength);
    b.Bytes(info);
}

}  // namespace id3v2payload

// --- shared by the accessors ----------------------------------------------------

bool TID3v2Frames::TrimsText() const { return Root ? Root->TrimText : true; }

// Reuses an existing frame with this ID before adding one, so repeated writes do not pile up
// duplicates. Exceptions derived from std::exception become -1.
int TID3v2Frames::FrameForWriting(std::u16string_view frameID) {
    try {
        const int index = FrameExists(frameID);
        return index >= 0 ? index : AddFrame(frameID);
    } catch (const std::exception&) {
        return -1;
    }
}

bool TID3v2Frames::WritePayload(int frameIndex, const std::vector<std::uint8_t>& bytes) {
    TID3v2Frame* f = Frame(frameIndex);
    if (!f) return false;
    // Replaces the payload as a whole, so bytes must hold every field of the frame.
    f->SetPayload(bytes);
    return true;
}
