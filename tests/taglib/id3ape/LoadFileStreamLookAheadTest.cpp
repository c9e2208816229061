// A large read of a load's file stream into a buffer at any address: the
// look-ahead read falls back to the plain file read, never to itself.
#include "taglib/id3ape/StreamHelpers.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace testsupport;

TEST(LoadFileStream, LargeReadsIntoEveryBufferOffsetReturnTheBytes) {
    std::vector<std::uint8_t> bytes(64 * 1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 509);
    TempCopy file("large.bin", bytes);
    // A page-aligned buffer, so that each offset below puts the destination
    // at a known distance from the file position (the copy that is slow for
    // distances under 64 bytes takes another path).
    constexpr std::size_t kCount = 8192;
    auto raw = std::make_unique<std::uint8_t[]>(kCount + 2 * 4096);
    auto* page = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(raw.get()) + 4095) & ~std::uintptr_t{4095});
    for (std::size_t offset : {0u, 1u, 16u, 63u, 64u, 100u}) {
        for (std::int64_t at : {0, 4096, 5000}) {
            SCOPED_TRACE(std::to_string(offset) + " at " + std::to_string(at));
            TLoadFileStream s(file.Path());
            s.SetPosition(at);
            ASSERT_EQ(s.Read(page + offset, kCount), static_cast<std::int64_t>(kCount));
            EXPECT_EQ(std::memcmp(page + offset, bytes.data() + at, kCount), 0);
            EXPECT_EQ(s.Position(), at + static_cast<std::int64_t>(kCount));
        }
    }
}
