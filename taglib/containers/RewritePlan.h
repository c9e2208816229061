// How the container codecs put a new tag into a file or stream: either a few
// byte ranges written in place (when the new tag fills exactly the old one's
// room) or a complete new file built once and renamed over the old one.
#pragma once

#include "platform/rtl/Stream.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

struct TRewritePlan {
    bool InPlace = false;
    // In place: bytes to write at these offsets.
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> Patches;
    // Otherwise: writes the whole new content from the old one.
    std::function<void(TStream& source, TStream& out)> WriteNew;
};

enum class TRewriteOutcome { Written, CannotOpen, WriteFailed };

// Patches the file, or builds the new file under a unique temporary name
// beside it and renames it over the old one. The file is never created; the
// first failure leaves the old bytes.
TRewriteOutcome ApplyRewritePlan(const std::filesystem::path& fileName, const TRewritePlan& plan);
// The same on a caller's stream; a new content is built in memory first and
// then replaces the stream's bytes. Throws on failure; the stream is left at 0.
void ApplyRewritePlan(TStream& stream, const TRewritePlan& plan);

// The first and last offsets where two byte ranges differ, as one patch at
// `offset`; nothing when they are equal. Sizes must match.
void AddChangedRange(TRewritePlan& plan, std::int64_t offset, const std::vector<std::uint8_t>& oldBytes,
                     const std::vector<std::uint8_t>& newBytes);
