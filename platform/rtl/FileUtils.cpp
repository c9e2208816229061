#include "platform/rtl/FileUtils.h"

#include "platform/rtl/EditStream.h"
#include "platform/rtl/Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <thread>
#include <vector>

namespace {

using TNativeName = std::filesystem::path::string_type;
using TNativeChar = std::filesystem::path::value_type;
// UTF-16 names (Windows) are the caller's texts as they stand.
constexpr bool kUtf16Names = sizeof(TNativeChar) == sizeof(char16_t);

// ASCII text in the system's form of a name.
TNativeName NativeName(std::string_view ascii) { return TNativeName(ascii.begin(), ascii.end()); }

template <class TName>
std::u16string TextOfName(const TName& name) {
    if constexpr (sizeof(typename TName::value_type) == sizeof(char16_t))
        return std::u16string(reinterpret_cast<const char16_t*>(name.data()), name.size());
    else
        return Utf8ToUtf16(std::string_view(name));
}

}  // namespace

std::filesystem::path FileNameFromText(std::u16string_view text) {
    if constexpr (kUtf16Names)
        return std::filesystem::path(
            std::basic_string_view<TNativeChar>(reinterpret_cast<const TNativeChar*>(text.data()), text.size()));
    else
        return std::filesystem::path(std::u16string(text));
}

std::u16string FileNameText(const std::filesystem::path& fileName) { return TextOfName(fileName.native()); }

bool FileExists(const std::filesystem::path& fileName) {
    struct stat st {};
    return !fileName.empty() && ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PathExists(const std::filesystem::path& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool DirectoryExists(const std::filesystem::path& dirName) {
    struct stat st {};
    return !dirName.empty() && ::stat(dirName.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::filesystem::path& fileName) { return ::unlink(fileName.c_str()) == 0; }

bool RenameFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: link refuses an existing target.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

bool ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool CopyFile(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite) {
    std::error_code ec;
    const auto opt = overwrite ? std::filesystem::copy_options::overwrite_existing
                               : std::filesystem::copy_options::none;
    return std::filesystem::copy_file(from, to, opt, ec) && !ec;
}

bool FileIsReadOnly(const std::filesystem::path& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return false;
    return (st.st_mode & S_IWUSR) == 0;
}

bool SetFileReadOnly(const std::filesystem::path& fileName, bool readOnly) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    mode = readOnly ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    return ::chmod(fileName.c_str(), mode) == 0;
}

std::optional<timespec> GetFileModificationTime(const std::filesystem::path& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtim;
}

bool SetFileModificationTime(const std::filesystem::path& fileName, const timespec& time) {
    const timespec times[2] = {{0, UTIME_OMIT}, time};
    return ::utimensat(AT_FDCWD, fileName.c_str(), times, 0) == 0;
}

bool IsNotWritableError(int err) { return err == EACCES || err == EPERM || err == EROFS; }

namespace {

constexpr std::string_view kTempMarker = ".tagsave-";
// Added to a complete new version while it is copied over the original.
constexpr std::string_view kResumeSuffix = "-resume";
constexpr std::size_t kUniqueChars = 6;

std::filesystem::path FolderOf(const std::filesystem::path& fileName) {
    return fileName.has_parent_path() ? fileName.parent_path() : std::filesystem::path(".");
}

// The file a name leads to: a symbolic link is followed, so that its target
// is what gets replaced.
std::filesystem::path FollowLinks(const std::filesystem::path& fileName) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(fileName, ec)) return fileName;
    auto target = std::filesystem::canonical(fileName, ec);
    return ec ? fileName : target;
}

std::string ErrnoMessage(const std::string& what, const std::filesystem::path& fileName, int err) {
    return what + " \"" + Utf16ToUtf8(FileNameText(fileName)) + "\": " + std::strerror(err);
}

// The longest name of one folder entry that the file systems take, in the
// system's units (bytes; UTF-16 units on Windows).
constexpr std::size_t kNameMax = 255;
// What a temporary name adds to the original's: the leading dot, the marker,
// the unique part and the resume suffix.
constexpr std::size_t kTempNameAdds = 1 + kTempMarker.size() + kUniqueChars + kResumeSuffix.size();
// A long name stands for itself in a temporary name by its first units and
// "~" with the eight hex digits of a hash of the whole name.
constexpr std::size_t kHashChars = 9;

// A unit that continues a character begun before it: a UTF-8 continuation
// byte, or the second half of a UTF-16 surrogate pair.
template <class TChar>
bool ContinuesCharacter(TChar c) {
    if constexpr (sizeof(TChar) == 1)
        return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
    else
        return c >= 0xDC00 && c <= 0xDFFF;
}

// The start of the original's temporary names, up to the unique part, made
// from the file's own name in the system's form, never through a conversion:
// ".<name>.tagsave-", or, when the temporary names would outgrow kNameMax,
// the name's first whole characters and a hash of all of it, with "=" in
// place of the marker's "-" (so that no other file's names look alike).
// Every save of that file makes and finds the same.
TNativeName TempNamePrefix(const std::filesystem::path& beside) {
    const std::filesystem::path file = beside.filename();
    const TNativeName& name = file.native();
    if (name.size() + kTempNameAdds <= kNameMax) return NativeName(".") + name + NativeName(kTempMarker);
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (const TNativeChar c : name) {
        hash ^= static_cast<std::make_unsigned_t<TNativeChar>>(c);
        hash *= 16777619u;
    }
    char tail[kHashChars + 1];
    std::snprintf(tail, sizeof tail, "~%08x", static_cast<unsigned>(hash));
    std::size_t keep = kNameMax - kTempNameAdds - kHashChars;
    // Not inside a character of several units.
    while (keep > 0 && ContinuesCharacter(name[keep])) --keep;
    std::string marker(kTempMarker);
    marker.back() = '=';
    return NativeName(".") + name.substr(0, keep) + NativeName(tail) + NativeName(marker);
}

// The names of a folder's entries; none when it cannot be read.
std::vector<std::filesystem::path> NamesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(TNativeName(entry->d_name));
    ::closedir(dir);
    return names;
}

// The existing file opened for reading and writing, which is also the permission check of
// every write path.
std::unique_ptr<TFileStream> OpenForWriting(const std::filesystem::path& fileName) {
    const int fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        const std::string message = ErrnoMessage("Cannot open for writing", fileName, err);
        if (IsNotWritableError(err)) throw EFileNotWritable(message, err);
        throw EFOpenError(message, err);
    }
    return std::make_unique<TFileStream>(fd, fileName);
}

// Copies the complete new content over the file's own bytes, so that every
// name of the file sees it; the caller flushes.
void CopyOver(TFileStream& original, TFileStream& content) {
    const std::int64_t size = content.Size();
    original.SetPosition(0);
    content.SetPosition(0);
    if (size > 0) original.CopyFrom(content, size);
    original.SetSize(size);
}

// Flushes and closes a file whose new bytes are written.
void FinishWritten(TFileStream& file) {
    try {
        file.Flush();
        file.Close();
    } catch (const EWriteError& e) {
        throw EFileNotFlushed(e.what());
    }
}

std::optional<TFileIdentity> IdentityOfStat(const struct stat& st) {
    return TFileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The file at `fileName` must still be the one planned on.
void CheckIdentity(const std::filesystem::path& fileName, const std::optional<TFileIdentity>& now,
                   const std::optional<TFileIdentity>& planned) {
    if (planned && now != planned)
        throw EFileChanged("\"" + fileName.string() + "\" was replaced by another file while it was being saved");
}

// Extended attributes (and with them ACLs) of one file onto another; false
// when one cannot be carried over.
bool CopyExtendedAttributes(int from, int to) {
    const ssize_t listSize = ::flistxattr(from, nullptr, 0);
    if (listSize < 0) return errno == ENOTSUP;
    if (listSize == 0) return true;
    std::vector<char> names(static_cast<std::size_t>(listSize));
    const ssize_t got = ::flistxattr(from, names.data(), names.size());
    if (got < 0) return false;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        const ssize_t valueSize = ::fgetxattr(from, name, nullptr, 0);
        if (valueSize < 0) return false;
        std::vector<char> value(static_cast<std::size_t>(valueSize));
        const ssize_t read = ::fgetxattr(from, name, value.data(), value.size());
        if (read < 0 || ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(read), 0) != 0) return false;
    }
    return true;
}

// Gives the new file the old one's owner, group, attributes and mode; false
// when the process may not, and the content has to be copied over instead.
bool CarryIdentity(int original, TFileStream& temp, const struct stat& st) {
    // Owner first: changing it clears set-id bits that the mode then restores.
    if (::fchown(temp.Handle(), st.st_uid, st.st_gid) != 0) {
        const int err = errno;
        if (err == EPERM) return false;
        throw EWriteError(ErrnoMessage("Cannot set the owner of", temp.FileName(), err));
    }
    if (!CopyExtendedAttributes(original, temp.Handle())) return false;
    if (::fchmod(temp.Handle(), st.st_mode & 07777) != 0)
        throw EWriteError(ErrnoMessage("Cannot set the mode of", temp.FileName(), errno));
    return true;
}

}  // namespace

std::unique_ptr<TFileStream> OpenFileForWriting(const std::filesystem::path& fileName) {
    return OpenForWriting(FollowLinks(fileName));
}

std::optional<TFileIdentity> IdentityOf(const TFileStream& file) {
    struct stat st {};
    if (::fstat(file.Handle(), &st) != 0) return std::nullopt;
    return IdentityOfStat(st);
}

std::optional<TFileIdentity> IdentityOf(const std::filesystem::path& fileName) {
    struct stat st {};
    if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0) return std::nullopt;
    return IdentityOfStat(st);
}

std::chrono::milliseconds FileLockWait{30000};

std::unique_ptr<TFileStream> OpenFileLocked(const std::filesystem::path& fileName) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + FileLockWait;
    for (;;) {
        auto file = std::make_unique<TFileStream>(fileName, TFileMode::fmOpenRead);
        auto pause = milliseconds(1);
        while (::flock(file->Handle(), LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            if (err == EINTR) continue;
            // A file system without advisory locks: the checks before an
            // in-place write are all there is.
            if (err != EWOULDBLOCK) return file;
            if (steady_clock::now() >= deadline)
                throw EFileLocked(ErrnoMessage("Another writer keeps", fileName, err), err);
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, milliseconds(20));
        }
        // The writer before may have renamed a new version over the name:
        // then that one is the file to lock.
        const std::optional<TFileIdentity> named = IdentityOf(fileName);
        if (!named) throw EFOpenError(ErrnoMessage("Cannot open file", fileName, ENOENT), ENOENT);
        if (named == IdentityOf(*file)) return file;
        if (steady_clock::now() >= deadline)
            throw EFileLocked(ErrnoMessage("Other writers keep replacing", fileName, EWOULDBLOCK), EWOULDBLOCK);
    }
}

std::unique_ptr<TFileStream> CreateTempFileBeside(const std::filesystem::path& beside) {
    TNativeName name = (FolderOf(beside) / (TempNamePrefix(beside) + NativeName("XXXXXX"))).native();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw EFOpenError(ErrnoMessage("Cannot create a temporary file beside", beside, err), err);
    }
    // Held until the descriptor closes (also when the process dies), so that
    // a save running meanwhile does not take it for a stale one.
    ::flock(fd, LOCK_EX | LOCK_NB);
    return std::make_unique<TFileStream>(fd, std::filesystem::path(std::move(name)));
}

bool IsTempFileNameOf(const std::filesystem::path& beside, const std::filesystem::path& name) {
    const TNativeName prefix = TempNamePrefix(beside);
    const TNativeName& text = name.native();
    if (text.size() < prefix.size() + kUniqueChars || text.compare(0, prefix.size(), prefix) != 0) return false;
    const std::basic_string_view<TNativeChar> rest =
        std::basic_string_view<TNativeChar>(text).substr(prefix.size() + kUniqueChars);
    return rest.empty() || rest == NativeName(kResumeSuffix);
}

void RemoveStaleTempFiles(const std::filesystem::path& fileName) {
    const std::filesystem::path target = FollowLinks(fileName);
    const std::filesystem::path folder = FolderOf(target);
    std::vector<std::filesystem::path> stale;
    for (const auto& name : NamesIn(folder))
        if (IsTempFileNameOf(target, name)) stale.push_back(folder / name);
    for (const auto& path : stale) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        TFileStream temp(fd, path);
        // Locked: a save running now still uses it.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;
        if (path.native().ends_with(NativeName(kResumeSuffix)) && FileExists(target)) {
            // A copy over the file was cut short: the file may be half
            // written, this complete new version finishes it.
            auto original = OpenForWriting(target);
            CopyOver(*original, temp);
            original->Flush();
            original->Close();
        }
        ::unlink(path.c_str());
    }
}

void WriteFileAtomically(const std::filesystem::path& fileName, const std::function<void(TStream&)>& write,
                         const std::optional<TFileIdentity>& planned) {
    const std::filesystem::path target = FollowLinks(fileName);
    RemoveStaleTempFiles(target);
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    std::unique_ptr<TFileStream> original;
    if (exists) {
        original = OpenForWriting(target);
        CheckIdentity(target, IdentityOf(*original), planned);
    }

    auto temp = CreateTempFileBeside(target);
    const auto tempName = temp->FileName();
    const std::filesystem::path resumeName = tempName.native() + NativeName(kResumeSuffix);
    bool copyOver = false;
    try {
        write(*temp);
        if (exists) {
            // Every name of a linked file must see the new content.
            copyOver = st.st_nlink > 1 || !CarryIdentity(original->Handle(), *temp, st);
        } else {
            // A new file gets what a plain create would give it.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            if (::fchmod(temp->Handle(), 0666 & ~mask) != 0)
                throw EWriteError(ErrnoMessage("Cannot set the mode of", tempName, errno));
        }
        temp->Flush();
        if (!copyOver) {
            temp->Close();
            CheckIdentity(target, IdentityOf(target), planned);
            // The rename is the one step that swaps old for new; nothing
            // after it can fail the save.
            if (!ReplaceFile(tempName, target))
                throw EWriteError(ErrnoMessage("Cannot replace", target, errno));
            return;
        }
        // Marked before the copy starts, so that a cut-short copy is finished
        // by the next save.
        if (::rename(tempName.c_str(), resumeName.c_str()) != 0)
            throw EWriteError(ErrnoMessage("Cannot rename", tempName, errno));
    } catch (...) {
        temp.reset();
        ::unlink(tempName.c_str());
        throw;
    }
    CopyOver(*original, *temp);
    FinishWritten(*original);
    // Left behind, it would only be copied once more over the same bytes.
    ::unlink(resumeName.c_str());
}

void ApplyFileEdit(const std::filesystem::path& fileName, TEditStream& edit) {
    if (!edit.Modified()) return;
    std::optional<TFileIdentity> planned;
    if (const auto* base = dynamic_cast<const TFileStream*>(&edit.Base())) planned = IdentityOf(*base);
    // In place only where the bytes written over can be checked first.
    if ((!edit.IsTruncation() && !edit.FitsInPlace()) || !edit.OriginalsKept()) {
        WriteFileAtomically(fileName, [&](TStream& out) { edit.WriteTo(out); }, planned);
        return;
    }
    auto file = OpenFileForWriting(fileName);
    CheckIdentity(fileName, IdentityOf(*file), planned);
    // The bytes go where the change was planned only when that is what the
    // file still holds there.
    bool same = file->Size() == edit.BaseSize();
    std::vector<std::uint8_t> now;
    for (const TEditStream::TOriginal& original : edit.Originals()) {
        if (!same) break;
        now.resize(original.Bytes.size());
        file->SetPosition(original.Offset);
        same = file->ReadFully(now.data(), static_cast<std::int64_t>(now.size())) ==
                   static_cast<std::int64_t>(now.size()) &&
               now == original.Bytes;
    }
    if (!same) throw EFileChanged("\"" + fileName.string() + "\" changed while it was being saved");
    std::int64_t start = 0;
    for (const TEditStream::TPiece& piece : edit.Pieces()) {
        if (piece.BaseOffset < 0) {
            file->SetPosition(start);
            file->WriteBuffer(piece.Data->data() + piece.DataOffset, piece.Length);
        }
        start += piece.Length;
    }
    if (edit.Size() != edit.BaseSize()) file->SetSize(edit.Size());
    FinishWritten(*file);
}

void ResizeStreamRegion(TStream& stream, std::int64_t offset, std::int64_t oldLength, std::int64_t newLength) {
    if (offset < 0 || oldLength < 0 || newLength < 0) throw EStreamError("Invalid region");
    if (auto* edit = dynamic_cast<TEditStream*>(&stream)) {
        edit->ResizeRegion(offset, oldLength, newLength);
        return;
    }
    const std::int64_t size = stream.Size();
    const std::int64_t tailStart = offset + oldLength;
    if (tailStart > size) throw EReadError("Region lies past the end of the stream");
    const std::int64_t tailLength = size - tailStart;
    const std::int64_t delta = newLength - oldLength;
    if (delta == 0) return;
    constexpr std::int64_t kBlock = TStream::CopyBlockSize;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::int64_t>(kBlock, std::max<std::int64_t>(tailLength, 1))));
    if (delta > 0) {
        // Grow, then move the tail backwards block by block from its end.
        stream.SetSize(size + delta);
        std::int64_t left = tailLength;
        while (left > 0) {
            const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(buf.size()));
            const std::int64_t from = tailStart + left - n;
            stream.SetPosition(from);
            stream.ReadBuffer(buf.data(), n);
            stream.SetPosition(from + delta);
            stream.WriteBuffer(buf.data(), n);
            left -= n;
        }
    } else {
        // Move the tail forwards from its start, then shrink.
        std::int64_t done = 0;
        while (done < tailLength) {
            const std::int64_t n = std::min<std::int64_t>(tailLength - done, static_cast<std::int64_t>(buf.size()));
            stream.SetPosition(tailStart + done);
            stream.ReadBuffer(buf.data(), n);
            stream.SetPosition(tailStart + done + delta);
            stream.WriteBuffer(buf.data(), n);
            done += n;
        }
        stream.SetSize(size + delta);
    }
}
