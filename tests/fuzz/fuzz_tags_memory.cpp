// Loads arbitrary bytes as a file held in memory through every codec.
#include "taglib/core/Tags.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TTags tags;
    tags.LoadFromMemory(data, static_cast<std::int64_t>(size));
    for (const auto& item : tags.Tags) (void)item->Value.size();
    return 0;
}
