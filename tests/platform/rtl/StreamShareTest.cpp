// Memory streams that look at one shared buffer: reading into it, taking a
// part of another stream's bytes, copies, and the first change to either.
#include "platform/rtl/Stream.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), std::uint8_t{1});
    return v;
}

std::vector<std::uint8_t> Contents(const TCustomMemoryStream& s) { return {s.View().begin(), s.View().end()}; }

// A stream that gives its bytes in small pieces and then ends early.
class TShortSource : public TMemoryStream {
public:
    explicit TShortSource(std::vector<std::uint8_t> bytes) : TMemoryStream(std::move(bytes)) {}
    std::int64_t Read(void* buffer, std::int64_t count) override {
        return TMemoryStream::Read(buffer, std::min<std::int64_t>(count, 3));
    }
};

// A frame's data read from a file: [4-byte head][picture].
TMemoryStream ReadPayload(const std::vector<std::uint8_t>& bytes) {
    TMemoryStream file(bytes);
    TMemoryStream payload;
    payload.ReadFrom(file, static_cast<std::int64_t>(bytes.size()));
    return payload;
}

}  // namespace

TEST(MemoryStreamShare, ReadFromFillsASharedBufferAndZeroesWhatDidNotCome) {
    const auto bytes = Pattern(10);
    TShortSource source(bytes);
    TMemoryStream m(std::vector<std::uint8_t>{9, 9});
    m.SetPosition(2);
    m.ReadFrom(source, 10);
    EXPECT_TRUE(m.SharesBuffer());
    EXPECT_EQ(m.Position(), 0);
    EXPECT_EQ(Contents(m), bytes);
    EXPECT_EQ(m.Bytes(), bytes);  // Bytes() moves them into a vector of its own
    EXPECT_FALSE(m.SharesBuffer());

    TShortSource shorter(Pattern(5));
    EXPECT_THROW(m.ReadFrom(shorter, 8), EReadError);
    EXPECT_EQ(Contents(m), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));
    m.ReadFrom(shorter, 0);
    EXPECT_EQ(m.Size(), 0);
    EXPECT_THROW(m.ReadFrom(shorter, -1), EReadError);
}

TEST(MemoryStreamShare, APartSharedStaysApartFromChangesToEitherSide) {
    const auto bytes = Pattern(5000);
    const std::vector<std::uint8_t> tail(bytes.begin() + 4, bytes.end());

    // A change to the part leaves the whole as it was, and the other way round.
    for (const bool changeWhole : {false, true}) {
        TMemoryStream whole = ReadPayload(bytes);
        TMemoryStream part;
        part.ShareFrom(whole, 4);
        ASSERT_TRUE(part.SharesBuffer());
        EXPECT_EQ(part.View().data(), whole.View().data() + 4);  // not copied
        EXPECT_EQ(Contents(part), tail);
        EXPECT_EQ(part.Position(), 0);
        EXPECT_EQ(part.ReadU8(), 5);

        TMemoryStream& changed = changeWhole ? whole : part;
        const TMemoryStream& other = changeWhole ? part : whole;
        const std::vector<std::uint8_t> otherBefore = Contents(other);
        changed.SetPosition(1);
        changed.WriteU16BE(0xABCD);
        EXPECT_FALSE(changed.SharesBuffer());
        EXPECT_EQ(changed.View()[1], 0xAB);
        EXPECT_EQ(Contents(other), otherBefore);
        changed.SetSize(2);
        changed.Clear();
        EXPECT_EQ(Contents(other), otherBefore);
    }
}

TEST(MemoryStreamShare, OffsetsOwnVectorsAndSelf) {
    const auto bytes = Pattern(300);
    TMemoryStream whole = ReadPayload(bytes);
    TMemoryStream m(std::vector<std::uint8_t>{7, 7, 7});
    m.ShareFrom(whole, 300);  // at the end: nothing
    EXPECT_EQ(m.Size(), 0);
    m.ShareFrom(whole, 1000);
    EXPECT_EQ(m.Size(), 0);
    m.ShareFrom(whole, -5);  // before the start: all of it
    EXPECT_EQ(Contents(m), bytes);

    // Bytes in a vector of the source's own are copied.
    TMemoryStream own(bytes);
    m.ShareFrom(own, 100);
    EXPECT_FALSE(m.SharesBuffer());
    EXPECT_EQ(Contents(m), std::vector<std::uint8_t>(bytes.begin() + 100, bytes.end()));

    // From itself: the bytes in front of the offset go.
    whole.ShareFrom(whole, 200);
    EXPECT_EQ(Contents(whole), std::vector<std::uint8_t>(bytes.begin() + 200, bytes.end()));
    own.ShareFrom(own, 299);
    EXPECT_EQ(Contents(own), std::vector<std::uint8_t>{bytes.back()});
}

TEST(MemoryStreamShare, APartOfACountIsSharedOrCopiedLikeTheRest) {
    const auto bytes = Pattern(300);
    auto range = [&](std::size_t from, std::size_t to) {
        return std::vector<std::uint8_t>(bytes.begin() + from, bytes.begin() + to);
    };
    TMemoryStream whole = ReadPayload(bytes);
    TMemoryStream own(bytes);
    struct TCase {
        std::int64_t Offset, Count;
        std::size_t From, To;
    } cases[] = {
        {10, 20, 10, 30}, {0, 300, 0, 300}, {290, 50, 290, 300},  // beyond the end: what there is
        {-5, 10, 0, 10},  {300, 5, 300, 300}, {20, 0, 20, 20}, {20, -3, 20, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Offset << " " << c.Count);
        TMemoryStream m(std::vector<std::uint8_t>{7, 7, 7});
        m.ShareFrom(whole, c.Offset, c.Count);
        EXPECT_EQ(Contents(m), range(c.From, c.To));
        EXPECT_EQ(m.SharesBuffer(), c.To > c.From);
        if (c.To > c.From) {
            EXPECT_EQ(m.View().data(), whole.View().data() + c.From);
        }
        EXPECT_EQ(m.Position(), 0);
        m.ShareFrom(own, c.Offset, c.Count);
        EXPECT_FALSE(m.SharesBuffer());
        EXPECT_EQ(Contents(m), range(c.From, c.To));
    }
    // From itself: only the part stays.
    whole.ShareFrom(whole, 100, 50);
    EXPECT_EQ(Contents(whole), range(100, 150));
    own.ShareFrom(own, 299, 10);
    EXPECT_EQ(Contents(own), range(299, 300));
}

TEST(MemoryStreamShare, CopiesAndMovesKeepTheirBytes) {
    const auto bytes = Pattern(2000);
    for (const bool shared : {false, true}) {
        TMemoryStream source = shared ? ReadPayload(bytes) : TMemoryStream(bytes);
        source.SetPosition(7);
        TMemoryStream copy(source);
        EXPECT_EQ(copy.SharesBuffer(), shared);
        EXPECT_EQ(copy.Position(), 7);
        EXPECT_EQ(Contents(copy), bytes);
        copy.WriteU8(0);
        EXPECT_EQ(Contents(source), bytes);

        TMemoryStream assigned;
        assigned = source;
        const TMemoryStream& alias = assigned;
        assigned = alias;  // assigning itself keeps the bytes
        EXPECT_EQ(Contents(assigned), bytes);

        TMemoryStream moved(std::move(assigned));
        EXPECT_EQ(Contents(moved), bytes);
        EXPECT_EQ(assigned.Size(), 0);  // NOLINT: a moved-from stream is empty and usable
        assigned.WriteU8(1);
        EXPECT_EQ(assigned.Bytes(), std::vector<std::uint8_t>{1});

        TMemoryStream target(std::vector<std::uint8_t>{1, 2});
        target = std::move(moved);
        EXPECT_EQ(Contents(target), bytes);
        EXPECT_EQ(moved.Size(), 0);  // NOLINT
        EXPECT_EQ(target.Read(nullptr, 0), 0);
        target.SetPosition(1999);
        EXPECT_EQ(target.ReadU8(), bytes.back());
    }
}

TEST(MemoryStreamShare, WritingItsOwnSharedBytesBack) {
    const auto bytes = Pattern(4000);
    TMemoryStream m = ReadPayload(bytes);
    TMemoryStream keep(m);
    // The source of the write lies in the shared buffer that the write
    // replaces with a vector of the stream's own.
    m.SetPosition(4000);
    m.WriteBuffer(m.View().data(), 4000);
    auto twice = bytes;
    twice.insert(twice.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(m.Bytes(), twice);
    EXPECT_EQ(Contents(keep), bytes);

    TMemoryStream n = ReadPayload(bytes);
    n.SetPosition(10);
    n.WriteBuffer(n.View().data(), 100);  // overlapping, inside
    std::vector<std::uint8_t> expect = bytes;
    std::copy(bytes.begin(), bytes.begin() + 100, expect.begin() + 10);
    EXPECT_EQ(n.Bytes(), expect);

    TMemoryStream s = ReadPayload(bytes);
    s.SetSize(4000);  // the same size: nothing changes, nothing copied
    EXPECT_TRUE(s.SharesBuffer());
    s.SetSize(4002);
    EXPECT_EQ(s.View()[4001], 0);
    EXPECT_EQ(s.View()[3999], bytes.back());
}

TEST(MemoryStreamShare, ShareBytesLooksAtAnOwnersBytesUntilTheFirstChange) {
    const auto bytes = Pattern(300);
    std::shared_ptr<std::uint8_t[]> block(new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), block.get());
    std::shared_ptr<const std::uint8_t[]> owner = block;
    const std::span<const std::uint8_t> part(block.get() + 10, 50);

    TMemoryStream m(std::vector<std::uint8_t>{9, 9, 9});
    m.SetPosition(3);
    m.ShareBytes(owner, part);
    EXPECT_TRUE(m.SharesBuffer());
    EXPECT_EQ(m.Position(), 0);
    EXPECT_EQ(m.Memory(), block.get() + 10);
    EXPECT_EQ(Contents(m), std::vector<std::uint8_t>(bytes.begin() + 10, bytes.begin() + 60));
    owner.reset();
    block.reset();  // the stream keeps the bytes alive
    EXPECT_EQ(Contents(m), std::vector<std::uint8_t>(bytes.begin() + 10, bytes.begin() + 60));

    TMemoryStream copy(m);
    m.SetPosition(50);
    m.WriteBuffer("\x7F", 1);
    EXPECT_FALSE(m.SharesBuffer());
    EXPECT_EQ(m.Size(), 51);
    EXPECT_EQ(Contents(copy), std::vector<std::uint8_t>(bytes.begin() + 10, bytes.begin() + 60));

    // No owner or no bytes: empty.
    copy.ShareBytes(nullptr, Pattern(4));
    EXPECT_EQ(copy.Size(), 0);
    EXPECT_FALSE(copy.SharesBuffer());
    m.ShareBytes(std::shared_ptr<const std::uint8_t[]>(new std::uint8_t[1]), {});
    EXPECT_EQ(m.Size(), 0);
    EXPECT_FALSE(m.SharesBuffer());
}
