// The read window: every request gives the file's bytes at that place,
// whether it is served from the window's own room, from the larger buffer a
// long request needs, or from what an earlier read brought along; requests
// past their limit or the end throw; a stream that delivers in pieces reads
// the same.
#include "taglib/containers/ReadWindow.h"

#include "FileLikeStream.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using testsupport::SequenceBytes;

namespace {
struct TRequest {
    std::int64_t Pos;
    std::uint64_t Count;
    std::uint64_t Ahead;
};
}  // namespace

TEST(ReadWindow, EveryRequestGivesTheBytesAtItsPlace) {
    const std::vector<std::uint8_t> file = SequenceBytes(40000);
    // Small reads with look-ahead, a read that fills the window's own room
    // to its last byte, one that needs more than it holds, then small reads
    // again (served from the larger buffer or read anew), at the file's end.
    const std::vector<TRequest> requests = {
        {0, 8, 1016},     {8, 8, 0},         {1000, 24, 0},   {100, 4608, 0},   {4700, 4600, 8},
        {4708, 16, 0},    {9000, 12000, 0},  {9100, 100, 0},  {20990, 10, 4096}, {24000, 16, 4096},
        {39990, 10, 4096}, {0, 40000, 0},    {39999, 1, 0},
    };
    for (const std::int64_t piece : {std::int64_t{0}, std::int64_t{1000}}) {
        TFileLikeStream stream(file, piece);
        TReadWindow window(stream);
        for (const TRequest& r : requests) {
            SCOPED_TRACE(testing::Message() << "piece " << piece << ", " << r.Count << " bytes at " << r.Pos);
            const auto got = window.Bytes(r.Pos, r.Count, window.Size(), r.Ahead);
            ASSERT_EQ(got.size(), r.Count);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), file.begin() + r.Pos));
        }
    }
}

TEST(ReadWindow, RequestsPastTheirLimitOrTheEndThrow) {
    const std::vector<std::uint8_t> file = SequenceBytes(6000);
    TFileLikeStream stream(file);
    TReadWindow window(stream);
    EXPECT_THROW(window.Bytes(5990, 11, window.Size(), 0), EReadError);
    EXPECT_THROW(window.Bytes(100, 50, 120, 0), EReadError);
    EXPECT_THROW(window.Bytes(-1, 1, window.Size(), 0), EReadError);
    EXPECT_THROW(window.Bytes(6001, 0, window.Size(), 0), EReadError);
    // The look-ahead stops at the limit: what lies behind it is not read.
    const auto inside = window.Bytes(100, 20, 120, 4096);
    EXPECT_TRUE(std::equal(inside.begin(), inside.end(), file.begin() + 100));
    EXPECT_EQ(stream.BytesRead, 20);
}

TEST(ReadWindow, CopiesLargeAndSmallPayloadsExactly) {
    const std::vector<std::uint8_t> file = SequenceBytes(30000);
    TFileLikeStream stream(file);
    TReadWindow window(stream);
    for (const std::uint64_t count : {std::uint64_t{10}, std::uint64_t{4608}, std::uint64_t{20000}}) {
        std::vector<std::uint8_t> out;
        window.CopyTo(out, 1234, count, window.Size(), 512);
        ASSERT_EQ(out.size(), count);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), file.begin() + 1234));
        TMemoryStream memory;
        window.CopyTo(memory, 777, count, window.Size(), 512);
        ASSERT_EQ(memory.Size(), static_cast<std::int64_t>(count));
        EXPECT_TRUE(std::equal(memory.Bytes().begin(), memory.Bytes().end(), file.begin() + 777));
    }
}
