// Blocks of one size kept per thread for the next request of that size.
// The items of one file are made and freed together, file after file, and
// more of one size than the allocator keeps at hand for a thread; a class
// routes its operator new and delete through here.
#pragma once

#include "platform/rtl/ThreadOwn.h"

#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define CORVANEL_BLOCK_CACHE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANEL_BLOCK_CACHE 0
#endif
#endif
#ifndef CORVANEL_BLOCK_CACHE
#define CORVANEL_BLOCK_CACHE 1
#endif

template <std::size_t Size, std::size_t Slots = 64>
class TBlockCache {
public:
    static void* Take(std::size_t size) {
#if CORVANEL_BLOCK_CACHE
        if (size == Size)
            if (TCache* cache = Cache(); cache && cache->Count > 0) return cache->Blocks[--cache->Count];
#endif
        return ::operator new(size);
    }

    static void Give(void* block, [[maybe_unused]] std::size_t size) noexcept {
#if CORVANEL_BLOCK_CACHE
        if (block && size == Size)
            if (TCache* cache = Cache(); cache && cache->Count < Slots) {
                cache->Blocks[cache->Count++] = block;
                return;
            }
#endif
        ::operator delete(block);
    }

private:
    struct TCache {
        void* Blocks[Slots];
        std::size_t Count = 0;
        ~TCache() {
            while (Count > 0) ::operator delete(Blocks[--Count]);
        }
    };
    static TCache* Cache() { return ThreadOwn<TCache>(); }
};
