// Ogg pages: cutting packets into pages, the checksum, reading packets of one
// stream, and copying pages with new sequence numbers per stream.
#include "taglib/containers/OggPages.h"

#include "platform/rtl/ByteCursor.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

namespace {

// The page checksum computed bit by bit, as the Ogg format describes it,
// independently of the table the codec uses.
std::uint32_t ReferenceCRC(std::vector<std::uint8_t> page) {
    for (int i = 22; i < 26; ++i) page[static_cast<std::size_t>(i)] = 0;
    std::uint32_t crc = 0;
    for (const std::uint8_t b : page) {
        crc ^= static_cast<std::uint32_t>(b) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

struct TPage {
    TOggHeader Header;
    std::vector<std::uint8_t> Bytes;
};

// Splits a byte string into pages (they must all be well formed).
std::vector<TPage> Pages(const std::vector<std::uint8_t>& bytes) {
    TMemoryStream s(bytes);
    std::vector<TPage> pages;
    for (std::int64_t pos = 0; pos < s.Size();) {
        TPage p;
        EXPECT_TRUE(ReadOggPageHeader(s, pos, p.Header)) << "at " << pos;
        if (!ReadOggPageHeader(s, pos, p.Header)) break;
        p.Bytes.assign(bytes.begin() + pos, bytes.begin() + pos + p.Header.PageSize());
        pages.push_back(p);
        pos += p.Header.PageSize();
    }
    return pages;
}

std::vector<std::uint8_t> Packet(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(seed + i * 7);
    return p;
}

// A template page header of the given serial.
TOGGStream Writer(std::uint32_t serial) {
    TOGGStream w(nullptr);
    w.FirstOGGHeader.Serial = serial;
    w.FirstOGGHeader.TypeFlag = kOggFirstPage;
    return w;
}

struct TCutRow {
    std::size_t PacketSize;
    std::size_t Pages;
    std::int64_t TotalBytes;
    std::vector<std::uint8_t> LastLacing;
};

}  // namespace

TEST(OggPages, OnePacketIntoPages) {
    const TCutRow rows[] = {
        {0, 0, 0, {}},
        {1, 1, 29, {1}},
        {5, 1, 33, {5}},
        {254, 1, 282, {254}},
        {255, 1, 284, {255, 0}},
        {256, 1, 285, {255, 1}},
        {4335, 1, 4380, std::vector<std::uint8_t>(17, 255)},
        {4336, 2, 4408, {1}},
        {9000, 3, 9117, {255, 75}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.PacketSize);
        const auto packet = Packet(row.PacketSize, 3);
        TMemoryStream out;
        TOGGStream w = Writer(0x1234);
        EXPECT_EQ(w.CreateTagStream(packet, out, 7), static_cast<int>(row.Pages));
        EXPECT_EQ(out.Size(), row.TotalBytes);
        EXPECT_EQ(TOGGStream::CalculateWrappedStreamSize(static_cast<std::int64_t>(row.PacketSize)), row.TotalBytes);
        const auto pages = Pages(out.Bytes());
        ASSERT_EQ(pages.size(), row.Pages);
        std::vector<std::uint8_t> body;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const TOggHeader& h = pages[i].Header;
            EXPECT_EQ(h.Checksum, ReferenceCRC(pages[i].Bytes));
            EXPECT_EQ(h.Serial, 0x1234u);
            EXPECT_EQ(h.PageNumber, 7 + i);
            EXPECT_EQ(h.TypeFlag, i == 0 ? 0 : kOggContinued);
            const bool last = i + 1 == pages.size();
            // Only the page on which the packet ends has a granule position.
            EXPECT_EQ(h.AbsolutePosition, last ? 0 : -1);
            if (!last) {
                EXPECT_EQ(h.Segments, 17);
            }
            body.insert(body.end(), pages[i].Bytes.begin() + h.HeaderSize(), pages[i].Bytes.end());
        }
        if (!pages.empty()) {
            const TOggHeader& h = pages.back().Header;
            if (row.PacketSize != 4335) {
                ASSERT_GE(h.Segments, row.LastLacing.size());
                EXPECT_TRUE(std::equal(row.LastLacing.begin(), row.LastLacing.end(),
                                       h.LacingValues + h.Segments - row.LastLacing.size()));
            } else {
                // 17 values of 255 and a closing 0.
                EXPECT_EQ(h.Segments, 18);
                EXPECT_EQ(h.LacingValues[17], 0);
            }
        }
        EXPECT_EQ(body, packet);
    }
}

TEST(OggPages, WrappedSizeIsTheSizeOfThePagesCut) {
    // Counted without cutting, for every packet size of up to five pages.
    for (std::int64_t n = -1; n <= 5 * 4335 + 300; ++n)
        ASSERT_EQ(TOGGStream::CalculateWrappedStreamSize(n), OggPagesSize(CutOggPacket(n))) << n;
}

TEST(OggPages, CommentAndSetupPacketsShareTheLastPage) {
    struct TRow {
        std::size_t Comment, Setup;
    };
    // The last rows need more than 255 lacing values on the shared page;
    // those of exactly room x 255 bytes (room: the values the comment's last
    // page has left) fill it and close on a page of their own, one byte
    // either side does not.
    for (const TRow row :
         {TRow{100, 3000}, TRow{4336, 200}, TRow{9000, 0}, TRow{300, 70000}, TRow{5000, 64000}, TRow{100, 254 * 255},
          TRow{100, 254 * 255 - 1}, TRow{100, 254 * 255 + 1}, TRow{4336, 254 * 255}, TRow{600, 252 * 255},
          TRow{4335, 237 * 255}, TRow{100, 254 * 255 + 4335}}) {
        SCOPED_TRACE(std::to_string(row.Comment) + "+" + std::to_string(row.Setup));
        const auto comment = Packet(row.Comment, 1);
        const auto setup = Packet(row.Setup, 2);
        std::vector<std::uint8_t> data = comment;
        data.insert(data.end(), setup.begin(), setup.end());
        TMemoryStream out;
        TOGGStream w = Writer(9);
        const int pages = w.CreateTagStreamVorbis(static_cast<std::int64_t>(row.Comment), data, out, 1);
        EXPECT_GT(pages, 0);
        EXPECT_EQ(out.Size(), TOGGStream::CalculateWrappedStreamSizeVorbis(static_cast<std::int64_t>(row.Comment),
                                                                          static_cast<std::int64_t>(data.size())));
        for (const auto& p : Pages(out.Bytes())) EXPECT_EQ(p.Header.Checksum, ReferenceCRC(p.Bytes));
        // Read back as packets: the comment, then the setup packet whole.
        TOggPacketReader reader(out, 0, 9);
        std::vector<std::uint8_t> packet;
        ASSERT_TRUE(reader.NextPacket(packet));
        EXPECT_EQ(packet, comment);
        if (row.Setup > 0) {
            ASSERT_TRUE(reader.NextPacket(packet));
            EXPECT_EQ(packet, setup);
            EXPECT_TRUE(reader.PacketEndedPage());
        }
        EXPECT_FALSE(reader.NextPacket(packet));
    }
}

// The count over a first part and a part that must fit, and the padding it
// asks for when a page's end cuts the part that must fit: worked out by hand
// for parts around one page, page ends crossed, 32-bit sums, and parts that
// must fit above 4335 bytes, whose negative padding leaves the padding as it
// was.
TEST(OggPages, WrappedSizeWithAPartThatMustFit) {
    struct TRow {
        std::int64_t Input, MustFit, Total, Padding;
    };
    constexpr std::int64_t kKept = 77;  // the padding passed in
    constexpr std::int64_t kInt32Max = 2147483647;
    const TRow rows[] = {
        {0, 0, 0, kKept},
        {-10, -10, 0, kKept},
        // One last page holds both parts: as one packet of that size.
        {100, 2476, 2614, kKept},
        {4000, 300, 4344, kKept},
        {0, 4335, 4380, kKept},
        {6194, 2476, 4379 + 4380, kKept},      // 2 x 4335: the second page ends the whole
        {8670, 2476, 2 * 4379 + 2513, kKept},  // the part that must fit is the third page
        // A page's end cuts the part that must fit: one full page more, and
        // 4335 - mustFit bytes of padding.
        {1, 4335, 2 * 4379, 0},
        {2000, 3000, 2 * 4379, 1335},
        {6195, 2476, 3 * 4379, 1859},
        {8669, 2476, 3 * 4379, 1859},
        // Above 4335 bytes the part is always cut; 4335 - mustFit is below 0.
        {0, 4336, 2 * 4379, kKept},
        {100, 5000, 2 * 4379, kKept},
        {300, 254 * 255, 16 * 4379, kKept},
        // Sums beyond 32 bits.
        {kInt32Max, 100, 2169280593, kKept},
        {kInt32Max, kInt32Max, 4338564314, kKept},
        // A negative first part counts as none.
        {-10, 100, 128, kKept},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.Input) + "+" + std::to_string(row.MustFit));
        std::int64_t padding = kKept;
        EXPECT_EQ(TOGGStream::CalculateWrappedStreamSizeEx(row.Input, row.MustFit, padding), row.Total);
        EXPECT_EQ(padding, row.Padding);
    }
    // No sum overflows, whatever the sizes.
    std::int64_t padding = kKept;
    const std::int64_t most = std::numeric_limits<std::int64_t>::max();
    EXPECT_GT(TOGGStream::CalculateWrappedStreamSizeEx(most, most, padding), std::int64_t{1} << 61);
    EXPECT_EQ(padding, kKept);
    EXPECT_GT(TOGGStream::CalculateWrappedStreamSizeEx(most, 1000, padding), std::int64_t{1} << 61);
    EXPECT_EQ(padding, kKept);
}

namespace {
// The count taken page by page: full pages while more than 4335 bytes are
// left or the rest is shorter than the part that must fit (which asks for
// 4335 - mustFit bytes of padding), else the last page.
std::int64_t WrappedSizeExPageByPage(std::int64_t input, std::int64_t mustFit, std::int64_t& padding) {
    std::int64_t n = input + mustFit, total = 0;
    while (n > 0) {
        if (n > 4335 || n < mustFit) {
            if (n < mustFit && mustFit <= 4335) padding = 4335 - mustFit;
            total += 27 + 17 + 4335;
            n -= 4335;
        } else {
            total += 27 + n / 255 + 1 + n;
            n = 0;
        }
    }
    return total;
}
}  // namespace

// Counted without a loop over pages, the sizes and paddings are those of the
// page by page rule for every first part of up to four pages and parts that
// must fit on both sides of each page's end. Where the part that must fit
// lies whole on the last page the count is that of a single packet.
TEST(OggPages, WrappedSizeWithAPartThatMustFitEndsAsThePageByPageRule) {
    for (const std::int64_t mustFit : {0, 1, 254, 255, 2476, 4334, 4335, 4336, 9000}) {
        for (std::int64_t input = 0; input <= 4 * 4335 + 300; ++input) {
            std::int64_t counted = -5, byPage = -5;
            const std::int64_t size = TOGGStream::CalculateWrappedStreamSizeEx(input, mustFit, counted);
            ASSERT_EQ(size, WrappedSizeExPageByPage(input, mustFit, byPage)) << input << "+" << mustFit;
            ASSERT_EQ(counted, byPage) << input << "+" << mustFit;
            if (counted == -5 && mustFit <= 4335) {
                ASSERT_EQ(size, TOGGStream::CalculateWrappedStreamSize(input + mustFit)) << input << "+" << mustFit;
            }
        }
    }
}

namespace {
// A stream of pages of two serials, interleaved, each numbered from `first`.
std::vector<std::uint8_t> TwoStreams(int pagesEach, std::uint32_t first = 0) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < pagesEach; ++i) {
        for (std::uint32_t serial : {0xAAu, 0xBBu}) {
            TOggHeader h;
            h.Serial = serial;
            h.PageNumber = first + static_cast<std::uint32_t>(i);
            h.AbsolutePosition = i * 100;
            h.Segments = 1;
            h.LacingValues[0] = 10;
            std::vector<std::uint8_t> page = h.Bytes();
            const auto body = Packet(10, static_cast<std::uint8_t>(i + serial));
            page.insert(page.end(), body.begin(), body.end());
            SetOggPageChecksum(page);
            bytes.insert(bytes.end(), page.begin(), page.end());
        }
    }
    return bytes;
}
}  // namespace

TEST(OggPages, RenumbersOnlyTheStreamOfItsSerial) {
    // Pages behind header pages, numbered from 1 on.
    auto bytes = TwoStreams(4, 1);
    // Bytes that are not a page in the middle, and a page cut short at the end.
    const std::vector<std::uint8_t> junk = {'j', 'u', 'n', 'k'};
    bytes.insert(bytes.begin() + 76, junk.begin(), junk.end());
    const auto cut = TwoStreams(1, 1);
    bytes.insert(bytes.end(), cut.begin(), cut.begin() + 30);

    TMemoryStream source(bytes);
    TOGGStream pages(&source);
    pages.FirstOGGHeader.Serial = 0xAA;
    TMemoryStream out;
    ASSERT_TRUE(pages.ReNumberPages(10, out));
    ASSERT_EQ(out.Size(), source.Size());
    // Page by page: stream AA is numbered 10, 11, ...; BB is byte for byte
    // the same; the junk and the cut page are kept.
    const auto& o = out.Bytes();
    EXPECT_TRUE(std::equal(junk.begin(), junk.end(), o.begin() + 76));
    EXPECT_TRUE(std::equal(o.end() - 30, o.end(), bytes.end() - 30));
    std::uint32_t expectA = 10;
    for (std::int64_t pos = 0; pos < out.Size();) {
        TOggHeader h;
        if (!ReadOggPageHeader(out, pos, h)) {
            ++pos;
            continue;
        }
        std::vector<std::uint8_t> page(o.begin() + pos, o.begin() + pos + h.PageSize());
        EXPECT_EQ(h.Checksum, ReferenceCRC(page));
        if (h.Serial == 0xAA) {
            EXPECT_EQ(h.PageNumber, expectA++);
        } else {
            EXPECT_TRUE(std::equal(page.begin(), page.end(), bytes.begin() + pos));
        }
        pos += h.PageSize();
    }
    EXPECT_EQ(expectA, 14u);

    // A shift for one stream leaves the other untouched as well.
    TMemoryStream shifted;
    source.SetPosition(0);
    ASSERT_TRUE(pages.ReNumberPagesTheora(3, shifted));
    TOggHeader first, second;
    ASSERT_TRUE(ReadOggPageHeader(shifted, 0, first));
    ASSERT_TRUE(ReadOggPageHeader(shifted, first.PageSize(), second));
    EXPECT_EQ(first.PageNumber, 4u);
    EXPECT_EQ(second.PageNumber, 1u);
}

TEST(OggPages, PagesByNumberAndInSequence) {
    TMemoryStream s(TwoStreams(2));
    TOGGStream pages(&s);
    std::vector<std::uint8_t> page;
    EXPECT_TRUE(pages.GetPage(1, page));
    EXPECT_EQ(page.size(), 38u);
    EXPECT_FALSE(pages.GetPage(0, page));
    EXPECT_FALSE(pages.GetPage(5, page));
    std::vector<std::uint8_t> body;
    EXPECT_TRUE(pages.GetPageData(4, body));
    EXPECT_EQ(body, Packet(10, static_cast<std::uint8_t>(1 + 0xBB)));

    s.SetPosition(0);
    int count = 0;
    std::vector<std::uint8_t> data;
    while (pages.GetNextPageData(data)) ++count;
    EXPECT_EQ(count, 4);
    EXPECT_EQ(data.size(), 40u);
    // At the end nothing more is read.
    EXPECT_FALSE(pages.GetNextPage(data));
    EXPECT_EQ(data.size(), 40u);
}

TEST(OggPages, PacketReaderFollowsOneSerial) {
    // A packet of 5000 bytes over two pages of stream 5, a page of stream 6
    // between them.
    TMemoryStream a;
    TOGGStream w5 = Writer(5);
    w5.CreateTagStream(Packet(5000, 1), a, 0);
    const auto pagesA = Pages(a.Bytes());
    ASSERT_EQ(pagesA.size(), 2u);
    TMemoryStream other;
    TOGGStream w6 = Writer(6);
    w6.CreateTagStream(Packet(20, 9), other, 0);
    std::vector<std::uint8_t> mixed = pagesA[0].Bytes;
    mixed.insert(mixed.end(), other.Bytes().begin(), other.Bytes().end());
    mixed.insert(mixed.end(), pagesA[1].Bytes.begin(), pagesA[1].Bytes.end());
    TMemoryStream s(mixed);
    TOggPacketReader reader(s, 0, 5);
    std::vector<std::uint8_t> got;
    ASSERT_TRUE(reader.NextPacket(got));
    EXPECT_EQ(got, Packet(5000, 1));
    EXPECT_EQ(reader.PagesRead(), 2);
    EXPECT_EQ(reader.AllPagesRead(), 3);
    EXPECT_EQ(reader.PacketEndPos(), s.Size());
    EXPECT_FALSE(reader.NextPacket(got));

    // A packet whose continuation page is missing is not delivered.
    std::vector<std::uint8_t> cutShort = pagesA[0].Bytes;
    TMemoryStream c(cutShort);
    TOggPacketReader broken(c, 0, 5);
    EXPECT_FALSE(broken.NextPacket(got));
}

// A page of the stream whose own number is 0 begins its numbering again (a
// chained stream's first page); the first-page flag alone does not, and the
// FLAC writer's numbering never starts again.
TEST(OggPages, RenumberingStartsAgainAtAPageNumberedZero) {
    struct TIn {
        std::uint32_t Number;
        std::uint8_t Flag;
    };
    const std::vector<TIn> in = {{3, 0}, {4, 0}, {0, 0}, {1, 0}, {7, kOggFirstPage}, {8, 0}};
    std::vector<std::uint8_t> bytes;
    for (const TIn& p : in) {
        TOggHeader h;
        h.Serial = 0xAA;
        h.PageNumber = p.Number;
        h.TypeFlag = p.Flag;
        h.Segments = 1;
        h.LacingValues[0] = 4;
        std::vector<std::uint8_t> page = h.Bytes();
        const auto body = Packet(4, static_cast<std::uint8_t>(p.Number));
        page.insert(page.end(), body.begin(), body.end());
        SetOggPageChecksum(page);
        bytes.insert(bytes.end(), page.begin(), page.end());
    }
    for (const bool restart : {true, false}) {
        SCOPED_TRACE(restart);
        TMemoryStream source(bytes);
        TOGGStream pages(&source);
        pages.FirstOGGHeader.Serial = 0xAA;
        TMemoryStream out;
        ASSERT_TRUE(pages.ReNumberPages(10, out, restart));
        std::vector<std::uint32_t> numbers;
        for (const auto& p : Pages(out.Bytes())) {
            numbers.push_back(p.Header.PageNumber);
            EXPECT_EQ(p.Header.Checksum, ReferenceCRC(p.Bytes));
        }
        EXPECT_EQ(numbers, restart ? (std::vector<std::uint32_t>{10, 11, 0, 1, 2, 3})
                                   : (std::vector<std::uint32_t>{10, 11, 12, 13, 14, 15}));
    }
}
