#include "platform/rtl/LoadBuffer.h"

#include "platform/rtl/BlockCache.h"

#include <cstddef>
#include <new>
#include <utility>

namespace {
#if CORVANEL_BLOCK_CACHE
// Each block starts with its capacity; the caller's bytes follow, aligned as
// the allocator aligns.
constexpr std::size_t kPrefix = alignof(std::max_align_t);
// New blocks are rounded up, so that files of about the same size reuse one.
constexpr std::size_t kGranule = 16 * 1024;

// A load holds up to two such buffers at once (a FLAC comment block and its
// picture), so two are kept.
constexpr std::size_t kKeptBlocks = 2;

struct TKept {
    void* Blocks[kKeptBlocks] = {};  // whole blocks, their prefix included
    ~TKept() {
        for (void*& block : Blocks) {
            ::operator delete(block);
            block = nullptr;
        }
    }
};

TKept* Kept() { return ThreadOwn<TKept>(); }

std::size_t& CapacityOf(void* block) { return *static_cast<std::size_t*>(block); }

void* Take(std::size_t bytes) {
    if (TKept* kept = Kept()) {
        // The smallest kept block that fits: a small request leaves a large
        // block to the large one that may follow.
        void** best = nullptr;
        for (void*& block : kept->Blocks)
            if (block && CapacityOf(block) >= bytes && (!best || CapacityOf(block) < CapacityOf(*best))) best = &block;
        if (best) {
            void* block = *best;
            *best = nullptr;
            return static_cast<std::uint8_t*>(block) + kPrefix;
        }
    }
    if (bytes > kLoadBufferKeptMax) {
        // Never kept: no rounding.
        void* block = ::operator new(bytes + kPrefix);
        CapacityOf(block) = bytes;
        return static_cast<std::uint8_t*>(block) + kPrefix;
    }
    const std::size_t capacity = (bytes + kGranule - 1) / kGranule * kGranule;
    void* block = ::operator new(capacity + kPrefix);
    CapacityOf(block) = capacity;
    return static_cast<std::uint8_t*>(block) + kPrefix;
}

void Give(void* p) noexcept {
    void* block = static_cast<std::uint8_t*>(p) - kPrefix;
    TKept* kept = Kept();
    if (kept && CapacityOf(block) <= kLoadBufferKeptMax) {
        // An empty place takes it; else it takes the place of a smaller
        // block, which goes back to the allocator instead.
        void** smallest = &kept->Blocks[0];
        for (void*& slot : kept->Blocks) {
            if (!slot) {
                slot = block;
                return;
            }
            if (CapacityOf(slot) < CapacityOf(*smallest)) smallest = &slot;
        }
        if (CapacityOf(*smallest) < CapacityOf(block)) std::swap(*smallest, block);
    }
    ::operator delete(block);
}

template <typename T>
struct TKeptAllocator {
    using value_type = T;
    TKeptAllocator() = default;
    template <typename U>
    TKeptAllocator(const TKeptAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= kPrefix);
        if (n > (static_cast<std::size_t>(-1) - kPrefix - kGranule) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(Take(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { Give(p); }
    template <typename U>
    bool operator==(const TKeptAllocator<U>&) const noexcept {
        return true;
    }
};
#endif
}  // namespace

std::shared_ptr<std::uint8_t[]> MakeLoadBufferFor(std::int64_t filePosition, std::size_t count) {
    constexpr std::size_t kSlowReach = 64;
    auto block = MakeLoadBuffer(count + kSlowReach);
    const auto skew = static_cast<std::size_t>(
        (static_cast<std::uint64_t>(filePosition) - reinterpret_cast<std::uintptr_t>(block.get())) % kSlowReach);
    return std::shared_ptr<std::uint8_t[]>(block, block.get() + skew);
}

std::shared_ptr<std::uint8_t[]> MakeLoadBuffer(std::size_t count) {
#if CORVANEL_BLOCK_CACHE
    return std::allocate_shared_for_overwrite<std::uint8_t[]>(TKeptAllocator<std::uint8_t>(), count);
#else
    // Sanitized builds see every buffer come and go.
    return std::make_shared_for_overwrite<std::uint8_t[]>(count);
#endif
}
