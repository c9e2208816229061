// File and folder functions of the platform, on POSIX.
#pragma once

#include "platform/rtl/Stream.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

// A remembered file name whose copies share one path. A load hands its
// file's name to several codecs, and copying a path rebuilds its component
// list every time.
class TFileName {
public:
    TFileName() = default;
    TFileName(const std::filesystem::path& path) { Assign(path); }
    TFileName& operator=(const std::filesystem::path& path) {
        Assign(path);
        return *this;
    }
    const std::filesystem::path& Path() const { return FPath ? *FPath : Empty(); }
    operator const std::filesystem::path&() const { return Path(); }
    bool empty() const { return !FPath; }
    void clear() { FPath.reset(); }
    std::string string() const { return Path().string(); }
    std::u16string u16string() const { return Path().u16string(); }
    friend bool operator==(const TFileName& a, const TFileName& b) { return a.Path() == b.Path(); }
    friend bool operator==(const TFileName& a, const std::filesystem::path& b) { return a.Path() == b; }
    friend std::ostream& operator<<(std::ostream& out, const TFileName& name) { return out << name.Path(); }

private:
    static const std::filesystem::path& Empty() {
        static const std::filesystem::path empty;
        return empty;
    }
    void Assign(const std::filesystem::path& path) {
        FPath = path.empty() ? nullptr : std::make_shared<const std::filesystem::path>(path);
    }
    std::shared_ptr<const std::filesystem::path> FPath;
};

// Empties a remembered file name. Clearing an empty path still rebuilds its
// component list, and every load clears every codec's name.
inline void ClearFileName(std::filesystem::path& fileName) {
    if (!fileName.empty()) fileName.clear();
}
inline void ClearFileName(TFileName& fileName) { fileName.clear(); }

// A caller's UTF-16 text as a file name. On Windows, where UTF-16 is the
// system's own form, it is taken as it stands, so that every name the system
// allows arrives at its calls unchanged; elsewhere it becomes UTF-8.
std::filesystem::path FileNameFromText(std::u16string_view text);
// A file name as UTF-16 text, for extensions and descriptions: on Windows as
// it stands; elsewhere its bytes read as UTF-8 (ill-formed ones become
// U+FFFD). Never fails.
std::u16string FileNameText(const std::filesystem::path& fileName);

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

// What tells one file from another: its device and its number there.
struct TFileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Number = 0;
    friend bool operator==(const TFileIdentity&, const TFileIdentity&) = default;
};
// Of an open file; nullopt when it cannot be asked.
std::optional<TFileIdentity> IdentityOf(const TFileStream& file);
// Of the file a name leads to (links followed); nullopt when there is none.
std::optional<TFileIdentity> IdentityOf(const std::filesystem::path& fileName);

// Another writer holds the file's lock and did not let go in time.
class EFileLocked : public EFOpenError {
public:
    using EFOpenError::EFOpenError;
};
// The file is no longer the one a change was planned on: another file took
// its name, or its size or the bytes to be written over changed.
class EFileChanged : public EWriteError {
public:
    using EWriteError::EWriteError;
};
// The new bytes are in the file, but flushing or closing it failed: they are
// not known to be on the disk.
class EFileNotFlushed : public EWriteError {
public:
    using EWriteError::EWriteError;
};

// How long OpenFileLocked waits for a writer in another process (or thread)
// to finish with the file.
extern std::chrono::milliseconds FileLockWait;
// An existing file opened for reading (links followed) and held under an
// exclusive advisory lock until the stream closes, so that the saves and
// removals of one file, in any process, run one after another. The lock
// is taken on the file the name leads to once it is granted: a writer
// before may have renamed a new version over it. Throws EFileLocked when
// another writer keeps the lock longer than FileLockWait, EFOpenError when
// the file cannot be opened.
std::unique_ptr<TFileStream> OpenFileLocked(const std::filesystem::path& fileName);

// A new, empty file with a unique name in the folder of `beside`, open for
// reading and writing: ".<name>.tagsave-XXXXXX", locked while it is open so
// that RemoveStaleTempFiles leaves it alone. A name too long for that (and
// for "-resume" behind it) within the file system's 255 bytes (UTF-16 units
// on Windows) gives ".<its first whole characters>~<hash of the whole
// name>.tagsave=XXXXXX". The name is the original's in the system's own form
// (UTF-16 on Windows), never converted. Throws EFOpenError when it cannot be
// created.
std::unique_ptr<TFileStream> CreateTempFileBeside(const std::filesystem::path& beside);
// True when the name (of a file in the same folder) is one CreateTempFileBeside
// gives for `beside`.
bool IsTempFileNameOf(const std::filesystem::path& beside, const std::filesystem::path& name);
// Removes the temporary files that earlier writes of `fileName` left behind
// (a killed process); a copy over a multiply-linked file that was cut short is
// finished first. Files still in use by a running write are left alone.
void RemoveStaleTempFiles(const std::filesystem::path& fileName);

// Writes a complete new version of `fileName`: `write` fills a temporary file
// beside the file (links followed), which is flushed and renamed over it once,
// carrying over owner, group, mode and extended attributes. A file with
// several names, or whose owner or attributes the process cannot give a new
// file, gets the complete new content copied over its own bytes instead.
// A file the process may not write throws EFileNotWritable. With `planned`
// given, a file that is no longer that one throws EFileChanged. On any
// failure the temporary file is removed, the original is untouched and the
// exception propagates; a copy over a linked file whose flush fails throws
// EFileNotFlushed.
void WriteFileAtomically(const std::filesystem::path& fileName, const std::function<void(TStream&)>& write,
                         const std::optional<TFileIdentity>& planned = std::nullopt);

class TEditStream;
// Applies the change recorded over `fileName`'s bytes: nothing when there is
// none, one cut of the end, the changed bytes written in place when nothing
// moved, otherwise one new file through WriteFileAtomically. The edit's base
// must be a stream over the same file. Bytes are written in place only into
// the file the edit was made on (its base, when that is a file stream), at
// the same size and with the bytes the edit replaced still there; otherwise
// EFileChanged. Throws on failure (EFileNotWritable when the file may not be
// written, EFileNotFlushed when the bytes are written but their flush
// failed).
void ApplyFileEdit(const std::filesystem::path& fileName, TEditStream& edit);

// Resizes the region [offset, offset + oldLength) of a stream to newLength
// bytes, moving everything behind it; the bytes of the new region are left for
// the caller to fill (they hold stale data). Reads and writes are checked. On a
// TEditStream nothing is copied: the edit records the move.
void ResizeStreamRegion(TStream& stream, std::int64_t offset, std::int64_t oldLength, std::int64_t newLength);
