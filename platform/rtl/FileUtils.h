// File and folder functions of the platform, on POSIX.
#pragma once

#include "platform/rtl/Stream.h"

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

// True for an existing regular file (links followed); false for folders,
// pipes, devices and sockets.
// Empties a remembered file name. Clearing an empty path still rebuilds its
// component list, and every load clears every codec's name.
inline void ClearFileName(std::filesystem::path& fileName) {
    if (!fileName.empty()) fileName.clear();
}
bool FileExists(const std::filesystem::path& fileName);
// True when anything at all is there (links followed).
bool PathExists(const std::filesystem::path& path);
bool DirectoryExists(const std::filesystem::path& dirName);
bool DeleteFile(const std::filesystem::path& fileName);
// Renames; refuses (false) when the target exists.
bool RenameFile(const std::filesystem::path& from, const std::filesystem::path& to);
// Atomically puts `from` in place of `to` (rename over it).
bool ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to);
// Copies a file; refuses when the target exists unless overwrite is set.
bool CopyFile(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite);

// Read-only means the owner write bit is clear (we may run as root, so never
// decide this from a failed open).
bool FileIsReadOnly(const std::filesystem::path& fileName);
bool SetFileReadOnly(const std::filesystem::path& fileName, bool readOnly);

// Modification time with full (nanosecond) precision; nullopt when unreadable.
std::optional<timespec> GetFileModificationTime(const std::filesystem::path& fileName);
bool SetFileModificationTime(const std::filesystem::path& fileName, const timespec& time);

// The process may not write the file (permission or a read-only mount).
class EFileNotWritable : public EFOpenError {
public:
    using EFOpenError::EFOpenError;
};
// True for the errno values of a refused write permission.
bool IsNotWritableError(int err);
// An existing file opened for reading and writing (links followed); every write path
// opens the file this way first, so in-place writes and rewrites refuse
// alike. Throws EFileNotWritable, or EFOpenError for other failures.
std::unique_ptr<TFileStream> OpenFileForWriting(const std::filesystem::path& fileName);

// A new, empty file with a unique name in the folder of `beside`, open for
// reading and writing: ".<name>.tagsave-XXXXXX", locked while it is open so
// that RemoveStaleTempFiles leaves it alone. Throws EFOpenError when it cannot
// be created.
std::unique_ptr<TFileStream> CreateTempFileBeside(const std::filesystem::path& beside);
// True when the name is one CreateTempFileBeside gives for `beside`.
bool IsTempFileNameOf(const std::filesystem::path& beside, const std::string& name);
// Removes the temporary files that earlier writes of `fileName` left behind
// (a killed process); a copy over a multiply-linked file that was cut short is
// finished first. Files still in use by a running write are left alone.
void RemoveStaleTempFiles(const std::filesystem::path& fileName);

// Writes a complete new version of `fileName`: `write` fills a temporary file
// beside the file (links followed), which is flushed and renamed over it once,
// carrying over owner, group, mode and extended attributes. A file with
// several names, or whose owner or attributes the process cannot give a new
// file, gets the complete new content copied over its own bytes instead.
// A file the process may not write throws EFileNotWritable. On any failure
// the temporary file is removed, the original is untouched and the exception
// propagates.
void WriteFileAtomically(const std::filesystem::path& fileName, const std::function<void(TStream&)>& write);

class TEditStream;
// Applies the change recorded over `fileName`'s bytes: nothing when there is
// none, one cut of the end, the changed bytes written in place when nothing
// moved, otherwise one new file through WriteFileAtomically. The edit's base
// must be a stream over the same file. Throws on failure (EFileNotWritable
// when the file may not be written).
void ApplyFileEdit(const std::filesystem::path& fileName, TEditStream& edit);

// Resizes the region [offset, offset + oldLength) of a stream to newLength
// bytes, moving everything behind it; the bytes of the new region are left for
// the caller to fill (they hold stale data). Reads and writes are checked. On a
// TEditStream nothing is copied: the edit records the move.
void ResizeStreamRegion(TStream& stream, std::int64_t offset, std::int64_t oldLength, std::int64_t newLength);
