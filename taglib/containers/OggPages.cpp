/*
 * Parses, checks, cuts, writes and renumbers Ogg pages. On the write path a packet's length is
 * first cut into page layouts; TOGGStream then fills a copy of its template header for each
 * layout, adds the body bytes and stores the checksum last. On the read path TOggPacketReader
 * walks the pages of one serial and joins their lacing runs into packets, with one small buffer
 * serving both headers and bodies. WriteOggBehindHeader takes a region measured beforehand, puts
 * out the new header pages and copies what follows, renumbering if the page count changed.
 * Checking a page moves the source stream's position, so methods that go on from there save it
 * first.
 */
#include "taglib/containers/OggPages.h"

#include "platform/rtl/ByteCursor.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

namespace {

// Page bodies written for a packet hold at most 17 segments of 255 bytes.
constexpr std::int64_t kFullPageBody = 17 * 255;
// The segment count in a page header is a single byte, so a page's lacing table ends at 255
// values.
constexpr int kMaxLacingValues = 255;
// Both offsets follow from the field order in TOggHeader::Bytes: 4 bytes of magic, version, flags,
// 8 of granule position and 4 of serial make 18, and the 4 of the page number make 22.
constexpr std::size_t kChecksumOffset = 22;
constexpr std::size_t kPageNumberOffset = 18;
// Bytes that are not a page are copied up to the next "OggS", searched in
// blocks of this size.
constexpr std::int64_t kScanBlock = 64 * 1024;

// Entry i is what remains of the byte i, placed in the top eight bits, once it has been shifted
// out bit by bit. UpdateOggCRC can then take a whole byte per step.
constexpr std::array<std::uint32_t, 256> MakeCRCTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i << 24;
        // A top bit about to be lost folds the polynomial in. Entry 1 meets this on its eighth
        // shift and so becomes 0x04C11DB7 itself.
        for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        table[i] = r;
    }
    return table;
}
constexpr auto kCRCTable = MakeCRCTable();

// The reads must stay in this order, the mirror of TOggHeader::Bytes. The magic is not tested here
// and LacingValues stays zero; both are left to the caller.
TOggHeader ParseFixedHeader(TByteCursor& c) {
    TOggHeader h;
    c.Read(h.ID, 4);
    h.StreamVersion = c.U8();
    h.TypeFlag = c.U8();
    h.AbsolutePosition = c.I64LE();
    h.Serial = c.U32LE();
    h.PageNumber = c.U32LE();
    h.Checksum = c.U32LE();
    h.Segments = c.U8();
    return h;
}

// Offset of the next "OggS" at or after from, or the stream's size.
std::int64_t FindNextMagic(TStream& stream, std::int64_t from) {
    const std::int64_t size = stream.Size();
    std::vector<std::uint8_t> block;
    // Neighbouring blocks overlap by three bytes: after 65536 bytes read from 0 the next block
    // starts at 65533, so an "OggS" at 65534 is found whole there.
    while (from < size) {
        const std::int64_t n = std::min(kScanBlock, size - from);
        block.resize(static_cast<std::size_t>(n));
        stream.SetPosition(from);
        stream.ReadBuffer(block.data(), n);
        for (std::int64_t i = 0; i + 4 <= n; ++i)
            if (std::memcmp(block.data() + i, "OggS", 4) == 0) return from + i;
        // With three bytes or fewer left the step below would be zero or negative and the loop
        // would not end; no magic fits there anyway.
        if (n < 4) return size;
        from += n - 3;  // a magic may straddle two blocks
    }
    return size;
}

// Overwrites a 32-bit little-endian field of a page held in memory.
void PatchU32LE(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    // The vector's memory is moved into the builder and back, so patching four bytes does not copy
    // the page.
    TByteBuilder b;
    b.Data() = std::move(bytes);
    b.PatchU32LE(at, value);
    bytes = b.Release();
}

// The closing value must be below 255, since that is what ends a packet; a length that is a
// multiple of 255 closes with 0. 600 bytes give 255, 255, 90 and 510 bytes give 255, 255, 0.
std::vector<std::uint8_t> Lacing(std::int64_t fullSegments, std::int64_t lastSegment) {
    std::vector<std::uint8_t> l(static_cast<std::size_t>(fullSegments), 255);
    l.push_back(static_cast<std::uint8_t>(lastSegment));
    return l;
}

}  // namespace

// The sum reaches at most 255 x 255 = 65025.
std::int64_t TOggHeader::BodySize() const {
    std::int64_t n = 0;
    for (int i = 0; i < Segments; ++i) n += LacingValues[i];
    return n;
}

bool TOggHeader::HasMagic() const { return std::memcmp(ID, "OggS", 4) == 0; }

// Writes just the first Segments lacing values, so values left in the array from an earlier page
// do not get out. A granule position of -1 becomes eight bytes of 0xFF.
std::vector<std::uint8_t> TOggHeader::Bytes() const {
    TByteBuilder b(static_cast<std::size_t>(HeaderSize()));
    b.Bytes(ID, 4)
        .U8(StreamVersion)
        .U8(TypeFlag)
        .U64LE(static_cast<std::uint64_t>(AbsolutePosition))
        .U32LE(Serial)
        .U32LE(PageNumber)
        .U32LE(Checksum)
        .U8(Segments)
        .Bytes(LacingValues, Segments);
    return b.Release();
}

// The state carries over in crc, so data may be fed in pieces; the first call needs crc to be 0.
void UpdateOggCRC(std::uint32_t& crc, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) crc = kCRCTable[((crc >> 24) ^ b) & 0xFF] ^ (crc << 8);
}

void SetOggPageChecksum(std::vector<std::uint8_t>& page) {
    // The four checksum bytes at offset 22 must exist before they are patched.
    if (page.size() < static_cast<std::size_t>(TOggHeader::FixedSize)) throw EWriteError("Ogg page too short");
    // The sum is defined over the page with this field at zero, so clearing, summing and storing
    // must keep this order. Changes made to the page afterwards call for another run.
    PatchU32LE(page, kChecksumOffset, 0);
    std::uint32_t crc = 0;
    UpdateOggCRC(crc, page);
    PatchU32LE(page, kChecksumOffset, crc);
}

// Fills header only on success, so a caller's earlier value survives a refusal. The body's length
// is checked but its bytes are not read, and the stored checksum is not compared. The stream's
// position is left wherever the last read ended, so callers must seek before they read the page.
bool ReadOggPageHeader(TStream& stream, std::int64_t offset, TOggHeader& header) {
    const std::int64_t size = stream.Size();
    if (offset < 0 || size - offset < TOggHeader::FixedSize) return false;
    std::uint8_t fixed[TOggHeader::FixedSize];
    stream.SetPosition(offset);
    if (stream.Read(fixed, TOggHeader::FixedSize) != TOggHeader::FixedSize) return false;
    TByteCursor c(fixed, sizeof fixed);
    TOggHeader h = ParseFixedHeader(c);
    if (!h.HasMagic()) return false;
    if (size - offset - TOggHeader::FixedSize < h.Segments) return false;
    if (h.Segments && stream.Read(h.LacingValues, h.Segments) != h.Segments) return false;
    // The body length is known only once the lacing values are in, hence this second comparison
    // with the stream's end.
    if (size - offset < h.PageSize()) return false;
    header = h;
    return true;
}

// Scans backwards, so the first hit is the last match in the stream. A hit needs the magic, the
// serial and a granule position of 0 or more; the rest of the page is not examined.
std::int64_t LastOggGranulePosition(TStream& stream, std::int64_t from, std::uint32_t serial) {
    // Looked for this far from the end (a page is at most 65307 bytes)...
    constexpr std::int64_t kSearchBytes = 2 * 65536;
    // ...first in the file's last bytes, which a load has read already, then
    // in blocks of this size; each further block ends where a header
    // starting just before the last one would.
    constexpr std::int64_t kFirstBlock = 2048;
    constexpr std::int64_t kBlock = 16384;
    constexpr std::int64_t kFixed = TOggHeader::FixedSize;
    const std::int64_t size = stream.Size();
    from = std::max<std::int64_t>(from, size - kSearchBytes);
    std::uint8_t block[kBlock];
    std::int64_t blockSize = kFirstBlock;
    for (std::int64_t end = size; end - from >= kFixed;) {
        const std::int64_t begin = std::max(from, end - blockSize);
        stream.SetPosition(begin);
        stream.ReadBuffer(block, end - begin);
        // Starts at the last place where 27 bytes still fit in the block, as the fields read below
        // lie inside them.
        for (std::int64_t i = end - begin - kFixed; i >= 0; --i) {
            if (std::memcmp(block + i, "OggS", 4) != 0) continue;
            TByteCursor c(block + i, static_cast<std::size_t>(kFixed));
            // Offsets from the magic: 6 is the granule position, behind magic, version and flags,
            // and 14 the serial behind its eight bytes.
            const std::int64_t granule = static_cast<std::int64_t>(c.U64LEAt(6));
            // A negative position marks a page on which no packet ends, so an earlier page has to
            // supply the value.
            if (c.U32LEAt(14) != serial || granule < 0) continue;
            return granule;
        }
        // With begin at 10000 the next block ends at 10026, just enough for a header starting at
        // 9999, and no start is tested twice. Once begin equals from, only 26 bytes remain and the
        // loop stops.
        end = begin + kFixed - 1;
        blockSize = kBlock;
    }
    return 0;
}

// A full page carries 17 values of 255 and no closing value, which tells a reader that the packet
// goes on. 4336 bytes give such a page and then a continued one with the single value 1.
std::vector<TOggPageCut> CutOggPacket(std::int64_t n) {
    std::vector<TOggPageCut> cuts;
    bool first = true;
    while (n > kFullPageBody) {
        cuts.push_back({std::vector<std::uint8_t>(17, 255), kFullPageBody, !first, false});
        n -= kFullPageBody;
        first = false;
    }
    // The loop leaves 1 to 4335 bytes, so the last page gets a closing value. Exactly 4335 bytes
    // stay on one page with 18 values, the last of them 0.
    if (n > 0 || !first) cuts.push_back({Lacing(n / 255, n % 255), n, !first, true});
    return cuts;
}

std::vector<TOggPageCut> CutOggPackets(std::int64_t commentSize, std::int64_t setupSize) {
    if (commentSize <= 0) return CutOggPacket(setupSize);
    std::vector<TOggPageCut> cuts;
    std::int64_t t = commentSize;
    bool first = true;
    while (t > kFullPageBody) {
        cuts.push_back({std::vector<std::uint8_t>(17, 255), kFullPageBody, !first, false});
        t -= kFullPageBody;
        first = false;
    }
    // The rest of the comment takes at most 18 values, which leaves room for at least 237 more on
    // this page.
    TOggPageCut last{Lacing(t / 255, t % 255), t, !first, true};
    if (setupSize > 0) {
        // One value more than the full segments, because the closing value is needed even when it
        // is 0.
        const std::int64_t setupSegments = setupSize / 255 + 1;
        const std::int64_t room = kMaxLacingValues - static_cast<std::int64_t>(last.Lacing.size());
        // Example: a comment of 100 bytes uses one value, so room is 254. A setup packet of 64769
        // bytes needs 254 values and fits; one of 64770 needs 255 and spills over.
        if (setupSegments <= room) {
            auto l = Lacing(setupSize / 255, setupSize % 255);
            last.Lacing.insert(last.Lacing.end(), l.begin(), l.end());
            last.BodySize += setupSize;
        } else {
            // A long setup packet: it begins behind the comment and goes on
            // over further pages, as no page holds more than 255 values.
            last.Lacing.insert(last.Lacing.end(), static_cast<std::size_t>(room), 255);
            // Room values of 255 stand for that many whole segments of the setup packet.
            // PacketEnds stays true, since the comment packet does end on this page.
            last.BodySize += room * 255;
            cuts.push_back(std::move(last));
            auto rest = CutOggPacket(setupSize - room * 255);
            // A setup packet of exactly room x 255 bytes fills the page with
            // values of 255: its closing value 0 goes on a page of its own.
            if (rest.empty()) rest.push_back({Lacing(0, 0), 0, true, true});
            for (auto& cut : rest) {
                // CutOggPacket marks its first page as the start of a packet, but here that page
                // carries on the setup packet.
                cut.Continued = true;
                cuts.push_back(std::move(cut));
            }
            return cuts;
        }
    }
    cuts.push_back(std::move(last));
    return cuts;
}

std::int64_t OggPagesSize(const std::vector<TOggPageCut>& cuts) {
    std::int64_t n = 0;
    for (const auto& c : cuts) n += TOggHeader::FixedSize + static_cast<std::int64_t>(c.Lacing.size()) + c.BodySize;
    return n;
}

// ---------------------------------------------------------------------------

TOGGStream::TOGGStream(TStream* sourceStream) : FStream(sourceStream) {
    if (!FStream) return;
    // Whatever a short stream holds of the header becomes the template; a
    // read that fails is passed on, as new pages made from a zeroed
    // template would belong to no stream.
    const std::int64_t pos = FStream->Position();
    // Zeroed so that fields beyond a short read come out as 0.
    std::uint8_t fixed[TOggHeader::FixedSize] = {};
    const std::int64_t got = FStream->Read(fixed, TOggHeader::FixedSize);
    TByteCursor c(fixed, sizeof fixed);
    FirstOGGHeader = ParseFixedHeader(c);
    // The segment count can be relied on for a second read only if all 27 fixed bytes arrived.
    if (got == TOggHeader::FixedSize && FirstOGGHeader.Segments)
        FStream->Read(FirstOGGHeader.LacingValues, FirstOGGHeader.Segments);
    FStream->SetPosition(pos);
}

// Walks from offset 0 through the headers, so the cost grows with pageNumber and a page that fails
// the check on the way ends the search. The count covers the pages of every logical stream and has
// nothing to do with the PageNumber field. LastPageQueried is set even when the page is not found.
bool TOGGStream::GetPage(std::int64_t pageNumber, std::vector<std::uint8_t>& out) {
    LastPageQueried = pageNumber;
    if (!FStream || pageNumber < 1) return false;
    try {
        std::int64_t pos = 0;
        for (std::int64_t n = 1;; ++n) {
            TOggHeader h;
            if (!ReadOggPageHeader(*FStream, pos, h)) return false;
            if (n == pageNumber) {
                FStream->SetPosition(pos);
                auto bytes = FStream->ReadBytes(h.PageSize());
                out.insert(out.end(), bytes.begin(), bytes.end());
                return true;
            }
            pos += h.PageSize();
        }
    } catch (const EStreamError&) {
        return false;
    }
}

bool TOGGStream::GetPageData(std::int64_t pageNumber, std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> page;
    if (!GetPage(pageNumber, page)) return false;
    TByteCursor c(page);
    // Byte 26 is the segment count; behind it lie that many lacing values, and what is left is the
    // body.
    c.Skip(26);
    const std::size_t segments = c.U8();
    c.Skip(segments);
    out.insert(out.end(), c.Rest().begin(), c.Rest().end());
    return true;
}

bool TOGGStream::GetNextPage(std::vector<std::uint8_t>& out) {
    if (!FStream) return false;
    try {
        const std::int64_t pos = FStream->Position();
        TOggHeader h;
        if (!ReadOggPageHeader(*FStream, pos, h)) return false;
        // The check has already read past the fixed bytes and the lacing values, so the stream
        // goes back to the page's start.
        FStream->SetPosition(pos);
        auto bytes = FStream->ReadBytes(h.PageSize());
        out.insert(out.end(), bytes.begin(), bytes.end());
        ++LastPageQueried;
        return true;
    } catch (const EStreamError&) {
        return false;
    }
}

bool TOGGStream::GetNextPageData(std::vector<std::uint8_t>& out) {
    if (!FStream) return false;
    try {
        const std::int64_t pos = FStream->Position();
        TOggHeader h;
        if (!ReadOggPageHeader(*FStream, pos, h)) return false;
        // Reading the body from here leaves the stream at the start of the next page, as
        // GetNextPage does.
        FStream->SetPosition(pos + h.HeaderSize());
        auto bytes = FStream->ReadBytes(h.BodySize());
        out.insert(out.end(), bytes.begin(), bytes.end());
        ++LastPageQueried;
        return true;
    } catch (const EStreamError&) {
        return false;
    }
}

bool TOGGStream::GetNextPageHeader(TOggHeader& header) {
    if (!FStream) return false;
    try {
        const std::int64_t pos = FStream->Position();
        TOggHeader h;
        if (!ReadOggPageHeader(*FStream, pos, h)) {
            // A refused page leaves the position where it was, and one that is accepted is stepped
            // over without its body being read.
            FStream->SetPosition(pos);
            return false;
        }
        FStream->SetPosition(pos + h.PageSize());
        header = h;
        ++LastPageQueried;
        return true;
    } catch (const EStreamError&) {
        return false;
    }
}

// Takes the body bytes from data in the order of the cuts, so their body sizes must not add up to
// more than data holds. Pages go out one by one: if a later one throws, the earlier ones are
// already in out.
int TOGGStream::WriteCuts(const std::vector<TOggPageCut>& cuts, std::span<const std::uint8_t> data, TStream& out,
                          std::uint32_t startPageNumber) {
    // Serial and stream version come from the template; the other fields are set again for each
    // page.
    TOggHeader h = FirstOGGHeader;
    std::memcpy(h.ID, "OggS", 4);
    std::size_t offset = 0;
    std::uint32_t number = startPageNumber;
    for (const auto& cut : cuts) {
        h.TypeFlag = cut.Continued ? kOggContinued : 0;
        // A page on which no packet ends has no granule position.
        h.AbsolutePosition = cut.PacketEnds ? 0 : -1;
        h.PageNumber = number++;
        h.Checksum = 0;
        // The count has to fit a byte and the array 255 places; the cutting functions keep to that
        // limit.
        h.Segments = static_cast<std::uint8_t>(cut.Lacing.size());
        std::copy(cut.Lacing.begin(), cut.Lacing.end(), h.LacingValues);
        const auto body = static_cast<std::size_t>(cut.BodySize);
        // offset never passes data.size(), so the unsigned subtraction cannot wrap.
        if (body > data.size() - offset) throw EWriteError("packet shorter than its pages");
        std::vector<std::uint8_t> page = h.Bytes();
        page.insert(page.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
                    data.begin() + static_cast<std::ptrdiff_t>(offset + body));
        offset += body;
        SetOggPageChecksum(page);
        out.WriteBuffer(page.data(), static_cast<std::int64_t>(page.size()));
    }
    return static_cast<int>(cuts.size());
}

// A result of 0 stands both for an empty packet, which has no pages, and for a stream error.
int TOGGStream::CreateTagStream(std::span<const std::uint8_t> packet, TStream& out, std::uint32_t startPageNumber) {
    try {
        return WriteCuts(CutOggPacket(static_cast<std::int64_t>(packet.size())), packet, out, startPageNumber);
    } catch (const EStreamError&) {
        return 0;
    }
}

int TOGGStream::CreateTagStreamVorbis(std::int64_t tagSize, std::span<const std::uint8_t> data, TStream& out,
                                      std::uint32_t startPageNumber) {
    try {
        const auto total = static_cast<std::int64_t>(data.size());
        if (tagSize > total) return 0;
        // With tagSize equal to total the setup size is 0 and the pages hold the comment packet
        // alone.
        const auto cuts = tagSize <= 0 ? CutOggPacket(total) : CutOggPackets(tagSize, total - tagSize);
        return WriteCuts(cuts, data, out, startPageNumber);
    } catch (const EStreamError&) {
        return 0;
    }
}

std::int64_t TOGGStream::CalculateWrappedStreamSize(std::int64_t inputDataSize) {
    // CutOggPacket's pages counted without making them (asked many times per
    // save): full pages of 17 values, then one page for the rest with its
    // values of 255 and a closing value.
    if (inputDataSize <= 0) return 0;
    // Subtracting 1 keeps an exact multiple of 4335 on the last page, as CutOggPacket does. For
    // 4336 bytes full is 1 and rest is 1, which gives 4336 + 44 + 27 + 0 + 1 = 4408.
    const std::int64_t full = (inputDataSize - 1) / kFullPageBody;
    const std::int64_t rest = inputDataSize - full * kFullPageBody;
    return inputDataSize + full * (TOggHeader::FixedSize + 17) + TOggHeader::FixedSize + rest / 255 + 1;
}

std::int64_t TOGGStream::CalculateWrappedStreamSizeVorbis(std::int64_t tagSize, std::int64_t inputDataSize) {
    if (tagSize <= 0) return OggPagesSize(CutOggPacket(inputDataSize));
    // inputDataSize includes the tag, so the setup packet is what lies beyond tagSize; a smaller
    // input counts as no setup packet.
    return OggPagesSize(CutOggPackets(tagSize, std::max<std::int64_t>(inputDataSize - tagSize, 0)));
}

std::int64_t TOGGStream::CalculateWrappedStreamSizeEx(std::int64_t inputDataSize, std::int64_t mustFitSize,
                                                      std::int64_t& paddingNeeded) {
    // No file is near 2^61 bytes; capped there, the sums below cannot
    // overflow. Counted without a page-by-page loop: the full pages come
    // first, so only the rest decides how the count ends.
    constexpr std::int64_t kLargest = std::int64_t{1} << 61;
    const std::int64_t input = std::clamp<std::int64_t>(inputDataSize, 0, kLargest);
    const std::int64_t mustFit = std::clamp<std::int64_t>(mustFitSize, 0, kLargest);
    const std::int64_t n = input + mustFit;
    if (n <= 0) return 0;
    constexpr std::int64_t kFullPage = TOggHeader::FixedSize + 17 + kFullPageBody;
    const std::int64_t full = (n - 1) / kFullPageBody;
    const std::int64_t rest = n - full * kFullPageBody;  // 1 to 4335
    // The last mustFit bytes lie together on the final page. 5000 + 100 bytes give one full page
    // and a rest of 765, so 4379 + 27 + 4 + 765 = 5175, and paddingNeeded is not touched.
    if (rest >= mustFit) return full * kFullPage + TOggHeader::FixedSize + rest / 255 + 1 + rest;
    // A padding below 0 cannot be written: the caller's value stands.
    if (mustFit <= kFullPageBody) paddingNeeded = kFullPageBody - mustFit;
    // Example: 4000 + 400 bytes leave a rest of 65, less than 400. paddingNeeded becomes 3935 and
    // two full pages of 4379 bytes are counted, 8758 in all.
    return (full + 1) * kFullPage;
}

// In sequential mode number is the next page number to give out; otherwise it is a shift added to
// each page's own number. Pages are matched by FirstOGGHeader.Serial, which a caller may set
// before the call.
bool TOGGStream::CopyPages(TStream& destination, bool sequential, std::int64_t number, bool restartAtZero) {
    if (!FStream) return false;
    try {
        const std::uint32_t serial = FirstOGGHeader.Serial;
        std::int64_t pos = FStream->Position();
        const std::int64_t size = FStream->Size();
        while (pos < size) {
            TOggHeader h;
            // The search starts one byte on, so a cut-off page that does begin with "OggS" is not
            // found again and the loop makes progress.
            if (!ReadOggPageHeader(*FStream, pos, h)) {
                // Not a page (or one cut short): kept as it is.
                const std::int64_t next = FindNextMagic(*FStream, pos + 1);
                FStream->SetPosition(pos);
                destination.CopyFrom(*FStream, next - pos);
                pos = next;
                continue;
            }
            FStream->SetPosition(pos);
            std::vector<std::uint8_t> page = FStream->ReadBytes(h.PageSize());
            if (h.Serial == serial) {
                std::uint32_t n;
                if (sequential) {
                    if (restartAtZero && h.PageNumber == 0) number = 0;  // a chained stream starts again
                    n = static_cast<std::uint32_t>(number++);
                } else {
                    // The sum is formed in 64 bits and cut to 32, so a negative shift works: page
                    // 10 with a shift of -3 becomes 7.
                    n = static_cast<std::uint32_t>(h.PageNumber + number);
                }
                // A page that already has the right number keeps its bytes, its stored checksum
                // included.
                if (n != h.PageNumber) {
                    PatchU32LE(page, kPageNumberOffset, n);
                    SetOggPageChecksum(page);
                }
            }
            destination.WriteBuffer(page.data(), static_cast<std::int64_t>(page.size()));
            pos += h.PageSize();
            ++LastPageQueried;
        }
        FStream->SetPosition(pos);
        return true;
    } catch (const EStreamError&) {
        return false;
    }
}

bool TOGGStream::ReNumberPages(std::int64_t pageNumberStartsFrom, TStream& destination, bool restartAtZero) {
    return CopyPages(destination, true, pageNumberStartsFrom, restartAtZero);
}

bool TOGGStream::ReNumberPagesTheora(std::int64_t shift, TStream& destination) {
    return CopyPages(destination, false, shift, false);
}

// ---------------------------------------------------------------------------

TOggPacketReader::TOggPacketReader(TStream& stream, std::int64_t offset, std::uint32_t serial)
    : FStream(stream), FSerial(serial), FNextPage(offset), FSize(stream.Size()) {}

// The serial of 0 is a placeholder that NextPage replaces at the first valid page. FSize is taken
// once, so the stream must not change its length while the reader is in use.
TOggPacketReader::TOggPacketReader(TStream& stream, std::int64_t offset)
    : FStream(stream), FSerial(0), FSerialOfFirstPage(true), FNextPage(offset), FSize(stream.Size()) {}

// The buffer holds the file's bytes from FBufStart to FBufStart + FBufLength. The returned pointer
// lasts until the next Hold or Append, either of which may move or overwrite those bytes.
const std::uint8_t* TOggPacketReader::Hold(std::int64_t pos, std::int64_t count) {
    if (pos < 0 || count > kBufferSize || count > FSize - pos) return nullptr;
    std::int64_t kept = 0;
    if (pos >= FBufStart && pos < FBufStart + FBufLength) {
        // With 1024 bytes held from 1000, a request for 200 at 1900 finds 124. Those move to the
        // front and up to 900 more are read from 2024.
        kept = FBufStart + FBufLength - pos;
        if (kept >= count) return FBuf + (pos - FBufStart);
        std::memmove(FBuf, FBuf + (pos - FBufStart), static_cast<std::size_t>(kept));
    }
    // Set before the read, so that a read that throws leaves the buffer describing just the bytes
    // moved.
    FBufStart = pos;
    FBufLength = kept;
    const std::int64_t want = std::min(kBufferSize, FSize - pos) - kept;
    FStream.SetPosition(pos + kept);
    const std::int64_t got = FStream.ReadFully(FBuf + kept, want);
    FBufLength = kept + got;
    return FBufLength >= count ? FBuf : nullptr;
}

namespace {
// One copy: a vector's insert with an allocator of its own copies byte by
// byte, and growing a plain vector zero-fills first.
template <typename TPacket>
void AppendBytes(TPacket& packet, const std::uint8_t* bytes, std::int64_t count) {
    // An empty segment adds nothing (and an empty packet has no memory yet).
    if (count <= 0) return;
    if constexpr (std::is_same_v<TPacket, std::vector<std::uint8_t>>) {
        packet.insert(packet.end(), bytes, bytes + count);
    } else {
        const std::size_t old = packet.size();
        packet.resize(old + static_cast<std::size_t>(count));
        std::memcpy(packet.data() + old, bytes, static_cast<std::size_t>(count));
    }
}
}  // namespace

template <typename TPacket>
bool TOggPacketReader::Append(TPacket& packet, std::int64_t pos, std::int64_t count) {
    // Bytes already held are taken first; what is left lies behind the buffer's end or outside it
    // altogether.
    if (pos >= FBufStart && pos < FBufStart + FBufLength) {
        const std::int64_t n = std::min(count, FBufStart + FBufLength - pos);
        AppendBytes(packet, FBuf + (pos - FBufStart), n);
        pos += n;
        count -= n;
    }
    if (count <= 0) return true;
    if (count <= kBufferSize / 2) {
        // A small rest comes with what follows it (the next page header).
        const std::uint8_t* from = Hold(pos, count);
        if (!from) return false;
        AppendBytes(packet, from, count);
        return true;
    }
    // The rest of a large body is read into the packet together with the
    // block behind it (where the next page header lies), which then moves
    // to the buffer: one request per page.
    const std::size_t old = packet.size();
    // The capacity test below favours a packet object that is used again, because clearing a
    // vector keeps its memory.
    std::int64_t behind = std::min(kBufferSize, FSize - pos - count);
    // ...unless that alone would make the packet's memory grow.
    if (old + static_cast<std::size_t>(count + behind) > packet.capacity()) behind = 0;
    const std::int64_t want = count + std::max<std::int64_t>(behind, 0);
    packet.resize(old + static_cast<std::size_t>(want));
    FStream.SetPosition(pos);
    const std::int64_t got = FStream.ReadFully(packet.data() + old, want);
    // A short read behind the body is harmless, as the stream may end there; a short body fails
    // and the part read for it is dropped.
    if (got < count) {
        packet.resize(old);
        return false;
    }
    // The buffer now begins right behind the body, so the next Hold finds the following page
    // header there if it was read.
    FBufStart = pos + count;
    FBufLength = got - count;
    std::memcpy(FBuf, packet.data() + old + count, static_cast<std::size_t>(FBufLength));
    packet.resize(old + static_cast<std::size_t>(count));
    return true;
}

bool TOggPacketReader::NextPage() {
    for (;;) {
        // The checks of ReadOggPageHeader: "OggS", then the header, its
        // lacing values and the whole body inside the stream.
        const std::int64_t pos = FNextPage;
        if (pos < 0 || FSize - pos < TOggHeader::FixedSize) return false;
        const std::uint8_t* fixed = Hold(pos, TOggHeader::FixedSize);
        if (!fixed) return false;
        TByteCursor c(fixed, static_cast<std::size_t>(TOggHeader::FixedSize));
        TOggHeader h = ParseFixedHeader(c);
        if (!h.HasMagic()) return false;
        // This call may shift the buffer and make fixed stale, which is why h was parsed before
        // it. A header has at most 27 + 255 = 282 bytes and so fits the buffer.
        const std::uint8_t* whole = Hold(pos, h.HeaderSize());
        if (!whole) return false;
        std::memcpy(h.LacingValues, whole + TOggHeader::FixedSize, h.Segments);
        if (FSize - pos < h.PageSize()) return false;
        if (FSerialOfFirstPage) {
            FSerial = h.Serial;
            FSerialOfFirstPage = false;
        }
        // Moves on before the serial is compared, so pages of other streams are passed and counted
        // in FAllPages, while FHeader, FPageStart and FPageEnd go on describing the last page of
        // this stream.
        FNextPage += h.PageSize();
        ++FAllPages;
        if (h.Serial != FSerial) continue;
        FHeader = h;
        FPageStart = pos;
        FPageEnd = FNextPage;
        FSegment = 0;
        FBodyPos = 0;
        ++FOwnPages;
        FHavePage = true;
        return true;
    }
}

bool TOggPacketReader::NextPacket(std::vector<std::uint8_t>& packet, int maxPagesToStart) {
    return ReadPacket(packet, maxPagesToStart);
}

bool TOggPacketReader::NextPacket(TOggPacket& packet, int maxPagesToStart) {
    return ReadPacket(packet, maxPagesToStart);
}

// Each pass either fetches a page or takes one run of lacing values; FSegment and FBodyPos persist
// between calls, so several packets on one page come out one after another. After a false result
// packet may hold part of a packet.
template <typename TPacket>
bool TOggPacketReader::ReadPacket(TPacket& packet, int maxPagesToStart) {
    packet.clear();
    bool started = false;
    for (;;) {
        if (!FHavePage || FSegment >= FHeader.Segments) {
            // FAllPages counts from the reader's construction, not from this call, and a negative
            // limit switches the test off. A packet that has begun may run over further pages
            // regardless.
            if (!started && maxPagesToStart >= 0 && FAllPages >= maxPagesToStart) return false;
            if (!NextPage()) return false;
            const bool continued = (FHeader.TypeFlag & kOggContinued) != 0;
            // The new page is loaded but none of it is used, so the next call starts with its
            // first lacing value.
            if (started && !continued) return false;  // the packet was cut off
            if (!started && continued) {
                // The rest of a packet that began before the reader's start.
                while (FSegment < FHeader.Segments) {
                    // With values 255, 40, 100 on a continued page, 295 bytes are passed and the
                    // next packet starts at the third value. If no value is below 255 the whole
                    // page is passed.
                    const std::uint8_t len = FHeader.LacingValues[FSegment++];
                    FBodyPos += len;
                    if (len < 255) break;
                }
            }
            continue;
        }
        if (!started) {
            started = true;
            FPacketStartPage = FPageStart;
            // Must be noted before the loop below advances FSegment.
            FPacketBeganPage = FSegment == 0;
        }
        // This packet's lacing values on the page, taken as one run.
        std::int64_t run = 0;
        bool ends = false;
        // If the page runs out of values before one below 255, ends stays false and the next pass
        // fetches the page that continues the packet. A closing 0 adds no bytes but still ends it.
        while (FSegment < FHeader.Segments) {
            const std::uint8_t len = FHeader.LacingValues[FSegment++];
            run += len;
            if (len < 255) {
                ends = true;
                break;
            }
        }
        if (!Append(packet, FPageStart + FHeader.HeaderSize() + FBodyPos, run)) return false;
        FBodyPos += run;
        if (ends) return true;
    }
}

// ---------------------------------------------------------------------------

TOggHeaderRegion MeasureOggHeaderRegion(TStream& stream, std::int64_t start, std::int64_t end, std::uint32_t serial) {
    // start must be the beginning of a page, since pages are walked from there without a search.
    // Without a page of that serial, OwnPages and FirstPageNumber stay 0.
    TOggHeaderRegion r;
    r.Start = start;
    r.End = end;
    r.Serial = serial;
    bool first = true;
    for (std::int64_t pos = start; pos < end;) {
        TOggHeader h;
        if (!ReadOggPageHeader(stream, pos, h)) throw EReadError("damaged Ogg page among the header pages");
        if (h.Serial == serial) {
            if (first) r.FirstPageNumber = h.PageNumber;
            first = false;
            ++r.OwnPages;
        } else {
            r.OtherPages = true;
        }
        pos += h.PageSize();
    }
    return r;
}

void WriteOggBehindHeader(TStream& source, const TOggHeaderRegion& region, std::span<const std::uint8_t> newPages,
                          int newPageCount, TStream& out, bool restartAtZero) {
    out.WriteBuffer(newPages.data(), static_cast<std::int64_t>(newPages.size()));
    // These pages land behind the new header pages, even where they stood between the old ones.
    if (region.OtherPages) {
        // Header pages of the other streams keep their bytes and order.
        for (std::int64_t pos = region.Start; pos < region.End;) {
            TOggHeader h;
            if (!ReadOggPageHeader(source, pos, h)) throw EReadError("damaged Ogg page among the header pages");
            if (h.Serial != region.Serial) {
                source.SetPosition(pos);
                out.CopyFrom(source, h.PageSize());
            }
            pos += h.PageSize();
        }
    }
    const std::int64_t rest = source.Size() - region.End;
    if (rest <= 0) return;
    source.SetPosition(region.End);
    // As many pages as before means the numbers behind the region still fit, provided newPages are
    // numbered from FirstPageNumber, so the rest is copied without parsing.
    if (newPageCount == region.OwnPages) {
        out.CopyFrom(source, rest);
        return;
    }
    TOGGStream pages(&source);
    // The template was read from the page at region.End, which may belong to another stream; the
    // copy must renumber the pages of the region's serial.
    pages.FirstOGGHeader.Serial = region.Serial;
    source.SetPosition(region.End);
    // With a first page number of 1 and three new pages, the next page of the stream becomes 4.
    if (!pages.ReNumberPages(static_cast<std::int64_t>(region.FirstPageNumber) + newPageCount, out, restartAtZero))
        throw EWriteError("cannot copy the Ogg pages behind the header");
}
