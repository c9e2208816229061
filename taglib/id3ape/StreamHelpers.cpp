#include "taglib/id3ape/StreamHelpers.h"

#include "platform/rtl/ByteCursor.h"

#include "platform/rtl/Text.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <typeinfo>
#include <vector>

bool ID3v2ANSIDecoding = false;

TReadMemoryStream::TReadMemoryStream(const void* address, std::int64_t memorySize) {
    SetPointer(static_cast<const std::uint8_t*>(address), address ? std::max<std::int64_t>(memorySize, 0) : 0);
}

std::int64_t TReadMemoryStream::Write(const void*, std::int64_t) {
    throw EUnsupported(std::string(ClassName()) + " does not support Write().");
}

// ---------------------------------------------------------------------------

TBufferedStream::TBufferedStream(TStream& stream)
    : FStream(stream), FStreamPos(stream.Position()), FStreamSize(stream.Size()) {}

TBufferedStream::~TBufferedStream() {
    try {
        if (FWriting && FBufSize > 0) FStream.WriteBuffer(FBuf, FBufSize);
    } catch (...) {
        // Destructors never throw; savers call Flush and see the error there.
    }
}

void TBufferedStream::Park() {
    if (FWriting || FBufSize == 0) return;
    FParkedStart = FStreamPos;
    FParkedSize = FBufSize;
}

void TBufferedStream::WriteOut() {
    if (FBufSize > 0) FStream.WriteBuffer(FBuf, FBufSize);
    FStreamPos += FBufSize;
    FBufPos = 0;
    FBufSize = 0;
}

void TBufferedStream::Flush() {
    if (!FWriting || FBufSize == 0) return;
    // Keep the logical position: a seek back inside the buffer may have left
    // FBufPos below FBufSize.
    const std::int64_t logical = FStreamPos + FBufPos;
    FStream.SetPosition(FStreamPos);
    FStream.WriteBuffer(FBuf, FBufSize);
    FStreamPos = logical;
    FStream.SetPosition(logical);
    FBufPos = 0;
    FBufSize = 0;
}

std::int64_t TBufferedStream::Read(void* buffer, std::int64_t count) {
    if (FWriting) {
        if (FBufSize > 0) FStream.WriteBuffer(FBuf, FBufSize);
        FWriting = false;
        FStreamPos += FBufPos;
        FStream.SetPosition(FStreamPos);
        FBufPos = 0;
        FBufSize = 0;
    }
    if (count <= 0) return 0;
    if (count > BufferSize) {
        FStream.SetPosition(FStreamPos + FBufPos);
        const std::int64_t n = FStream.Read(buffer, count);
        Park();
        FStreamPos = FStream.Position();
        FBufPos = 0;
        FBufSize = 0;
        return n;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t total = 0;
    while (count > 0) {
        if (FBufPos == FBufSize) {
            FStreamPos += FBufSize;
            if (FParkedSize > 0 && FParkedStart == FStreamPos) {
                // The buffer still holds these bytes; the stream goes on behind them.
                FBufSize = FParkedSize;
                FStream.SetPosition(FStreamPos + FBufSize);
            } else {
                FBufSize = static_cast<std::int32_t>(FStream.Read(FBuf, BufferSize));
            }
            FParkedSize = 0;
            FBufPos = 0;
            if (FBufSize == 0) break;
        }
        const std::int64_t n = std::min<std::int64_t>(count, FBufSize - FBufPos);
        std::memcpy(out + total, FBuf + FBufPos, static_cast<std::size_t>(n));
        FBufPos += static_cast<std::int32_t>(n);
        total += n;
        count -= n;
    }
    return total;
}

std::int64_t TBufferedStream::Write(const void* buffer, std::int64_t count) {
    FParkedSize = 0;
    if (count <= 0) return 0;
    if (count > BufferSize) {
        // The logical position is taken before the buffer goes out: writing
        // the buffer advances FStreamPos by all of it, not by FBufPos.
        const std::int64_t logical = FStreamPos + FBufPos;
        if (FWriting && FBufSize > 0) {
            FStream.SetPosition(FStreamPos);
            FStream.WriteBuffer(FBuf, FBufSize);
        }
        FWriting = false;
        FStream.SetPosition(logical);
        const std::int64_t n = FStream.Write(buffer, count);
        FStreamPos = FStream.Position();
        FStreamSize = FStream.Size();
        FBufPos = 0;
        FBufSize = 0;
        return n;
    }
    if (!FWriting) {
        FWriting = true;
        FStreamPos += FBufPos;
        FStream.SetPosition(FStreamPos);
        FBufPos = 0;
        FBufSize = 0;
    }
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::int64_t total = 0;
    while (count > 0) {
        const std::int64_t n = std::min<std::int64_t>(count, BufferSize - FBufPos);
        std::memcpy(FBuf + FBufPos, in + total, static_cast<std::size_t>(n));
        FBufPos += static_cast<std::int32_t>(n);
        total += n;
        count -= n;
        if (FBufPos > FBufSize) {
            FBufSize = FBufPos;
            FStreamSize = std::max(FStreamSize, FStreamPos + FBufSize);
        }
        if (FBufPos == BufferSize) WriteOut();
    }
    return total;
}

std::int64_t TBufferedStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t target = offset;
    if (origin == TSeekOrigin::soCurrent) target = FStreamPos + FBufPos + offset;
    if (origin == TSeekOrigin::soEnd) target = FStreamSize + offset;
    target = std::clamp<std::int64_t>(target, 0, FStreamSize);
    if (target >= FStreamPos && target <= FStreamPos + FBufSize) {
        FBufPos = static_cast<std::int32_t>(target - FStreamPos);
        return target;
    }
    if (FWriting && FBufSize > 0) WriteOut();
    Park();
    FStream.SetPosition(target);
    FStreamPos = target;
    FBufPos = 0;
    FBufSize = 0;
    return target;
}

void TBufferedStream::SetSize(std::int64_t newSize) {
    FParkedSize = 0;
    if (newSize == FStreamSize) return;
    if (FWriting && FBufSize > 0) WriteOut();
    FStream.SetSize(newSize);
    FStream.SetPosition(newSize);
    FStreamPos = newSize;
    FBufPos = 0;
    FBufSize = 0;
    FStreamSize = newSize;
}

// ---------------------------------------------------------------------------

TLoadFileStream::TLoadFileStream(const std::filesystem::path& fileName)
    : TFileStream(fileName, TFileMode::fmOpenRead),
      FSize(FSizeAtOpen),
      FTailStart(TailStartFor(FSizeAtOpen)) {
    FHead.Bytes = FHeadBytes;
    FTail.Bytes = FTailBytes;
    FWindows[0].Bytes = FWindowBytes[0];
    FWindows[1].Bytes = FWindowBytes[1];
}

std::int64_t TLoadFileStream::TailStartFor(std::int64_t size) {
    // The end block keeps to the last page when that page holds TailLeast
    // bytes: a read across a page boundary costs the kernel a second page.
    constexpr std::int64_t page = 4096;
    const std::int64_t lastPage = std::max<std::int64_t>(0, size - TailLeast) / page * page;
    return std::max({std::int64_t{0}, size - TailSize, lastPage});
}

void TLoadFileStream::Fill(TBlock& block, std::int64_t start, std::int64_t span) {
    block.Start = start;
    block.Span = span;
    block.Length = -1;
    const std::int64_t pos = FilePosition();
    SetFilePosition(start);
    block.Length = TFileStream::Read(block.Bytes, span);
    SetFilePosition(pos);
}

std::int64_t TLoadFileStream::WindowSpan(std::int64_t from, std::int64_t least) const {
    std::int64_t span = least;
    if (FExpected >= from && FExpected - from <= ExpectedReach) span = std::max(span, FExpected - from + ExpectedAhead);
    return std::min(span, FTailStart - std::min(FTailStart, from));
}

TLoadFileStream::TBlock* TLoadFileStream::Holder(std::int64_t pos, bool large) {
    // The head first (a large read goes past it), then the windows, the tail
    // last. A window that serves is the one used last.
    if (!large && FHead.Holds(pos)) return &FHead;
    if (FWindows[0].Holds(pos)) {
        FVictim = 1;
        return &FWindows[0];
    }
    if (FWindows[1].Holds(pos)) {
        FVictim = 0;
        return &FWindows[1];
    }
    if (FTail.Holds(pos)) return &FTail;
    return nullptr;
}

TLoadFileStream::TBlock& TLoadFileStream::NextWindow() {
    TBlock& window = FWindows[FVictim];
    FVictim = 1 - FVictim;
    return window;
}

std::int64_t TLoadFileStream::Read(void* buffer, std::int64_t count) {
    const std::int64_t pos = FilePosition();
    if (count <= 0 || pos >= FSize) return 0;
    count = std::min(count, FSize - pos);
    // A large read that starts among the first bytes (a picture in the first
    // frames) goes to the file: one copy, straight into the caller's buffer.
    const bool large = count >= LookAheadReadSize;
    if (TBlock* const block = Holder(pos, large)) {
        // Most reads of a load lie wholly in the block that holds them.
        if (pos + count <= block->Start + block->Length) {
            std::memcpy(buffer, block->Bytes + (pos - block->Start), static_cast<std::size_t>(count));
            SetFilePosition(pos + count);
            return count;
        }
        // A block that came back short ends the file where it ends.
        const std::int64_t n = std::clamp<std::int64_t>(block->Start + block->Length - pos, 0, count);
        std::memcpy(buffer, block->Bytes + (pos - block->Start), static_cast<std::size_t>(n));
        SetFilePosition(pos + n);
        if (n == 0 || n == count || block->Length < block->Span) return n;
        // The rest comes from behind the block.
        return n + Read(static_cast<std::uint8_t*>(buffer) + n, count - n);
    }
    if (pos >= FTailStart) {
        Fill(FTail, FTailStart, FSize - FTailStart);
        return Read(buffer, count);
    }
    if (count < LookAheadReadSize) {
        if (pos < HeadSize && FHead.Length < 0)
            Fill(FHead, 0, std::min(HeadSize, FTailStart));
        else
            // A window's worth behind the read comes along.
            Fill(NextWindow(), pos, WindowSpan(pos, count < AheadSize ? AheadSize : count + AheadSize));
        return Read(buffer, count);
    }
    // What lies behind a large read, up to the end block, comes along.
    const std::int64_t ahead = WindowSpan(pos + count, AheadSize);
    if (count < LookAheadReadSize || ahead <= 0) return TFileStream::Read(buffer, count);
    TBlock& window = NextWindow();
    window.Length = -1;
    std::int64_t aheadGot = 0;
    const std::int64_t n = ReadWithLookAhead(buffer, count, window.Bytes, ahead, aheadGot);
    if (n == count && aheadGot == 0) {
        // The read went without the look-ahead (a destination at a slow copy
        // distance, or the file ended right there): the bytes behind it are
        // read on their own, as the next read would have to.
        Fill(window, pos + n, ahead);
        return n;
    }
    window.Start = pos + n;
    // Nothing came along when the read came back short: then the window
    // stands for nothing.
    window.Span = n == count ? ahead : 0;
    window.Length = aheadGot;
    return n;
}

const std::uint8_t* TLoadFileStream::TakeHeld(std::int64_t offset, std::int64_t count) {
    if (count <= 0 || count >= LookAheadReadSize || offset < 0 || offset >= FSize || count > FSize - offset)
        return nullptr;
    TBlock* const block = Holder(offset, false);
    if (!block || offset + count > block->Start + block->Length) return nullptr;
    SetFilePosition(offset + count);
    return block->Bytes + (offset - block->Start);
}

std::int64_t TLoadFileStream::Write(const void*, std::int64_t) {
    throw EUnsupported(std::string(ClassName()) + " does not support Write().");
}

void TLoadFileStream::SetSize(std::int64_t) {
    throw EUnsupported(std::string(ClassName()) + " does not support SetSize().");
}

// ---------------------------------------------------------------------------

bool ReadExactAt(TStream& stream, std::int64_t offset, void* buffer, std::int64_t count) {
    if (offset < 0 || count < 0) return false;
    TLoadFileStream* const file = AsLoadFileStream(stream);
    const std::int64_t size = file ? file->GetSize() : stream.Size();
    if (offset > size || count > size - offset) return false;
    if (file && file->CopyHeld(offset, buffer, count)) return true;
    stream.SetPosition(offset);
    return stream.ReadFully(buffer, count) == count;
}

std::int64_t ReadZeroFilled(TStream& stream, void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    // Bytes a block holds fill the whole buffer: nothing is left to zero.
    if (TLoadFileStream* const file = AsLoadFileStream(stream); file && file->CopyHeld(file->FilePosition(), buffer, count))
        return count;
    std::memset(buffer, 0, static_cast<std::size_t>(count));
    return stream.Read(buffer, count);
}

std::uint16_t ReverseBytes16(std::uint16_t value) { return __builtin_bswap16(value); }
std::uint32_t ReverseBytes32(std::uint32_t value) { return __builtin_bswap32(value); }
std::uint64_t ReverseBytes64(std::uint64_t value) { return __builtin_bswap64(value); }

std::int64_t MakeInt64(std::uint32_t lowPart, std::uint32_t highPart) {
    return static_cast<std::int64_t>(std::uint64_t(highPart) << 32 | lowPart);
}

std::int64_t Int64LowPart(std::int64_t value) { return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu); }
std::int64_t Int64HighPart(std::int64_t value) { return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) >> 32); }

const std::uint8_t* DecodeSyncSafeInteger(const std::uint8_t* bytes, int byteCount, std::uint32_t& value) {
    value = 0;
    if (byteCount <= 0) return bytes;
    // Only the last five bytes reach the 32 bits kept.
    const std::size_t n = static_cast<std::size_t>(byteCount), used = std::min<std::size_t>(n, 5);
    value = static_cast<std::uint32_t>(TByteCursor(bytes + (n - used), used).SyncSafe(used));
    return bytes + byteCount;
}

void EncodeSyncSafeInteger(std::uint32_t value, std::uint8_t* buffer, int byteCount) {
    if (byteCount <= 0) return;
    TByteBuilder b(static_cast<std::size_t>(byteCount));
    b.SyncSafe(value, static_cast<std::size_t>(byteCount));
    std::memcpy(buffer, b.Data().data(), b.Size());
}

namespace {
std::uint32_t ReadLeadingID3v2TagSize(TStream& stream) {
    stream.SetPosition(0);
    std::uint8_t header[10];
    ReadZeroFilled(stream, header, 10);
    if (header[0] != 'I' || header[1] != 'D' || header[2] != '3') return 0;
    std::uint32_t size;
    DecodeSyncSafeInteger(header + 6, 4, size);
    size += 10;
    return size > stream.Size() ? 0 : size;
}
}  // namespace

std::uint32_t GetLeadingID3v2TagSize(TStream& stream) {
    TLoadFileStream* const file = AsLoadFileStream(stream);
    if (!file) return ReadLeadingID3v2TagSize(stream);
    // Every codec of a load asks; the first bytes do not change within it.
    if (file->LeadingID3v2Size < 0) {
        // Held first bytes are looked at where they lie. A file of fewer than
        // 10 bytes holds no tag: its size would be 10 or more.
        const std::int64_t n = std::min<std::int64_t>(10, file->GetSize());
        if (const std::uint8_t* header = file->TakeHeld(0, n)) {
            std::uint32_t size = 0;
            if (n == 10 && std::memcmp(header, "ID3", 3) == 0) {
                DecodeSyncSafeInteger(header + 6, 4, size);
                size += 10;
                if (size > file->GetSize()) size = 0;
            }
            file->LeadingID3v2Size = size;
        } else {
            file->LeadingID3v2Size = ReadLeadingID3v2TagSize(stream);
        }
        file->LeadingID3v2End = file->FilePosition();
    } else {
        file->SetPosition(file->LeadingID3v2End);
    }
    return static_cast<std::uint32_t>(file->LeadingID3v2Size);
}

bool ReadUTF16BOM(TStream& stream, bool defaultBigEndian) {
    const std::int64_t pos = stream.Position();
    std::uint8_t b[2];
    ReadZeroFilled(stream, b, 2);
    if (b[0] == 0xFF && b[1] == 0xFE) return false;
    if (b[0] == 0xFE && b[1] == 0xFF) return true;
    stream.SetPosition(pos);
    return defaultBigEndian;
}

std::uint8_t ReadTextEncoding(TStream& stream) {
    const std::int64_t pos = stream.Position();
    std::uint8_t b;
    ReadZeroFilled(stream, &b, 1);
    if (b <= 3) return b;
    stream.SetPosition(pos);
    return 0;
}

namespace {

// UTF-16 code units in the given byte order (a lone last byte dropped), as
// Utf16LEBytesToString and Utf16BEBytesToString give them: copied whole and
// swapped where the order is not the machine's.
std::u16string Utf16Units(std::span<const std::uint8_t> bytes, bool bigEndian) {
    std::u16string out(bytes.size() / 2, u'\0');
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    if (bigEndian != (std::endian::native == std::endian::big))
        for (char16_t& c : out) c = static_cast<char16_t>(c >> 8 | c << 8);
    return out;
}

std::u16string DecodeText(std::span<const std::uint8_t> bytes, std::uint8_t encoding, bool bigEndian) {
    switch (encoding) {
        case 0: return ID3v2ANSIDecoding ? AnsiToString(bytes) : Latin1ToString(bytes);
        case 1: return Utf16Units(bytes, bigEndian);
        case 2: return Utf16Units(bytes, true);
        case 3: return Utf8ToUtf16(bytes);
        default: return AnsiToString(bytes);
    }
}

// Each byte its character, appended.
void AppendBytesAsUnits(std::span<const std::uint8_t> bytes, std::u16string& out) {
    const std::size_t at = out.size();
    out.resize(at + bytes.size());
    char16_t* to = out.data() + at;
    for (const std::uint8_t b : bytes) *to++ = b;
}

// DecodeText appended to `out`, without a string of its own where the text
// is single-byte, ASCII or UTF-16.
void AppendDecodedText(std::span<const std::uint8_t> bytes, std::uint8_t encoding, bool bigEndian,
                       std::u16string& out) {
    switch (encoding) {
        case 0:
            if (ID3v2ANSIDecoding) break;
            AppendBytesAsUnits(bytes, out);
            return;
        case 1:
        case 2: {
            const std::size_t at = out.size();
            out.resize(at + bytes.size() / 2);
            char16_t* to = out.data() + at;
            std::memcpy(to, bytes.data(), (out.size() - at) * 2);
            if ((encoding == 2 || bigEndian) != (std::endian::native == std::endian::big))
                for (char16_t* c = to; c != out.data() + out.size(); ++c) *c = static_cast<char16_t>(*c >> 8 | *c << 8);
            return;
        }
        case 3:
            if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; })) {
                AppendBytesAsUnits(bytes, out);
                return;
            }
            break;
        default:
            break;
    }
    if (out.empty()) out = DecodeText(bytes, encoding, bigEndian);
    else out += DecodeText(bytes, encoding, bigEndian);
}

}  // namespace

void AppendEncodedString(std::span<const std::uint8_t> bytes, std::int64_t& position, std::uint8_t encoding,
                         bool* bigEndian, std::u16string& text, bool* terminated) {
    const std::uint8_t* data = bytes.data();
    const auto size = static_cast<std::int64_t>(bytes.size());
    bool be = bigEndian ? *bigEndian : false;
    if (encoding == 1) {
        // A byte-order mark is taken as ReadUTF16BOM takes it from a stream.
        if (position >= 0 && size - position >= 2) {
            if (data[position] == 0xFF && data[position + 1] == 0xFE) {
                be = false;
                position += 2;
            } else if (data[position] == 0xFE && data[position + 1] == 0xFF) {
                be = true;
                position += 2;
            }
        }
        if (bigEndian) *bigEndian = be;
    }
    if (terminated) *terminated = false;
    const int unit = (encoding == 1 || encoding == 2) ? 2 : 1;
    const std::int64_t start = position;
    // Scan for the terminating zero unit without reading past the bytes; a
    // lone last byte of a two-byte unit pairs with a zero.
    std::int64_t length = 0;
    bool sawZero = false;
    std::int64_t pos = start;
    if (start >= 0 && start < size) {
        std::int64_t at = start;
        if (unit == 1) {
            const void* zero = std::memchr(data + start, 0, static_cast<std::size_t>(size - start));
            at = zero ? static_cast<const std::uint8_t*>(zero) - data : size;
            sawZero = zero != nullptr;
        } else {
            // A unit at a time, both bytes at once.
            for (std::uint16_t u; at + 1 < size; at += 2) {
                std::memcpy(&u, data + at, 2);
                if (u == 0) break;
            }
            sawZero = at < size && data[at] == 0;
            if (at < size && !sawZero) at += 2;
        }
        length = at - start;
        pos = sawZero ? at + unit : at;
    }
    if (sawZero && terminated) *terminated = true;
    if (!sawZero) length = std::min(pos, size) - start;
    if (length <= 0) {
        // An empty string: the position stays behind its zero unit.
        position = std::min(pos, size);
        return;
    }
    position = start + length + unit;
    AppendDecodedText({data + start, static_cast<std::size_t>(length)}, encoding, be, text);
}

void ReadEncodedString(std::span<const std::uint8_t> bytes, std::int64_t& position, std::uint8_t encoding,
                       bool* bigEndian, std::u16string& text, bool* terminated) {
    text.clear();
    AppendEncodedString(bytes, position, encoding, bigEndian, text, terminated);
}

void ReadEncodedString(TStream& stream, std::uint8_t encoding, bool* bigEndian, std::u16string& text,
                       bool* terminated) {
    // A frame's payload is in memory: the text is scanned and decoded where
    // it lies, with the same rules as the block reads below.
    if (const std::uint8_t* data = stream.MemoryBytes()) {
        std::int64_t position = stream.Position();
        ReadEncodedString({data, static_cast<std::size_t>(stream.Size())}, position, encoding, bigEndian, text,
                          terminated);
        stream.SetPosition(position);
        return;
    }
    text.clear();
    bool be = bigEndian ? *bigEndian : false;
    if (encoding == 1) {
        be = ReadUTF16BOM(stream, be);
        if (bigEndian) *bigEndian = be;
    }
    if (terminated) *terminated = false;
    const int unit = (encoding == 1 || encoding == 2) ? 2 : 1;
    const std::int64_t start = stream.Position();
    const std::int64_t size = stream.Size();
    // Scan for the terminating zero unit without reading past the stream.
    std::int64_t length = 0;
    bool sawZero = false;
    std::int64_t pos = start;
    // Whole units are read a block at a time; a lone last byte of a two-byte
    // unit reads with a zero beside it, as a unit-by-unit zero-filled read would.
    std::uint8_t block[512];
    while (pos < size && !sawZero) {
        const std::int64_t units = (size - pos + unit - 1) / unit;
        const std::int64_t want = std::min<std::int64_t>(sizeof block, units * unit);
        ReadZeroFilled(stream, block, want);
        for (std::int64_t i = 0; i < want; i += unit) {
            pos += unit;
            if (block[i] == 0 && (unit == 1 || block[i + 1] == 0)) {
                sawZero = true;
                break;
            }
            length += unit;
        }
    }
    if (sawZero && terminated) *terminated = true;
    if (!sawZero) length = std::min<std::int64_t>(pos, size) - start;
    if (length <= 0) {
        // An empty string: the position stays behind its zero unit.
        stream.SetPosition(std::min(pos, size));
        return;
    }
    std::vector<std::uint8_t> read;
    stream.SetPosition(start);
    read.resize(static_cast<std::size_t>(length));
    const std::int64_t got = stream.Read(read.data(), length);
    read.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
    stream.Seek(unit, TSeekOrigin::soCurrent);
    text = DecodeText(read, encoding, be);
}

TDateTime ParseYYYYMMDDDate(std::u16string_view text, bool& invalid) {
    invalid = false;
    auto part = [&](std::size_t from, std::size_t len) -> std::optional<std::int32_t> {
        if (from >= text.size()) return std::nullopt;
        return TryStrToInt(text.substr(from, len));
    };
    auto year = part(0, 4);
    auto month = part(4, 2);
    auto day = part(6, 2);
    int y = year.value_or(0), m = month.value_or(0), d = day.value_or(0);
    if (!year || y < 1 || y > 9999) {
        y = 2000;
        invalid = true;
    }
    if (!month || m < 1 || m > 12) {
        m = 1;
        invalid = true;
    }
    if (!day || d < 1 || d > DaysInAMonth(y, m)) {
        d = 1;
        invalid = true;
    }
    return EncodeDate(y, m, d);
}
