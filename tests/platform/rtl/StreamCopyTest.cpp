// Memory streams that do not zero-fill what is written or read at once, and
// copies that take another path where a processor's string move is slow.
#include "platform/rtl/Stream.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>

using testsupport::Concat;
using testsupport::TempDir;

namespace {

std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed = 7) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 131 + seed) >> 3 ^ i);
    return v;
}

// A block of memory aligned to a page, so that addresses can be placed at a
// chosen distance from one another within a page.
struct TPageBlock {
    explicit TPageBlock(std::size_t size)
        : Bytes(static_cast<std::uint8_t*>(::operator new(size, std::align_val_t(4096)))) {}
    ~TPageBlock() { ::operator delete(Bytes, std::align_val_t(4096)); }
    std::uint8_t* Bytes;
};

// Reads memory that someone else owns.
class TView : public TCustomMemoryStream {
public:
    TView(const std::uint8_t* memory, std::int64_t size) { SetPointer(memory, size); }
};

}  // namespace

TEST(MemoryStreamFill, BytesASizeChangeOrAGapAddsAreZero) {
    TMemoryStream m;
    const auto data = Pattern(64);
    m.WriteBuffer(data.data(), 64);
    // The capacity still holds the old bytes behind a shrink.
    m.SetSize(8);
    m.SetSize(40);
    EXPECT_EQ(m.Bytes(), Concat({std::vector<std::uint8_t>(data.begin(), data.begin() + 8),
                                 std::vector<std::uint8_t>(32, 0)}));
    m.SetSize(8);
    m.Seek(20, TSeekOrigin::soBeginning);
    m.WriteU8(0xAB);
    EXPECT_EQ(m.Bytes(), Concat({std::vector<std::uint8_t>(data.begin(), data.begin() + 8),
                                 std::vector<std::uint8_t>(12, 0), {0xAB}}));
}

TEST(MemoryStreamFill, ReadFromTakesExactlyTheBytesAndZeroesWhatDidNotCome) {
    const auto source = Pattern(5000);
    TMemoryStream from(source);
    from.SetPosition(1000);
    TMemoryStream m(Pattern(8000, 99));  // old contents to be replaced
    m.ReadFrom(from, 3000);
    EXPECT_EQ(m.Position(), 0);
    EXPECT_EQ(from.Position(), 4000);
    EXPECT_EQ(m.Bytes(), std::vector<std::uint8_t>(source.begin() + 1000, source.begin() + 4000));

    from.SetPosition(4500);
    EXPECT_THROW(m.ReadFrom(from, 2000), EReadError);
    ASSERT_EQ(m.Size(), 2000);
    EXPECT_EQ(m.Bytes(), Concat({std::vector<std::uint8_t>(source.begin() + 4500, source.end()),
                                 std::vector<std::uint8_t>(1500, 0)}));
    EXPECT_THROW(m.ReadFrom(from, -1), EReadError);
}

TEST(MemoryStreamFill, AWriteFromItsOwnBytesSurvivesTheGrowth) {
    TMemoryStream m(Pattern(1000));
    const auto before = m.Bytes();
    m.SetPosition(1000);
    // Far beyond the capacity: the buffer moves while its bytes are copied.
    m.WriteBuffer(m.Memory() + 10, 900);
    const auto middle = m.Bytes();
    m.WriteBuffer(m.Memory() + 5, 1800);
    ASSERT_EQ(m.Size(), 3700);
    const auto after = m.Bytes();
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + 10, before.begin() + 910, after.begin() + 1000));
    EXPECT_TRUE(std::equal(middle.begin() + 5, middle.begin() + 1805, after.begin() + 1900));

    // A copy from a view on the stream itself, too.
    TView view(m.Memory(), 1000);
    m.SetPosition(m.Size());
    m.CopyFrom(view, 1000);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), m.Bytes().begin() + 3700));
}

TEST(MemoryStreamFill, CopiesAtEveryDistanceWithinAPage) {
    // Destinations just behind the source within a page take the stepwise
    // copy; the bytes must come out the same at every distance.
    const auto data = Pattern(20000);
    TPageBlock src(24576), dst(24576);
    std::memcpy(src.Bytes + 100, data.data(), data.size());
    for (std::size_t d : {0u, 1u, 16u, 40u, 63u, 64u, 65u, 3000u}) {
        TView s(src.Bytes + 100, static_cast<std::int64_t>(data.size()));
        std::memset(dst.Bytes, 0, 24576);
        ASSERT_EQ(s.Read(dst.Bytes + ((100 + d) % 4096), 20000), 20000) << d;
        EXPECT_EQ(std::memcmp(dst.Bytes + ((100 + d) % 4096), data.data(), data.size()), 0) << d;
    }
}

TEST(MemoryStreamFill, AppendsFromEveryPageOffsetComeOutWhole) {
    // Sources at every 8th offset within a page: some lie just in front of
    // the stream's buffer, which takes the stepwise copy.
    const auto data = Pattern(20000);
    TPageBlock src(20480);
    std::memcpy(src.Bytes, data.data(), data.size());
    for (std::size_t off = 0; off < 4096; off += 8) {
        TMemoryStream m;
        m.WriteBuffer(src.Bytes + off, 5000);
        m.WriteBuffer(src.Bytes + off + 5000, 3000);
        // Over the end of what is there: the part behind the end is appended.
        m.SetPosition(7000);
        m.WriteBuffer(src.Bytes + off + 7000, 2000);
        ASSERT_EQ(m.Size(), 9000) << off;
        ASSERT_EQ(m.Position(), 9000) << off;
        ASSERT_TRUE(std::equal(m.Bytes().begin(), m.Bytes().end(), src.Bytes + off)) << off;
        ASSERT_EQ(m.Memory()[8999], src.Bytes[off + 8999]) << off;
    }
}

TEST(FileStream, ReadsAtEveryDistanceFromTheFilePosition) {
    TempDir dir;
    const auto p = dir / "f.bin";
    const auto data = Pattern(100000);
    testsupport::WriteFileBytes(p, data);
    TPageBlock out(80000);
    TFileStream f(p, TFileMode::fmOpenRead);
    for (std::int64_t at : {0, 100, 4095, 99000}) {
        for (std::size_t d : {0u, 8u, 16u, 63u, 64u, 600u}) {
            std::uint8_t* to = out.Bytes + (static_cast<std::size_t>(at) + d) % 4096;
            const std::int64_t want = 70000;
            const std::int64_t expect = std::min<std::int64_t>(want, 100000 - at);
            f.SetPosition(at);
            ASSERT_EQ(f.Read(to, want), expect) << at << " " << d;
            EXPECT_EQ(f.Position(), at + expect);
            EXPECT_EQ(std::memcmp(to, data.data() + at, static_cast<std::size_t>(expect)), 0) << at << " " << d;
        }
    }
}
