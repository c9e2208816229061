// The per-thread load buffers: a dropped buffer serves the next request that
// fits, two are kept and a request takes the smallest that fits, a buffer
// still held is never handed out twice, the larger dropped ones stay,
// oversized ones are not kept, and buffers dropped while (or after) a thread
// ends are not lost.
#include "platform/rtl/LoadBuffer.h"
#include "platform/rtl/BlockCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {
// Writes every byte, so that the address checker sees a buffer too small.
void Fill(const std::shared_ptr<std::uint8_t[]>& b, std::size_t count, std::uint8_t value) {
    std::fill_n(b.get(), count, value);
}

struct TLateDrop {
    std::shared_ptr<std::uint8_t[]> Buffer;
};
}  // namespace

TEST(LoadBuffer, ADroppedBufferServesTheNextRequestThatFits) {
    struct TCase {
        std::size_t First, Second;
        bool Reused;
    };
    // Requests are rounded up to 16 KB: a slightly larger file reuses the block.
    const TCase cases[] = {
        {60000, 60000, true}, {60000, 1000, true}, {60000, 60100, true}, {1000, 60000, false},
        {kLoadBufferKeptMax + 1, 1000, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.First << " then " << c.Second);
        // Hold what the thread kept before, so that each case starts afresh.
        auto before = MakeLoadBuffer(1);
        auto alsoBefore = MakeLoadBuffer(1);
        auto first = MakeLoadBuffer(c.First);
        Fill(first, c.First, 1);
        const std::uint8_t* at = first.get();
        first.reset();
        auto second = MakeLoadBuffer(c.Second);
        Fill(second, c.Second, 2);
        if (CORVANEL_BLOCK_CACHE) {
            EXPECT_EQ(second.get() == at, c.Reused);
        }
        EXPECT_EQ(second[c.Second - 1], 2);
    }
}

TEST(LoadBuffer, AHeldBufferIsNeverHandedOutAgainAndTheLargerDroppedOneStays) {
    auto held = MakeLoadBuffer(40000);
    Fill(held, 40000, 7);
    auto other = MakeLoadBuffer(40000);
    Fill(other, 40000, 8);
    EXPECT_NE(held.get(), other.get());
    EXPECT_EQ(held[39999], 7);

    auto small = MakeLoadBuffer(1000);
    auto large = MakeLoadBuffer(200000);
    const std::uint8_t* largeAt = large.get();
    large.reset();
    small.reset();  // the larger one is kept, the smaller freed
    other.reset();
    auto next = MakeLoadBuffer(150000);
    Fill(next, 150000, 9);
    if (CORVANEL_BLOCK_CACHE) {
        EXPECT_EQ(next.get(), largeAt);
    }
    // A copy of the pointer keeps the bytes: dropping one holder frees nothing.
    auto copy = next;
    next.reset();
    auto fresh = MakeLoadBuffer(1000);
    EXPECT_NE(fresh.get(), copy.get());
    EXPECT_EQ(copy[149999], 9);
    EXPECT_EQ(held[0], 7);
}

TEST(LoadBuffer, TwoDroppedBuffersServeASmallAndALargeRequest) {
    // One load's comment block and picture, dropped together.
    auto hold1 = MakeLoadBuffer(1);
    auto hold2 = MakeLoadBuffer(1);
    auto block = MakeLoadBuffer(4000);
    auto picture = MakeLoadBuffer(60000);
    const std::uint8_t* blockAt = block.get();
    const std::uint8_t* pictureAt = picture.get();
    picture.reset();
    block.reset();
    // The next load asks in the same order: the small request does not take
    // the large buffer.
    auto nextBlock = MakeLoadBuffer(4000);
    auto nextPicture = MakeLoadBuffer(60000);
    Fill(nextBlock, 4000, 5);
    Fill(nextPicture, 60000, 6);
    if (CORVANEL_BLOCK_CACHE) {
        EXPECT_EQ(nextBlock.get(), blockAt);
        EXPECT_EQ(nextPicture.get(), pictureAt);
    }
    EXPECT_EQ(nextBlock[3999], 5);
}

TEST(LoadBuffer, BuffersDroppedWhenAThreadEndsAreFreed) {
    std::shared_ptr<std::uint8_t[]> fromThread;
    std::thread worker([&] {
        thread_local TLateDrop late;
        late.Buffer = MakeLoadBuffer(5000);
        auto kept = MakeLoadBuffer(30000);
        fromThread = MakeLoadBuffer(20000);
        Fill(fromThread, 20000, 3);
        kept.reset();  // into this thread's slot
    });
    worker.join();
    EXPECT_EQ(fromThread[19999], 3);
    fromThread.reset();  // made in the ended thread, freed here
    auto here = MakeLoadBuffer(20000);
    Fill(here, 20000, 4);
    EXPECT_EQ(here[0], 4);
}
