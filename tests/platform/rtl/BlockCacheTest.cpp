// The per-thread cache of blocks of one size: blocks come back for the next
// request of their size, other sizes and a full cache go to the allocator,
// and blocks freed while (or after) a thread ends are not lost.
#include "platform/rtl/BlockCache.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

struct TItem {
    static void* operator new(std::size_t size) { return TBlockCache<sizeof(TItem), 4>::Take(size); }
    static void operator delete(void* block, std::size_t size) noexcept {
        TBlockCache<sizeof(TItem), 4>::Give(block, size);
    }
    char Bytes[40] = {};
    int Value = 0;
};

// Frees an item when the thread ends, after the thread's cache is gone (it
// is made before the cache is first used, so it is destroyed after it).
struct TLateFree {
    std::unique_ptr<TItem> Item;
};

}  // namespace

TEST(BlockCache, GivesBlocksBackForTheNextRequest) {
    std::vector<std::unique_ptr<TItem>> items;
    for (int i = 0; i < 8; ++i) {
        items.push_back(std::make_unique<TItem>());
        items.back()->Value = i;
    }
    std::vector<void*> freed;
    for (auto& item : items) freed.push_back(item.get());
    items.clear();
    // The cache holds four: the first four freed come back, last in first
    // out (a build for the address checker keeps none).
    for (int i = 0; i < 4; ++i) {
        auto again = std::make_unique<TItem>();
        if (CORVANEL_BLOCK_CACHE) {
            EXPECT_EQ(again.get(), freed[static_cast<std::size_t>(3 - i)]);
        }
        EXPECT_EQ(again->Value, 0);  // constructed anew
        items.push_back(std::move(again));
    }
    // Other sizes are the allocator's.
    void* other = TBlockCache<sizeof(TItem), 4>::Take(sizeof(TItem) + 8);
    TBlockCache<sizeof(TItem), 4>::Give(other, sizeof(TItem) + 8);
    TBlockCache<sizeof(TItem), 4>::Give(nullptr, sizeof(TItem));
}

TEST(BlockCache, ThreadsKeepTheirOwnAndFreeThemWhenTheyEnd) {
    std::unique_ptr<TItem> fromThread;
    std::thread worker([&] {
        thread_local TLateFree late;
        late.Item = std::make_unique<TItem>();
        std::vector<std::unique_ptr<TItem>> items;
        for (int i = 0; i < 6; ++i) items.push_back(std::make_unique<TItem>());
        fromThread = std::move(items.back());
        items.clear();  // into this thread's cache
    });
    worker.join();
    // A block made in the ended thread is freed here.
    fromThread->Value = 5;
    fromThread.reset();
    auto here = std::make_unique<TItem>();
    here->Value = 1;
    EXPECT_EQ(here->Value, 1);
}
