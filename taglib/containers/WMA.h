// ASF attributes of WMA files.
#pragma once

#include "platform/rtl/Stream.h"

#include <cstdint>
#include <filesystem>

// Result codes of the WMA codec.
enum TWMAResult : std::int32_t {
    wmaSuccess = 0,
    wmaFileMissing = 1,           // the file does not exist, or the runtime has no editor entry point
    wmaRuntimeMissing = 2,        // the runtime library cannot be loaded
    wmaEditorFailed = 3,          // the editor cannot be created
    wmaNoHeaderInfo = 4,          // the editor offers no header interface
    wmaAttributeCountFailed = 5,  // the attribute count cannot be read
    wmaReadOnly = 6,              // read-only file and the hook refused
    wmaUnexpectedError = 0xFFFF,
};

// Not read yet: every load reports no tag and leaves the object empty.
class TWMATag {
public:
    TWMATag() = default;
    void Clear() { Loaded = false; }
    bool Assign(const TWMATag& source) {
        Clear();
        Loaded = source.Loaded;
        return true;
    }
    int LoadFromFile(const std::filesystem::path& fileName);
    // Writes the attributes into the file. Not written yet: the runtime is
    // missing (codec number 1).
    int SaveToFile(const std::filesystem::path& fileName);
    std::int64_t CalculateTagSize() const { return 0; }
    bool Loaded = false;
};
