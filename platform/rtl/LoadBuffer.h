// Buffers kept per thread for the blocks a load reads in one piece (an ASF
// header, an MP4 item list, an ID3v2 body, FLAC metadata). Values and
// pictures share such a buffer, so it lives as long as the tags that were
// loaded; when the last holder lets go the thread keeps it (two at most) for
// the next load instead of handing tens of KB back to the allocator, which
// sorts its free lists on every such request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Room for `count` bytes, not zero-filled. Taken from the smallest of the
// thread's kept buffers that is large enough.
std::shared_ptr<std::uint8_t[]> MakeLoadBuffer(std::size_t count);

// Room for `count` bytes that are to be read from `filePosition`, placed at
// the position's place within 64 bytes: some processors copy many times
// slower when the destination lies less than 64 bytes ahead of the source
// within a page, the kernel's copy of a read included. The pointer keeps the
// whole buffer alive.
std::shared_ptr<std::uint8_t[]> MakeLoadBufferFor(std::int64_t filePosition, std::size_t count);

// Largest buffer a thread keeps.
inline constexpr std::size_t kLoadBufferKeptMax = std::size_t{1} << 20;
