// Streams and byte helpers shared by the codec modules: a read-only stream over
// a caller's memory, a buffered stream, byte-order and syncsafe helpers, and the
// text and date readers of ID3v2 frames.
#pragma once

#include "platform/rtl/BlockCache.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <typeinfo>

// Reads a block of memory the caller owns; never copies or frees it.
class TReadMemoryStream : public TCustomMemoryStream {
public:
    TReadMemoryStream(const void* address, std::int64_t memorySize);
    // Always raises "TReadMemoryStream does not support Write().".
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    const char* ClassName() const override { return "TReadMemoryStream"; }
};

// A 1024-byte read/write buffer in front of another stream (not owned).
// Written bytes may sit in the buffer until Flush, a read, a seek outside the
// buffer, a size change or destruction; savers call Flush and check it, since
// the destructor can only try. Read bytes that a seek or a large read leaves
// behind are kept until the buffer is needed again: a reader that looks ahead
// and comes back does not read them twice.
class TBufferedStream : public TStream {
public:
    static constexpr std::int32_t BufferSize = 1024;

    explicit TBufferedStream(TStream& stream);
    ~TBufferedStream() override;
    TBufferedStream(const TBufferedStream&) = delete;
    TBufferedStream& operator=(const TBufferedStream&) = delete;

    std::int64_t GetSize() override { return FStreamSize; }
    void SetSize(std::int64_t newSize) override;
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    const char* ClassName() const override { return "TBufferedStream"; }

    // Writes buffered bytes out; throws when the underlying stream refuses them.
    void Flush();

private:
    void WriteOut();  // write mode: push the buffer, advance FStreamPos, empty it

    std::uint8_t FBuf[BufferSize];
    std::int32_t FBufPos = 0;
    std::int32_t FBufSize = 0;
    // Read mode: the buffer's bytes when they are not in use, at FParkedStart.
    void Park();

    TStream& FStream;
    std::int64_t FStreamPos = 0;
    std::int64_t FStreamSize = 0;
    std::int64_t FParkedStart = 0;
    std::int32_t FParkedSize = 0;
    bool FWriting = false;
};

// A file opened read-only for one load and handed to every codec. Its size is
// taken once, when it is opened. The codecs look at the same few places again
// and again (the first bytes, the bytes behind a leading tag, the end), so
// reads below LookAheadReadSize are served from blocks that are each read once:
// - the head, the file's first bytes, read by the first such read there;
// - the tail, its last bytes, which serve every look at the end (ID3v1,
//   Lyrics3 v2, the APEv2 footer);
// - two windows, read by a read that no block holds, from its position on.
// A large read (a picture) brings the bytes behind it along into a window in
// the same request, where the next frame header is looked for. When a reader
// said where a look will come (ExpectReadAt: the end of a leading tag, where
// the audio and other formats are looked for) and a window filled in front of
// it can hold the bytes up to there, they come along too. A file that
// changes during the load is seen as it was when each block was read: reads
// never reach past the size at the open, and a block that came back short
// ends the file there.
class TLoadFileStream : public TFileStream {
public:
    static constexpr std::int64_t HeadSize = 2048;
    // The end block holds the last TailSize bytes at most, and at least
    // TailLeast when the file has them (TailStart()).
    static constexpr std::int64_t TailSize = 2048;
    static constexpr std::int64_t TailLeast = 512;
    // A window holds the bytes of a read below LookAheadReadSize and
    // AheadSize bytes behind them (at least AheadSize in all). Reads of
    // LookAheadReadSize or more go to the file and bring AheadSize bytes
    // along into a window.
    static constexpr std::int64_t AheadSize = 1024;
    static constexpr std::int64_t LookAheadReadSize = 4096;
    static constexpr std::int64_t WindowSize = LookAheadReadSize + AheadSize;
    // A read at an expected position (ExpectReadAt) often comes through a
    // buffer of AheadSize bytes that starts a little in front of it or
    // behind it: a window that starts at most ExpectedReach bytes in front
    // of the position holds ExpectedAhead bytes behind it too.
    static constexpr std::int64_t ExpectedReach = 6144;
    static constexpr std::int64_t ExpectedAhead = 2 * AheadSize;

    explicit TLoadFileStream(const std::filesystem::path& fileName);
    // One per load, and large: the memory of the last one serves the next.
    static void* operator new(std::size_t size) { return TBlockCache<sizeof(TLoadFileStream), 1>::Take(size); }
    static void operator delete(void* block, std::size_t size) noexcept {
        TBlockCache<sizeof(TLoadFileStream), 1>::Give(block, size);
    }
    // A read at the position is likely to come (where a tag ends); -1 for none.
    void ExpectReadAt(std::int64_t position) { FExpected = position; }
    // Where the end block starts.
    std::int64_t TailStart() const { return FTailStart; }
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t GetSize() override { return FSize; }
    using TFileStream::FilePosition;
    // The small reads the codecs make to find out whether a file is theirs
    // come here without the calls through the stream's table: when the block
    // that Read would serve `count` bytes at `offset` from holds all of them,
    // the position moves behind them, as Read would leave it, and they are
    // handed out where they lie; otherwise nullptr, nothing done, and Read is
    // the way.
    const std::uint8_t* TakeHeld(std::int64_t offset, std::int64_t count);
    // The same, copied into the buffer; false when Read is the way.
    bool CopyHeld(std::int64_t offset, void* buffer, std::int64_t count) {
        const std::uint8_t* held = TakeHeld(offset, count);
        if (held) std::memcpy(buffer, held, static_cast<std::size_t>(count));
        return held != nullptr;
    }
    // GetLeadingID3v2TagSize's answer and the position it leaves, once known:
    // the first bytes come from a block that is read once per load.
    std::int64_t LeadingID3v2Size = -1;
    std::int64_t LeadingID3v2End = 0;
    void SetSize(std::int64_t newSize) override;
    const char* ClassName() const override { return "TLoadFileStream"; }

private:
    struct TBlock {
        std::int64_t Start = 0;
        std::int64_t Span = 0;     // bytes the block stands for, from Start
        std::int64_t Length = -1;  // bytes read; -1 until read
        std::uint8_t* Bytes = nullptr;
        bool Holds(std::int64_t pos) const { return Length >= 0 && pos >= Start && pos < Start + Span; }
    };
    static std::int64_t TailStartFor(std::int64_t size);
    void Fill(TBlock& block, std::int64_t start, std::int64_t span);
    // Bytes a window filled from `from` stands for: at least `least`, up to
    // ExpectedAhead behind an expected read it reaches, never into the tail.
    std::int64_t WindowSpan(std::int64_t from, std::int64_t least) const;
    TBlock& NextWindow();
    // The block a read at pos is served from, in the order Read looks (a
    // window found becomes the one used last); nullptr when none holds it.
    TBlock* Holder(std::int64_t pos, bool large);

    std::int64_t FSize;
    std::int64_t FTailStart;
    std::int64_t FExpected = -1;
    TBlock FHead, FTail;
    TBlock FWindows[2];
    int FVictim = 0;  // the window the next fill replaces
    std::uint8_t FHeadBytes[HeadSize];
    std::uint8_t FTailBytes[TailSize];
    std::uint8_t FWindowBytes[2][std::max(WindowSize, ExpectedReach + ExpectedAhead)];
};

// The stream when it is a load's own stream, whose held bytes small reads can
// take directly; nullptr for any other stream (a class derived from it too).
inline TLoadFileStream* AsLoadFileStream(TStream& stream) {
    return typeid(stream) == typeid(TLoadFileStream) ? static_cast<TLoadFileStream*>(&stream) : nullptr;
}

// Decodes encoding-0 ID3v2 text in the ANSI code page instead of ISO-8859-1.
// Off by default and not switched on anywhere.
extern bool ID3v2ANSIDecoding;

// Reads exactly count bytes at offset; false (and nothing read beyond the
// end) when the stream holds fewer.
bool ReadExactAt(TStream& stream, std::int64_t offset, void* buffer, std::int64_t count);

// Zero the buffer, then read up to count bytes into it; returns bytes read.
std::int64_t ReadZeroFilled(TStream& stream, void* buffer, std::int64_t count);

std::uint16_t ReverseBytes16(std::uint16_t value);
std::uint32_t ReverseBytes32(std::uint32_t value);
std::uint64_t ReverseBytes64(std::uint64_t value);
std::int64_t MakeInt64(std::uint32_t lowPart, std::uint32_t highPart);
std::int64_t Int64LowPart(std::int64_t value);
std::int64_t Int64HighPart(std::int64_t value);

// 7 bits per byte, most significant first; the top bit of each byte is ignored.
const std::uint8_t* DecodeSyncSafeInteger(const std::uint8_t* bytes, int byteCount, std::uint32_t& value);
void EncodeSyncSafeInteger(std::uint32_t value, std::uint8_t* buffer, int byteCount);

// Size of an ID3v2 tag (header included) at the stream's start; 0 when there is
// none or it claims more than the stream holds. Leaves the position behind the
// 10 header bytes.
std::uint32_t GetLeadingID3v2TagSize(TStream& stream);

// A UTF-16 byte-order mark at the position: consumed, returns true for
// big-endian. No mark: position restored, returns the default.
bool ReadUTF16BOM(TStream& stream, bool defaultBigEndian);
// An ID3v2 text-encoding byte 0..3 (consumed); anything else gives 0 and is
// left to be read as data.
std::uint8_t ReadTextEncoding(TStream& stream);
// One zero-terminated string of an ID3v2 frame in the given encoding. For
// encoding 1 the byte order found (or carried in from an earlier string) is
// stored back into *bigEndian.
void ReadEncodedString(TStream& stream, std::uint8_t encoding, bool* bigEndian, std::u16string& text,
                       bool* terminated = nullptr);
// The same over bytes in memory, from `position`, which is left where the
// stream's position would be.
void ReadEncodedString(std::span<const std::uint8_t> bytes, std::int64_t& position, std::uint8_t encoding,
                       bool* bigEndian, std::u16string& text, bool* terminated = nullptr);
// The same, the string appended to `text`.
void AppendEncodedString(std::span<const std::uint8_t> bytes, std::int64_t& position, std::uint8_t encoding,
                         bool* bigEndian, std::u16string& text, bool* terminated = nullptr);
// "YYYYMMDD" to a date; bad parts are replaced (year 2000, month 1, day 1) and
// flagged.
TDateTime ParseYYYYMMDDDate(std::u16string_view text, bool& invalid);
