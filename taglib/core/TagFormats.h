// The one table of tag formats the container knows: each row says how the
// container reaches a format's codec object and what it does with it. Adding a
// format is one row in TagFormats.cpp plus its codec and mapping files.
#pragma once

#include "taglib/core/Tags.h"

#include <cstdint>
#include <filesystem>
#include <span>

// Whether the content of a file holds a format's tag, as far as a quick
// look tells: No (not of the format's kind), Maybe (content of no known
// kind), Yes (of the format's kind: a codec that finds no such stream there
// found a damaged one).
enum class THoldsTag { No, Maybe, Yes };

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
    // False: a caller's stream is not written (the codec writes whole files
    // only, the edit of a file's save among them).
    bool SavesToStream;
    // Removes this format's tag from a stream that holds the whole file
    // named (the edit of a removal); the codec's own result number.
    int (*RemoveFromStream)(TStream& content, const std::filesystem::path& fileName);
    // Asked before a removal of every format, with the content as it stands;
    // null: always worth trying, as content of an unknown kind is.
    THoldsTag (*HoldsTag)(const std::filesystem::path& fileName, TStream& content);
    // A format whose removal is tried again after this one removed a tag
    // (ttNone: none).
    TTagType RemoveAgainAfter;
    // The codec's result number in the library's one set.
    int (*MapResult)(int codecResult);

    // Asked when a file to be written is read-only; null: it is refused.
    const TReadOnlyHookProc* ReadOnlyHook = nullptr;
    // Keeps the file's modification time (the codec object's own setting).
    bool (*KeepsFileDate)(const TTags& tags) = nullptr;
};

// Every format, in the order several are written or removed.
std::span<const TTagFormat> TagFormats();
// The row of a format; null for a type that has none (ttAutomatic, ...).
const TTagFormat* FindTagFormat(TTagType tagType);
