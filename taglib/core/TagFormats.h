// The one table of tag formats the container knows: each row says how the
// container reaches a format's codec object and what it does with it. Adding a
// format is one row in TagFormats.cpp plus its codec and mapping files.
#pragma once

#include "taglib/core/Tags.h"

#include <cstdint>
#include <filesystem>
#include <span>

struct TTagFormat {
    TTagType Type;
    // The codec object inside a container.
    bool (*Loaded)(const TTags& tags);
    void (*Clear)(TTags& tags);
    // Copies the source's codec object (only called when it loaded).
    void (*Assign)(TTags& target, TTags& source);
    std::int64_t (*Size)(const TTags& tags);
    // Merges the codec object into the items (LoadXTags).
    void (TTags::*Merge)();
    // False: skipped when only pictures are parsed (the format holds none).
    bool MergeWhenOnlyCoverArts;
    // Removes the fields of one item from the codec object.
    void (TTags::*DeleteFields)(const TTag& item);
    // Prepares the codec object from the items and writes it to the file
    // (stream null) or the stream; the codec's own result number.
    int (*Save)(TTags& tags, const std::filesystem::path& fileName, bool buffered, TStream* stream);
    // False: the codec edits files only.
    bool SavesToStream;
    // Removes this format's tag from a file; the codec's own result number.
    int (*Remove)(const std::filesystem::path& fileName);
    // Asked before a removal of every format, with the content as it stands;
    // null: always worth trying.
    bool (*MayHoldTag)(const std::filesystem::path& fileName, TStream& content);
    // A format whose removal is tried again after this one removed a tag
    // (ttNone: none).
    TTagType RemoveAgainAfter;
    // The codec's result number in the library's one set.
    int (*MapResult)(int codecResult);

    // For saves and removals that change a file in one step. Null hook: a
    // read-only file is refused.
    const TReadOnlyHookProc* ReadOnlyHook = nullptr;
    // The codec's number for a file it may not write.
    int ReadOnlyResult = 0xFFFF;
    // Keeps the file's modification time (the codec object's own setting).
    bool (*KeepsFileDate)(const TTags& tags) = nullptr;
    // Removes this format's tag from a stream; null: only from a file, after
    // the formats that can be removed together.
    int (*RemoveFromStream)(TStream& stream) = nullptr;
};

// Every format, in the order several are written or removed.
std::span<const TTagFormat> TagFormats();
// The row of a format; null for a type that has none (ttAutomatic, ...).
const TTagFormat* FindTagFormat(TTagType tagType);
