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

// A new, empty file with a unique name in the folder of `beside`, open for
// reading and writing. Throws EFOpenError when it cannot be created.
std::unique_ptr<TFileStream> CreateTempFileBeside(const std::filesystem::path& beside);

// Writes a complete new version of `fileName`: `write` fills a temporary file
// beside it, which is flushed and renamed over the original (keeping its
// permission bits). On any failure the temporary file is removed, the original
// is untouched and the exception propagates.
void WriteFileAtomically(const std::filesystem::path& fileName, const std::function<void(TStream&)>& write);

// Resizes the region [offset, offset + oldLength) of a stream to newLength
// bytes, moving everything behind it; the bytes of the new region are left for
// the caller to fill (they hold stale data). Reads and writes are checked.
void ResizeStreamRegion(TStream& stream, std::int64_t offset, std::int64_t oldLength, std::int64_t newLength);
