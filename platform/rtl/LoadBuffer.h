// One buffer per thread for the block a load reads in one piece (an ASF
// header, an MP4 item list). Values and pictures share it, so it lives as
// long as the tags that were loaded; when the last holder lets go the thread
// keeps it for the next load instead of handing tens of KB back to the
// allocator, which sorts its free lists on every such request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Room for `count` bytes, not zero-filled. Taken from the thread's kept
// buffer when that is large enough.
std::shared_ptr<std::uint8_t[]> MakeLoadBuffer(std::size_t count);

// Largest buffer a thread keeps.
inline constexpr std::size_t kLoadBufferKeptMax = std::size_t{1} << 20;
