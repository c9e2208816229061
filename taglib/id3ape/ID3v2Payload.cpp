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

bool ValidEncoding(TID3v2TextEncoding encoding) {
    return encoding == teUnicode || encoding == teUTF8 || encoding == teANSI;
}

std::uint8_t EncodingByte(TID3v2TextEncoding encoding) {
    switch (encoding) {
        case teUnicode: return 1;
        case teUTF8: return 3;
        default: return 0;
    }
}

void TBuilder::U16BE(std::uint16_t v) { Bytes(TByteBuilder(2).U16BE(v).Data()); }
void TBuilder::U32BE(std::uint32_t v) { Bytes(TByteBuilder(4).U32BE(v).Data()); }
void TBuilder::U32LE(std::uint32_t v) { Bytes(TByteBuilder(4).U32LE(v).Data()); }

void TBuilder::Text(std::u16string_view text, TID3v2TextEncoding encoding, bool bom, bool terminate) {
    switch (encoding) {
        case teUnicode:
            if (bom) Bom();
            Bytes(StringToUtf16LEBytes(text));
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

void TBuilder::Low8(std::u16string_view text, bool terminate) {
    for (char16_t c : text) Byte(static_cast<std::uint8_t>(c & 0xFF));
    if (terminate) Byte(0);
}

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
        if (got <= 0) break;
        const std::uint8_t* first = block;
        const std::uint8_t* end = first + got;
        const std::uint8_t* zero = std::find(first, end, std::uint8_t{0});
        out.insert(out.end(), first, zero);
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

std::u16string Utf8OrSingleByte(std::span<const std::uint8_t> bytes) {
    if (IsValidUtf8(bytes)) return Utf8ToUtf16(bytes);
    return ID3v2ANSIDecoding ? AnsiToString(bytes) : Latin1ToString(bytes);
}

std::u16string ZeroPadded(int value, std::size_t digits) {
    std::u16string s = IntToStr(value);
    while (s.size() < digits) s.insert(s.begin(), u'0');
    return s;
}

}  // namespace id3v2payload

// --- shared by the accessors ----------------------------------------------------

bool TID3v2Frames::TrimsText() const { return Root ? Root->TrimText : true; }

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
    f->SetPayload(bytes);
    return true;
}
