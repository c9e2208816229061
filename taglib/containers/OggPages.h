// Ogg pages (RFC 3533) as the FLAC and Ogg comment codecs read and write
// them: the page header, its checksum, the cutting of header packets into
// pages, a reader of one logical stream's packets, and the copy of the pages
// behind rewritten header pages with fresh sequence numbers.
#pragma once

#include "platform/rtl/Stream.h"

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

// Page header flags.
constexpr std::uint8_t kOggContinued = 1;
constexpr std::uint8_t kOggFirstPage = 2;
constexpr std::uint8_t kOggLastPage = 4;

// The 27 fixed bytes of a page and its lacing values.
struct TOggHeader {
    char ID[4] = {'O', 'g', 'g', 'S'};
    std::uint8_t StreamVersion = 0;
    std::uint8_t TypeFlag = 0;
    std::int64_t AbsolutePosition = 0;
    std::uint32_t Serial = 0;
    std::uint32_t PageNumber = 0;
    std::uint32_t Checksum = 0;
    std::uint8_t Segments = 0;
    std::uint8_t LacingValues[255] = {};

    static constexpr std::int64_t FixedSize = 27;
    std::int64_t HeaderSize() const { return FixedSize + Segments; }
    std::int64_t BodySize() const;
    std::int64_t PageSize() const { return HeaderSize() + BodySize(); }
    bool HasMagic() const;
    // The header bytes as they stand in a page.
    std::vector<std::uint8_t> Bytes() const;
};

// The Ogg page checksum (CRC-32, polynomial 0x04C11DB7, not reflected,
// initial value 0) run over more bytes.
void UpdateOggCRC(std::uint32_t& crc, std::span<const std::uint8_t> bytes);
// Stores the checksum of a complete page held in memory (checksum field
// cleared first).
void SetOggPageChecksum(std::vector<std::uint8_t>& page);

// Reads the page at offset: false, with nothing trusted, unless "OggS", the
// header, its segment table and the whole body lie inside the stream.
bool ReadOggPageHeader(TStream& stream, std::int64_t offset, TOggHeader& header);

// The granule position of the last page of the stream of that serial, found
// in the stream's last bytes (no further back than `from`); 0 when none is.
std::int64_t LastOggGranulePosition(TStream& stream, std::int64_t from, std::uint32_t serial);

// One page of header packets to be written: its lacing values and body size.
struct TOggPageCut {
    std::vector<std::uint8_t> Lacing;
    std::int64_t BodySize = 0;
    bool Continued = false;   // carries on a packet begun on the page before
    bool PacketEnds = false;  // a packet ends on this page
};

// A single packet of n bytes: pages of 4335 bytes (17 lacing values of 255)
// while more than that is left, then one page for the rest. n <= 0 gives no
// page.
std::vector<TOggPageCut> CutOggPacket(std::int64_t n);
// A comment packet of commentSize bytes followed by a setup packet of
// setupSize bytes: full pages of the comment while more than 4335 bytes of it
// are left, then one page for the rest of the comment and the setup packet.
// When that page would need more than 255 lacing values the setup packet
// continues on further pages. commentSize <= 0 cuts the whole as one packet.
std::vector<TOggPageCut> CutOggPackets(std::int64_t commentSize, std::int64_t setupSize);
// Bytes of the pages of a cut.
std::int64_t OggPagesSize(const std::vector<TOggPageCut>& cuts);

// Pages read from a stream, or written for one logical stream.
class TOGGStream {
public:
    // Remembers the page header at the stream's position as the template of
    // every page written; the position is kept. A failed read throws. No
    // stream: only the size calculations are used.
    explicit TOGGStream(TStream* sourceStream);

    std::int64_t GetSize() const { return FStream ? FStream->Size() : 0; }
    std::int64_t GetPosition() const { return FStream ? FStream->Position() : 0; }

    // Page pageNumber (counted from 1 from the stream's start) whole, or its
    // body only, appended to out.
    bool GetPage(std::int64_t pageNumber, std::vector<std::uint8_t>& out);
    bool GetPageData(std::int64_t pageNumber, std::vector<std::uint8_t>& out);
    // The page at the current position, appended to out (whole or its body);
    // the stream is left behind it. False at the end or on a damaged page.
    bool GetNextPage(std::vector<std::uint8_t>& out);
    bool GetNextPageData(std::vector<std::uint8_t>& out);
    bool GetNextPageHeader(TOggHeader& header);

    // Wraps one packet into pages numbered from startPageNumber, appended to
    // out; returns the page count.
    int CreateTagStream(std::span<const std::uint8_t> packet, TStream& out, std::uint32_t startPageNumber);
    // Wraps a comment packet of tagSize bytes and the setup packet behind it
    // (the rest of data) into pages numbered from startPageNumber.
    int CreateTagStreamVorbis(std::int64_t tagSize, std::span<const std::uint8_t> data, TStream& out,
                              std::uint32_t startPageNumber);
    static std::int64_t CalculateWrappedStreamSize(std::int64_t inputDataSize);
    static std::int64_t CalculateWrappedStreamSizeVorbis(std::int64_t tagSize, std::int64_t inputDataSize);
    // Bytes of the pages of inputDataSize + mustFitSize bytes: full pages of
    // 4335 bytes while more is left, then one page for the rest. When the
    // rest is shorter than mustFitSize (a page's end cuts those last bytes),
    // a full page is counted for it and paddingNeeded becomes
    // 4335 - mustFitSize; where that would be negative (mustFitSize above
    // 4335) paddingNeeded is kept. Negative sizes count as 0.
    static std::int64_t CalculateWrappedStreamSizeEx(std::int64_t inputDataSize, std::int64_t mustFitSize,
                                                     std::int64_t& paddingNeeded);

    // Copies everything from the current position to the end of the stream
    // to destination. Pages of the template's logical stream are numbered on
    // from pageNumberStartsFrom with fresh checksums (from 0 again at a page
    // of that stream whose own number is 0, a chained stream's first, unless
    // restartAtZero is off); pages of other streams and bytes that are not a
    // complete page are copied unchanged.
    bool ReNumberPages(std::int64_t pageNumberStartsFrom, TStream& destination, bool restartAtZero = true);
    // The same, but adding shift to the numbers of the template's stream.
    bool ReNumberPagesTheora(std::int64_t shift, TStream& destination);

    TStream* FStream = nullptr;
    std::int64_t LastPageQueried = 0;
    TOggHeader FirstOGGHeader;

private:
    int WriteCuts(const std::vector<TOggPageCut>& cuts, std::span<const std::uint8_t> data, TStream& out,
                  std::uint32_t startPageNumber);
    bool CopyPages(TStream& destination, bool sequential, std::int64_t number, bool restartAtZero);
};

// Leaves the elements a container grows by uninitialised: for buffers that are
// read into at once.
template <typename T>
struct TUninitializedAllocator : std::allocator<T> {
    using value_type = T;
    TUninitializedAllocator() = default;
    template <typename U>
    TUninitializedAllocator(const TUninitializedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... TArgs>
    void construct(U* p, TArgs&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<TArgs>(args)...);
    }
};
// A packet as the reader fills it, without zero bytes written first.
using TOggPacket = std::vector<std::uint8_t, TUninitializedAllocator<std::uint8_t>>;

// Reads the packets of one logical stream in order, page by page, skipping
// the pages of other streams. Each page is read with one request that also
// brings the next page's header and lacing values along.
class TOggPacketReader {
public:
    // Starts at the page at offset; only pages of serial count.
    TOggPacketReader(TStream& stream, std::int64_t offset, std::uint32_t serial);
    // Starts at the page at offset and follows the serial of that page.
    TOggPacketReader(TStream& stream, std::int64_t offset);

    // The next whole packet; false when the stream ends, a page is damaged,
    // or no packet has begun within maxPagesToStart pages (of any stream).
    bool NextPacket(std::vector<std::uint8_t>& packet, int maxPagesToStart = -1);
    bool NextPacket(TOggPacket& packet, int maxPagesToStart = -1);

    // Position of the page on which the last packet began.
    std::int64_t PacketStartPage() const { return FPacketStartPage; }
    // The last packet began with its page's first lacing value.
    bool PacketBeganPage() const { return FPacketBeganPage; }
    // Position behind the page on which the last packet ended.
    std::int64_t PacketEndPos() const { return FPageEnd; }
    // The last packet was the last one on its page (no lacing value after it).
    bool PacketEndedPage() const { return FSegment >= FHeader.Segments; }
    // Pages read so far, of this stream / of any stream.
    int PagesRead() const { return FOwnPages; }
    int AllPagesRead() const { return FAllPages; }
    // Header of the page read last.
    const TOggHeader& Header() const { return FHeader; }
    std::uint32_t Serial() const { return FSerial; }

private:
    bool NextPage();
    // The file's bytes [pos, pos + count) in the buffer, reading what is
    // missing and what follows it, up to the buffer's size, at once; null
    // when the file holds fewer.
    const std::uint8_t* Hold(std::int64_t pos, std::int64_t count);
    template <typename TPacket>
    bool ReadPacket(TPacket& packet, int maxPagesToStart);
    // Appends count bytes of the file at pos: those held, the rest read
    // straight into the packet.
    template <typename TPacket>
    bool Append(TPacket& packet, std::int64_t pos, std::int64_t count);

    static constexpr std::int64_t kBufferSize = 1024;

    TStream& FStream;
    std::uint32_t FSerial;
    bool FSerialOfFirstPage = false;
    std::int64_t FNextPage;
    std::int64_t FPageStart = -1;
    std::int64_t FPageEnd = 0;
    std::int64_t FPacketStartPage = -1;
    bool FPacketBeganPage = false;
    TOggHeader FHeader;
    // Bytes of the file from FBufStart on: page headers and small bodies, read
    // a block at a time.
    std::uint8_t FBuf[kBufferSize];
    std::int64_t FBufStart = 0;
    std::int64_t FBufLength = 0;
    std::int64_t FSize = 0;
    int FSegment = 0;
    std::int64_t FBodyPos = 0;
    int FOwnPages = 0;
    int FAllPages = 0;
    bool FHavePage = false;
};

// The header pages of one logical stream as a writer replaces them: the
// byte range from the page on which the first replaced packet begins to the
// end of the page on which the last one ends.
struct TOggHeaderRegion {
    std::int64_t Start = 0;
    std::int64_t End = 0;
    std::uint32_t Serial = 0;
    std::uint32_t FirstPageNumber = 0;
    int OwnPages = 0;           // pages of this stream inside the range
    bool OtherPages = false;    // pages of other streams inside the range
    bool EndsOnPage = true;     // the last packet closes its page
};

// Measures the region: the pages of serial between start and end.
TOggHeaderRegion MeasureOggHeaderRegion(TStream& stream, std::int64_t start, std::int64_t end, std::uint32_t serial);

// Writes the new file: the bytes in front of the region (prefix already
// written by the caller into out), the new header pages, the pages of other
// streams that lay inside the region, then the rest of the source with the
// stream's pages numbered on behind the new ones (as ReNumberPages numbers
// them, with restartAtZero).
void WriteOggBehindHeader(TStream& source, const TOggHeaderRegion& region, std::span<const std::uint8_t> newPages,
                          int newPageCount, TStream& out, bool restartAtZero = true);
