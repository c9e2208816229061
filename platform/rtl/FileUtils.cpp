#include "platform/rtl/FileUtils.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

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

std::unique_ptr<TFileStream> CreateTempFileBeside(const std::filesystem::path& beside) {
    const auto dir = beside.has_parent_path() ? beside.parent_path() : std::filesystem::path(".");
    std::string pattern = (dir / ("." + beside.filename().string() + ".XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw EFOpenError(std::string("Cannot create a temporary file beside \"") + beside.string() +
                              "\": " + std::strerror(err),
                          err);
    }
    return std::make_unique<TFileStream>(fd, std::filesystem::path(buf.data()));
}

void WriteFileAtomically(const std::filesystem::path& fileName, const std::function<void(TStream&)>& write) {
    auto temp = CreateTempFileBeside(fileName);
    const auto tempName = temp->FileName();
    try {
        write(*temp);
        // The new file keeps the original's permission bits; a file that did
        // not exist gets what a plain create would give it.
        struct stat st {};
        if (::stat(fileName.c_str(), &st) == 0) {
            ::fchmod(temp->Handle(), st.st_mode & 07777);
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(temp->Handle(), 0666 & ~mask);
        }
        temp->Flush();
        temp->Close();
        if (!ReplaceFile(tempName, fileName)) {
            const int err = errno;
            throw EWriteError("Cannot replace \"" + fileName.string() + "\": " + std::strerror(err));
        }
    } catch (...) {
        temp.reset();
        ::unlink(tempName.c_str());
        throw;
    }
}

void ResizeStreamRegion(TStream& stream, std::int64_t offset, std::int64_t oldLength, std::int64_t newLength) {
    if (offset < 0 || oldLength < 0 || newLength < 0) throw EStreamError("Invalid region");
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
