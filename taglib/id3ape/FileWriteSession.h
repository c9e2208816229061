// What every codec does around writing a file: asking its read-only hook and
// keeping the modification time when asked.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>

// Called when a file to be written is read-only: (file name, 0, action).
// Action 0 refuses; 1 clears the read-only attribute; 2 clears it and sets it
// again afterwards; any other value goes on without touching it.
using TReadOnlyHookProc = std::function<void(const std::filesystem::path& fileName, int reason, int& action)>;

// The file-level part of a save or removal: the read-only question and the
// modification time. Restores what it changed when it goes out of scope.
class TFileWriteSession {
public:
    // Also clears what killed saves of the file left beside it, unless the
    // caller has just done so.
    TFileWriteSession(const std::filesystem::path& fileName, bool preserveFileDateTime,
                      bool removeStaleTempFiles = true);
    ~TFileWriteSession();
    TFileWriteSession(const TFileWriteSession&) = delete;
    TFileWriteSession& operator=(const TFileWriteSession&) = delete;

    // False when the file is read-only and the hook is unset or refuses, or
    // when an interrupted copy over it could not be finished.
    bool MayWrite(const TReadOnlyHookProc& hook);

private:
    std::filesystem::path FFileName;
    std::optional<timespec> FModified;
    bool FRestoreReadOnly = false;
    bool FUnfinishedCopy = false;
};
