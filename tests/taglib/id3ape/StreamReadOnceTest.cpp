// Bytes a load needs are read from the file once: the file stream of a load,
// the look-ahead of the buffered stream, and strings read where they lie.
#include "taglib/id3ape/StreamHelpers.h"

#include "taglib/id3ape/ID3v2Internal.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

using namespace testsupport;

namespace {

std::vector<std::uint8_t> ReadAt(TStream& s, std::int64_t at, std::int64_t count) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
    s.SetPosition(at);
    out.resize(static_cast<std::size_t>(s.Read(out.data(), count)));
    return out;
}

std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& v, std::size_t at, std::size_t count) {
    return {v.begin() + static_cast<std::ptrdiff_t>(at), v.begin() + static_cast<std::ptrdiff_t>(at + count)};
}

// Reads `count` bytes at `at` and checks them against the file's bytes (as
// many as there are); gives the position behind what came.
std::int64_t ExpectReadGivesTheBytes(TStream& s, const std::vector<std::uint8_t>& data, std::int64_t at,
                                     std::int64_t count) {
    const auto n = static_cast<std::int64_t>(data.size());
    const std::int64_t expected = std::clamp<std::int64_t>(n - at, 0, count);
    EXPECT_EQ(ReadAt(s, at, count), Slice(data, static_cast<std::size_t>(std::min(at, n)),
                                          static_cast<std::size_t>(expected)))
        << n << " " << at << " " << count;
    return at + expected;
}

// Reads [100, 5100) into a destination 32 bytes past the file position's
// offset within a page: the distance at which a read copies another way.
void ReadAtSlowCopyDistance(TLoadFileStream& s, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> space(5000 + 4096);
    const auto base = reinterpret_cast<std::uintptr_t>(space.data());
    std::uint8_t* out = space.data() + (100 + 32 + 4096 - base % 4096) % 4096;
    s.SetPosition(100);
    ASSERT_EQ(s.Read(out, 5000), 5000);
    EXPECT_TRUE(std::equal(out, out + 5000, data.begin() + 100));
}

}  // namespace

TEST(LoadFileStream, ServesTheEndOfTheFileFromOneRead) {
    const auto data = SequenceBytes(10000);
    TempCopy f("f.bin", data);
    TLoadFileStream s(f.Path());
    EXPECT_EQ(s.Size(), 10000);
    EXPECT_EQ(ReadAt(s, 9872, 128), Slice(data, 9872, 128));
    // Cut the file behind the stream's back: the end is still the one read.
    std::filesystem::resize_file(f.Path(), 100);
    EXPECT_EQ(s.Size(), 10000);
    const auto tail = static_cast<std::size_t>(s.TailStart());
    EXPECT_EQ(ReadAt(s, s.TailStart(), 32), Slice(data, tail, 32));
    EXPECT_EQ(ReadAt(s, 9990, 50), Slice(data, 9990, 10));
    EXPECT_EQ(ReadAt(s, 10000, 4), std::vector<std::uint8_t>{});
    // In front of the end, the file is read as it is now.
    EXPECT_EQ(ReadAt(s, 50, 100), Slice(data, 50, 50));
}

TEST(LoadFileStream, TheEndBlockKeepsToTheLastPageWhenItHoldsEnough) {
    // {file size, where the end block starts}
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {10000, 8192},            // the last page holds 1808 bytes
        {8192 + 600, 8192},       // 600 bytes on the last page
        {8192 + 100, 8192 + 100 - TLoadFileStream::TailSize},  // too few: the last TailSize bytes
        {8192, 8192 - TLoadFileStream::TailSize},              // the file ends on a page boundary
        {4096 + 4000, 4096 + 4000 - TLoadFileStream::TailSize},
        {1500, 0},
        {300, 0},
        {0, 0},
    };
    for (const auto& [size, start] : cases) {
        SCOPED_TRACE(size);
        const auto data = SequenceBytes(static_cast<std::size_t>(size));
        TempCopy f("f.bin", data);
        TLoadFileStream s(f.Path());
        EXPECT_EQ(s.TailStart(), start);
        EXPECT_GE(size - s.TailStart(), std::min<std::int64_t>(size, TLoadFileStream::TailLeast));
        EXPECT_LE(size - s.TailStart(), TLoadFileStream::TailSize);
        if (size == 0) continue;
        // The end block is one read: cut behind the stream's back, it still
        // gives the file's last bytes.
        EXPECT_EQ(ReadAt(s, size - 1, 1), Slice(data, static_cast<std::size_t>(size - 1), 1));
        std::filesystem::resize_file(f.Path(), 0);
        EXPECT_EQ(ReadAt(s, start, size - start), Slice(data, static_cast<std::size_t>(start), static_cast<std::size_t>(size - start)));
    }
}

TEST(LoadFileStream, ReadsAcrossTheEndBlockAndSmallFilesWhole) {
    const auto data = SequenceBytes(5000);
    TempCopy f("f.bin", data);
    TLoadFileStream s(f.Path());
    const std::int64_t tail = s.TailStart();
    EXPECT_EQ(ReadAt(s, tail - 10, 20), Slice(data, static_cast<std::size_t>(tail - 10), 20));
    EXPECT_EQ(ReadAt(s, tail + 5, 20), Slice(data, static_cast<std::size_t>(tail + 5), 20));
    EXPECT_EQ(ReadAt(s, 0, 5000), data);

    const auto small = SequenceBytes(300);
    TempCopy g("g.bin", small);
    TLoadFileStream t(g.Path());
    EXPECT_EQ(ReadAt(t, 0, 10), Slice(small, 0, 10));
    EXPECT_EQ(ReadAt(t, 250, 100), Slice(small, 250, 50));

    TempCopy e("e.bin", {});
    TLoadFileStream empty(e.Path());
    EXPECT_EQ(empty.Size(), 0);
    EXPECT_EQ(ReadAt(empty, 0, 10), std::vector<std::uint8_t>{});
}

TEST(LoadFileStream, ALargeReadBringsTheBytesBehindIt) {
    const auto data = SequenceBytes(20000);
    TempCopy f("f.bin", data);
    TLoadFileStream s(f.Path());
    EXPECT_EQ(ReadAt(s, 100, 8000), Slice(data, 100, 8000));
    std::filesystem::resize_file(f.Path(), 50);
    // Behind the large read: from the same request, whatever the file is now.
    EXPECT_EQ(ReadAt(s, 8100, 10), Slice(data, 8100, 10));
    EXPECT_EQ(ReadAt(s, 8110, 5000), Slice(data, 8110, TLoadFileStream::AheadSize - 10));
    // Beyond them, the file as it is now.
    EXPECT_EQ(ReadAt(s, 8100 + TLoadFileStream::AheadSize, 10), std::vector<std::uint8_t>{});

    // Nothing is brought along from the end block, which is read on its own.
    const auto small = SequenceBytes(7000);
    TempCopy g("g.bin", small);
    TLoadFileStream t(g.Path());
    EXPECT_EQ(ReadAt(t, 0, 4500), Slice(small, 0, 4500));
    EXPECT_EQ(ReadAt(t, 4500, 600), Slice(small, 4500, 600));
    EXPECT_EQ(ReadAt(t, 6990, 20), Slice(small, 6990, 10));
}

TEST(LoadFileStream, SmallReadsComeFromTheHeadAndTwoWindows) {
    const auto data = SequenceBytes(50000);
    TempCopy f("f.bin", data);
    TLoadFileStream s(f.Path());
    // The first small read at the start brings the head; two more small reads
    // elsewhere bring a window each.
    EXPECT_EQ(ReadAt(s, 0, 10), Slice(data, 0, 10));
    EXPECT_EQ(ReadAt(s, 20000, 42), Slice(data, 20000, 42));
    EXPECT_EQ(ReadAt(s, 30000, 4), Slice(data, 30000, 4));
    // Cut behind the stream's back: what the blocks hold is what was read.
    std::filesystem::resize_file(f.Path(), 10);
    EXPECT_EQ(ReadAt(s, 5, TLoadFileStream::HeadSize - 5), Slice(data, 5, TLoadFileStream::HeadSize - 5));
    EXPECT_EQ(ReadAt(s, 20010, 500), Slice(data, 20010, 500));
    EXPECT_EQ(ReadAt(s, 30000 + TLoadFileStream::AheadSize - 8, 8),
              Slice(data, 30000 + TLoadFileStream::AheadSize - 8, 8));
    // Past a window's end the file is read as it is now.
    EXPECT_EQ(ReadAt(s, 20000 + TLoadFileStream::AheadSize - 4, 8),
              Slice(data, 20000 + TLoadFileStream::AheadSize - 4, 4));
    // A large read from the head's range goes to the file.
    std::vector<std::uint8_t> big(TLoadFileStream::LookAheadReadSize);
    s.SetPosition(0);
    EXPECT_EQ(s.Read(big.data(), static_cast<std::int64_t>(big.size())), 10);
    EXPECT_TRUE(std::equal(big.begin(), big.begin() + 10, data.begin()));
}

TEST(LoadFileStream, TheLeastRecentlyUsedWindowGivesWay) {
    const auto data = SequenceBytes(50000);
    TempCopy f("f.bin", data);
    TLoadFileStream s(f.Path());
    EXPECT_EQ(ReadAt(s, 10000, 4), Slice(data, 10000, 4));
    EXPECT_EQ(ReadAt(s, 20000, 4), Slice(data, 20000, 4));
    EXPECT_EQ(ReadAt(s, 10004, 4), Slice(data, 10004, 4));  // used again: kept
    EXPECT_EQ(ReadAt(s, 30000, 4), Slice(data, 30000, 4));  // replaces the one at 20000
    std::filesystem::resize_file(f.Path(), 0);
    EXPECT_EQ(ReadAt(s, 10008, 4), Slice(data, 10008, 4));
    EXPECT_EQ(ReadAt(s, 30004, 4), Slice(data, 30004, 4));
    EXPECT_EQ(ReadAt(s, 20004, 4), std::vector<std::uint8_t>{});
}

TEST(LoadFileStream, AnySequenceOfReadsGivesTheFilesBytes) {
    // Reads near the start, near the last read, across block ends and at the
    // end, small and large, in a fixed pseudo-random order.
    for (std::size_t size : {std::size_t{0}, std::size_t{700}, std::size_t{3000}, std::size_t{9000},
                             std::size_t{70000}}) {
        const auto data = SequenceBytes(size);
        TempCopy f("f.bin", data);
        TLoadFileStream s(f.Path());
        std::mt19937 random(static_cast<std::uint32_t>(size));
        std::int64_t last = 0;
        for (int i = 0; i < 3000; ++i) {
            const auto n = static_cast<std::int64_t>(size);
            std::int64_t at = 0;
            switch (random() % 4) {
                case 0: at = static_cast<std::int64_t>(random() % 1500); break;
                case 1: at = last + static_cast<std::int64_t>(random() % 2200) - 100; break;
                case 2: at = n - static_cast<std::int64_t>(random() % 2600); break;
                default: at = n ? static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(n + 10)) : 0;
            }
            at = std::max<std::int64_t>(at, 0);
            const std::int64_t count = random() % 5 == 0 ? 4000 + static_cast<std::int64_t>(random() % 9000)
                                                         : 1 + static_cast<std::int64_t>(random() % 1200);
            last = ExpectReadGivesTheBytes(s, data, at, count);
            if (HasFailure()) return;
        }
    }
}

TEST(LoadFileStream, LargeReadsAtEveryDistanceFromTheFilePosition) {
    // Buffers just behind the file position within a page are read without
    // the look-ahead; the bytes must come out the same at every distance.
    const auto data = SequenceBytes(60000);
    TempCopy f("f.bin", data);
    std::vector<std::uint8_t> memory(30000 + 8192);
    const auto base = reinterpret_cast<std::uintptr_t>(memory.data());
    for (std::int64_t at : {0, 100, 5000}) {
        for (std::uintptr_t d : {0u, 1u, 16u, 63u, 64u, 600u}) {
            TLoadFileStream s(f.Path());
            std::uint8_t* to = memory.data() + (static_cast<std::uintptr_t>(at) + d - base) % 4096;
            s.SetPosition(at);
            ASSERT_EQ(s.Read(to, 30000), 30000) << at << " " << d;
            EXPECT_TRUE(std::equal(to, to + 30000, data.begin() + at)) << at << " " << d;
            EXPECT_EQ(ReadAt(s, at + 30000, 10), Slice(data, static_cast<std::size_t>(at + 30000), 10));
        }
    }
}

TEST(LoadFileStream, ALargeReadJustPastThePositionsPageOffsetReturns) {
    const auto data = SequenceBytes(20000);
    TempCopy f("f.bin", data);
    TLoadFileStream s(f.Path());
    ReadAtSlowCopyDistance(s, data);
    EXPECT_EQ(ReadAt(s, 5100, 10), Slice(data, 5100, 10));
}

TEST(LoadFileStream, TheBytesBehindALargeReadComeAlongWhereverItsBufferLies) {
    // Such a read goes without the look-ahead; the bytes behind it are
    // still there when the file is cut behind the stream's back.
    const auto data = SequenceBytes(20000);
    TempCopy f("f.bin", data);
    TLoadFileStream s(f.Path());
    ReadAtSlowCopyDistance(s, data);
    std::filesystem::resize_file(f.Path(), 50);
    EXPECT_EQ(ReadAt(s, 5100, TLoadFileStream::AheadSize), Slice(data, 5100, TLoadFileStream::AheadSize));
}

TEST(LoadFileStream, AnExpectedReadALittleBehindALargeReadComesAlong) {
    constexpr std::int64_t reach = TLoadFileStream::ExpectedReach;
    const auto data = SequenceBytes(60000);
    // Behind a large read [100, 17100): an expected read 2900 bytes on, one
    // exactly ExpectedReach on, and one a byte further.
    for (const std::int64_t gap : {std::int64_t{2900}, reach, reach + 1}) {
        SCOPED_TRACE(gap);
        TempCopy f("f.bin", data);
        TLoadFileStream s(f.Path());
        const std::int64_t expected = 17100 + gap;
        s.ExpectReadAt(expected);
        EXPECT_EQ(ReadAt(s, 100, 17000), Slice(data, 100, 17000));
        std::filesystem::resize_file(f.Path(), 50);
        // What came along is the file as it was; the rest is the file now.
        const std::int64_t along = gap <= reach ? gap + TLoadFileStream::ExpectedAhead : TLoadFileStream::AheadSize;
        EXPECT_EQ(ReadAt(s, 17100, 8), Slice(data, 17100, 8));
        EXPECT_EQ(ReadAt(s, expected, 64),
                  gap <= reach ? Slice(data, static_cast<std::size_t>(expected), 64) : std::vector<std::uint8_t>{});
        EXPECT_EQ(ReadAt(s, 17100 + along - 8, 16), Slice(data, static_cast<std::size_t>(17100 + along - 8), 8));
    }
}

TEST(LoadFileStream, ASmallReadInFrontOfAnExpectedReadBringsItAlong) {
    const auto data = SequenceBytes(60000);
    // A small read at 10000: the window reaches an expected read at 12000,
    // not one at 20000. Cut behind the stream's back, the file shows what
    // came along.
    struct TCase {
        std::int64_t Expected, LookAt, Count, Gives;
    };
    constexpr std::int64_t ahead = TLoadFileStream::ExpectedAhead;
    for (const TCase c : {TCase{12000, 12000, 1024, 1024}, TCase{12000, 12000 + ahead - 8, 8, 8},
                          TCase{12000, 12000 + ahead - 4, 8, 4}, TCase{20000, 11020, 8, 4}}) {
        SCOPED_TRACE(c.LookAt);
        TempCopy f("f.bin", data);
        TLoadFileStream s(f.Path());
        s.ExpectReadAt(c.Expected);
        EXPECT_EQ(ReadAt(s, 10000, 10), Slice(data, 10000, 10));
        std::filesystem::resize_file(f.Path(), 50);
        EXPECT_EQ(ReadAt(s, c.LookAt, c.Count),
                  Slice(data, static_cast<std::size_t>(c.LookAt), static_cast<std::size_t>(c.Gives)));
    }
}

TEST(LoadFileStream, WhatComesAlongForAnExpectedReadStopsAtTheEndBlock) {
    const auto data = SequenceBytes(30000);
    TempCopy f("f.bin", data);
    TLoadFileStream s(f.Path());
    const std::int64_t tail = s.TailStart();
    s.ExpectReadAt(tail - 300);
    EXPECT_EQ(ReadAt(s, 100, tail - 2000), Slice(data, 100, static_cast<std::size_t>(tail - 2000)));
    std::filesystem::resize_file(f.Path(), 50);
    // Up to the end block from the large read; the end block itself is read
    // on its own, from the file as it is now.
    EXPECT_EQ(ReadAt(s, tail - 300, 400), Slice(data, static_cast<std::size_t>(tail - 300), 300));
    EXPECT_EQ(ReadAt(s, tail, 10), std::vector<std::uint8_t>{});
}

TEST(LoadFileStream, AnySequenceOfReadsAndExpectedReadsGivesTheFilesBytes) {
    for (std::size_t size : {std::size_t{0}, std::size_t{3000}, std::size_t{9000}, std::size_t{70000}}) {
        const auto data = SequenceBytes(size);
        TempCopy f("f.bin", data);
        TLoadFileStream s(f.Path());
        std::mt19937 random(static_cast<std::uint32_t>(size) + 1);
        const auto n = static_cast<std::int64_t>(size);
        std::int64_t last = 0;
        for (int i = 0; i < 3000; ++i) {
            if (random() % 8 == 0)
                s.ExpectReadAt(random() % 4 == 0 ? -1 : last + static_cast<std::int64_t>(random() % 12000) - 200);
            std::int64_t at = random() % 3 == 0 ? static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(n + 10))
                                                : last + static_cast<std::int64_t>(random() % 6000) - 100;
            at = std::max<std::int64_t>(at, 0);
            const std::int64_t count = random() % 4 == 0 ? 4000 + static_cast<std::int64_t>(random() % 9000)
                                                         : 1 + static_cast<std::int64_t>(random() % 1200);
            last = ExpectReadGivesTheBytes(s, data, at, count);
            if (HasFailure()) return;
        }
    }
}

TEST(LoadFileStream, ReadOnlyAndOpenErrors) {
    TempCopy f("f.bin", SequenceBytes(10));
    TLoadFileStream s(f.Path());
    const std::uint8_t b = 1;
    EXPECT_THROW(s.Write(&b, 1), EUnsupported);
    EXPECT_THROW(s.SetSize(0), EUnsupported);
    EXPECT_EQ(ReadFileBytes(f.Path()), SequenceBytes(10));
    EXPECT_THROW(TLoadFileStream(f.Path().parent_path() / "missing.bin"), EFOpenError);
    EXPECT_THROW(TLoadFileStream(f.Path().parent_path()), EFOpenError);
}

TEST(BufferedStream, BytesLookedAheadAreNotReadAgain) {
    const auto data = SequenceBytes(10000);
    TMemoryStream under(data);
    CountingStream counted(under);
    TBufferedStream b(counted);
    // Look ahead, come back, read up to there in one large read, go on.
    EXPECT_EQ(ReadAt(b, 5000, 4), Slice(data, 5000, 4));
    const int afterLookAhead = counted.Reads;
    b.SetPosition(2000);
    std::vector<std::uint8_t> big(3000);
    ASSERT_EQ(b.Read(big.data(), 3000), 3000);
    EXPECT_EQ(big, Slice(data, 2000, 3000));
    EXPECT_EQ(ReadAt(b, 5000, 4), Slice(data, 5000, 4));
    std::vector<std::uint8_t> next(1000);
    ASSERT_EQ(b.Read(next.data(), 1000), 1000);
    EXPECT_EQ(next, Slice(data, 5004, 1000));
    EXPECT_EQ(counted.Reads, afterLookAhead + 1);  // the large read only
    // Reading on past the kept bytes goes to the stream again.
    EXPECT_EQ(ReadAt(b, 6020, 10), Slice(data, 6020, 10));
    EXPECT_EQ(counted.Reads, afterLookAhead + 2);
}

TEST(BufferedStream, KeptBytesGiveWayToWrites) {
    TMemoryStream under(SequenceBytes(10000));
    TBufferedStream b(under);
    EXPECT_EQ(ReadAt(b, 5000, 4), Slice(SequenceBytes(10000), 5000, 4));
    b.SetPosition(0);  // the bytes at 5000 are kept
    b.SetPosition(5000);
    const std::vector<std::uint8_t> marks{'A', 'B', 'C', 'D'};
    b.WriteBuffer(marks.data(), 4);
    b.Flush();
    b.SetPosition(0);
    b.SetPosition(5000);
    EXPECT_EQ(ReadAt(b, 5000, 4), marks);
    b.SetSize(5002);
    EXPECT_EQ(ReadAt(b, 5000, 4), Slice(marks, 0, 2));
}

TEST(EncodedString, ReadsAlikeInMemoryAndThroughAStream) {
    // The string reader scans memory streams where their bytes lie; any
    // other stream is read in blocks. Both give the same text, flag and end.
    std::mt19937 rng(99);
    std::vector<std::vector<std::uint8_t>> inputs = {
        {}, {0}, {0, 0}, {'a'}, {0x41, 0x00}, {0x41, 0x00, 0x42}, {0xFF, 0xFE, 0x41, 0x00, 0x42},
        {0xFE, 0xFF, 0x00, 0x41, 0x00, 0x00, 0x00, 0x42}, {0xC3, 0xA9, 0x00, 'x'}, {'a', 0, 'b', 0, 0},
    };
    std::vector<std::uint8_t> longText(1500, 'q');
    longText.push_back(0);
    inputs.push_back(longText);
    for (int i = 0; i < 200; ++i) {
        std::vector<std::uint8_t> v(rng() % 40);
        for (auto& x : v) x = rng() % 3 == 0 ? 0 : static_cast<std::uint8_t>(rng());
        inputs.push_back(v);
    }
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        for (std::uint8_t encoding : {0, 1, 2, 3, 9}) {
            for (std::int64_t start : {0, 1, 3}) {
                TMemoryStream memory(inputs[n]);
                TMemoryStream under(inputs[n]);
                CountingStream other(under);
                if (!inputs[n].empty()) {
                    ASSERT_NE(memory.MemoryBytes(), nullptr);
                }
                ASSERT_EQ(other.MemoryBytes(), nullptr);
                std::u16string a, b;
                bool beA = false, beB = false, termA = false, termB = false;
                memory.SetPosition(start);
                other.SetPosition(start);
                ReadEncodedString(memory, encoding, &beA, a, &termA);
                ReadEncodedString(other, encoding, &beB, b, &termB);
                const std::string where = std::to_string(n) + "/" + std::to_string(encoding) + "/" + std::to_string(start);
                ASSERT_EQ(a, b) << where;
                ASSERT_EQ(termA, termB) << where;
                ASSERT_EQ(beA, beB) << where;
                ASSERT_EQ(memory.Position(), other.Position()) << where;
            }
        }
    }
}

TEST(EncodedString, ValuesReadWhereTheyLieAsFromAStream) {
    // A text frame's values read from its payload in memory: the same text
    // and byte order as read from a stream in blocks, for any bytes.
    std::mt19937 rng(7);
    std::vector<std::vector<std::uint8_t>> inputs = {
        {}, {0}, {0, 0, 0}, {'a', 0, 0, 'b'}, {0xFF, 0xFE, 'A', 0, 0, 0, 0xFE, 0xFF, 0, 'B'},
        {0xFF, 0xFE, 'A', 0, 0, 0, 'B', 0}, {0, 0, 'x', 0, 0}, {0xFF}, {'a', 0, 'b', 0, 0, 'c'},
    };
    for (int i = 0; i < 300; ++i) {
        std::vector<std::uint8_t> v(rng() % 48);
        for (auto& x : v) {
            const auto r = rng() % 8;
            x = r < 3 ? 0 : r == 3 ? 0xFF : r == 4 ? 0xFE : static_cast<std::uint8_t>(rng());
        }
        inputs.push_back(v);
    }
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        for (std::uint8_t encoding : {0, 1, 2, 3, 0xFF}) {
            for (std::int64_t start : {0, 1, 2}) {
                for (int before = 0; before < 4; ++before) {
                    const bool bigEndianBefore = before % 2 == 1;
                    TMemoryStream under(inputs[n]);
                    CountingStream other(under);
                    other.SetPosition(start);
                    // Values gathered before, or none.
                    std::u16string a = before < 2 ? u"" : u"x", b = a;
                    bool beA = bigEndianBefore, beB = bigEndianBefore;
                    id3v2payload::ReadValues(inputs[n], start, encoding, beA, a);
                    id3v2payload::ReadValues(other, encoding, beB, b);
                    const std::string where = std::to_string(n) + "/" + std::to_string(encoding) + "/" +
                                              std::to_string(start) + "/" + std::to_string(bigEndianBefore);
                    ASSERT_EQ(a, b) << where;
                    ASSERT_EQ(beA, beB) << where;
                }
            }
        }
    }
}

TEST(EncodedString, PictureFieldsReadWhereTheyLieAsFromAStream) {
    // The fields in front of a picture read from a payload in memory: the
    // same fields, offsets and end position as read from any stream.
    std::mt19937 rng(11);
    std::vector<std::vector<std::uint8_t>> inputs = {
        {}, {0}, {1}, {3, 'i', 0}, {1, 'i', 0, 3, 0xFF, 0xFE, 'd', 0, 0, 0, 0xFF, 0xD8},
        {1, 'i', 0, 3, 0xFE, 0xFF, 0, 'd', 0, 0, 9}, {7, 'i', 'm', 0, 3, 'x'}, {0, 'i', 'm', 'g'}, {1, 'j', 0, 3, 0xFF},
    };
    for (int i = 0; i < 400; ++i) {
        std::vector<std::uint8_t> v(rng() % 24);
        for (auto& x : v) {
            const auto r = rng() % 8;
            x = r < 3 ? 0 : r == 3 ? 0xFF : r == 4 ? 0xFE : r == 5 ? static_cast<std::uint8_t>(rng() % 5)
                                                                   : static_cast<std::uint8_t>(rng());
        }
        inputs.push_back(v);
    }
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        TMemoryStream memory(inputs[n]);
        TMemoryStream under(inputs[n]);
        CountingStream other(under);
        id3v2payload::TPictureLayout a, b;
        a.Read(memory);
        b.Read(other);
        const std::string where = std::to_string(n);
        ASSERT_EQ(a.Encoding, b.Encoding) << where;
        ASSERT_EQ(a.MIMEType, b.MIMEType) << where;
        ASSERT_EQ(a.CoverType, b.CoverType) << where;
        ASSERT_EQ(a.Description, b.Description) << where;
        ASSERT_EQ(a.MIMEOffset, b.MIMEOffset) << where;
        ASSERT_EQ(a.DescriptionOffset, b.DescriptionOffset) << where;
        ASSERT_EQ(a.PictureOffset, b.PictureOffset) << where;
        ASSERT_EQ(memory.Position(), other.Position()) << where;
    }
}
