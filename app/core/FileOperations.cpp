#include "app/core/FileOperations.h"

#include "app/core/AppPaths.h"
#include "app/core/Translation.h"
#include "platform/rtl/FileUtils.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Only regular files (or links to them) are copied or moved: reading a pipe
// or a device would wait or never end.
bool CheckRegularFile(const fs::path& path, QString& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = SystemErrorText(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = SystemErrorText(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        return false;
    }
    return true;
}

// Copies from into a new file beside to and links it in under to, which must
// not exist; the new file keeps the mode and modification time of from.
bool CopyToNewFile(const fs::path& from, const fs::path& to, QString& error) {
    fs::path tempName;
    try {
        auto temp = CreateTempFileBeside(to);
        tempName = temp->FileName();
        TFileStream source(from, TFileMode::fmOpenRead);
        temp->CopyFrom(source, 0);
        struct stat st {};
        if (::fstat(source.Handle(), &st) == 0) ::fchmod(temp->Handle(), st.st_mode & 07777);
        temp->Flush();
        temp->Close();
        if (const auto time = GetFileModificationTime(from)) SetFileModificationTime(tempName, *time);
        // The rename itself refuses an existing target: nothing can slip in
        // between a check and the write.
        if (!RenameFile(tempName, to)) {
            error = FileErrorText(errno);
            ::unlink(tempName.c_str());
            return false;
        }
        return true;
    } catch (const EFOpenError& e) {
        error = SystemErrorText(e.Errno);
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    if (!tempName.empty()) ::unlink(tempName.c_str());
    return false;
}

}  // namespace

QString SystemErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString FileErrorText(int error) {
    if (error == EEXIST) return TranslateText(QStringLiteral("A file of that name already exists."));
    return SystemErrorText(error);
}

bool MoveFileNoReplace(const QString& from, const QString& to, QString& error) {
    const fs::path source = ToPath(from);
    const fs::path target = ToPath(to);
    if (!CheckRegularFile(source, error)) return false;
    if (RenameFile(source, target)) return true;
    const int err = errno;
    if (err != EXDEV) {
        error = FileErrorText(err);
        return false;
    }
    // Another file system: copy, then remove the original; a copy whose
    // original cannot be removed is taken back, so the file is in one place.
    if (!CopyToNewFile(source, target, error)) return false;
    if (::unlink(source.c_str()) != 0) {
        error = SystemErrorText(errno);
        ::unlink(target.c_str());
        return false;
    }
    return true;
}

bool CopyFileInto(const QString& from, const QString& folder, QString& error) {
    const fs::path source = ToPath(from);
    if (!CheckRegularFile(source, error)) return false;
    const fs::path target = ToPath(folder) / source.filename();
    std::error_code ec;
    if (fs::exists(target, ec) && fs::equivalent(source, target, ec)) {
        error = TranslateText(QStringLiteral("A file cannot be copied onto itself."));
        return false;
    }
    if (ec && ec != std::errc::no_such_file_or_directory) {
        error = QString::fromStdString(ec.message());
        return false;
    }
    // A complete copy beside the target, linked in only where no file is.
    return CopyToNewFile(source, target, error);
}

bool IsSameFile(const QString& a, const QString& b) {
    std::error_code ec;
    return fs::equivalent(ToPath(a), ToPath(b), ec) && !ec;
}

bool DeleteFileForGood(const QString& path, QString& error) {
    const fs::path file = ToPath(path);
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;  // already gone
        error = SystemErrorText(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = SystemErrorText(EISDIR);
        return false;
    }
    if (::unlink(file.c_str()) != 0) {
        error = SystemErrorText(errno);
        return false;
    }
    return true;
}

bool CreateFolder(const QString& path, QString& error) {
    std::error_code ec;
    fs::create_directories(ToPath(path), ec);
    if (ec) {
        // A file of that name is in the way.
        std::error_code st;
        const bool file = fs::symlink_status(ToPath(path), st).type() != fs::file_type::not_found && !st;
        error = file ? FileErrorText(EEXIST) : QString::fromStdString(ec.message());
        return false;
    }
    return true;
}

bool RenameFolder(const QString& from, const QString& to, QString& error) {
    if (RenameFile(ToPath(from), ToPath(to))) return true;
    error = FileErrorText(errno);
    return false;
}
