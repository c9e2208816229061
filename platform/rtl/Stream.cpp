#include "platform/rtl/Stream.h"

#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Text.h"
#include "platform/rtl/ThreadOwn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

namespace {

// A file's name in a message: any name the system allows, never a conversion
// error of its own.
std::string NameText(const std::filesystem::path& p) { return Utf16ToUtf8(FileNameText(p)); }

std::string ErrnoText(const std::string& what, const std::filesystem::path& p, int err) {
    return what + " \"" + NameText(p) + "\": " + std::strerror(err);
}

// Some processors run the string move that memcpy and the kernel's copy to
// user memory use for large blocks many times slower when the destination
// starts less than 64 bytes behind the source within a 4 KiB page: a 60 KB
// picture then takes 30 us instead of 2.
constexpr std::uintptr_t kPageSize = 4096;

bool SlowCopyDistance(std::uintptr_t dst, std::uintptr_t src) {
    const std::uintptr_t distance = (dst - src) % kPageSize;
    return distance != 0 && distance < 64;
}

// Blocks of this size are copied without the string move.
constexpr std::int64_t kCopyStep = 2048;

// memcpy for memory streams. Blocks below the size at which memcpy switches
// to the string move avoid that case. The library's memcpy is called through
// a pointer the compiler cannot see into, so that it does not put the move
// back inline.
void CopyBytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t count) {
    static void* (*volatile const libraryCopy)(void*, const void*, std::size_t) = std::memcpy;
    constexpr auto kStep = static_cast<std::size_t>(kCopyStep);
    if (count <= kStep ||
        !SlowCopyDistance(reinterpret_cast<std::uintptr_t>(dst), reinterpret_cast<std::uintptr_t>(src))) {
        std::memcpy(dst, src, count);
        return;
    }
    for (std::size_t done = 0; done < count; done += kStep)
        libraryCopy(dst + done, src + done, std::min(kStep, count - done));
}

}  // namespace

std::int64_t TStream::GetSize() {
    const std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

std::int64_t TStream::Remaining() {
    const std::int64_t left = Size() - Position();
    return left > 0 ? left : 0;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    if (count <= 0) return;
    if (Read(buffer, count) != count) throw EReadError("Stream read error");
}

std::int64_t TStream::ReadFully(void* buffer, std::int64_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t got = 0;
    while (got < count) {
        const std::int64_t n = Read(out + got, count - got);
        if (n <= 0) break;
        got += n;
    }
    return got;
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    if (count <= 0) return;
    if (Write(buffer, count) != count) throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    if (count < 0) throw EReadError("Stream read error");
    if (const std::uint8_t* memory = source.MemoryBytes()) {
        // The source's bytes are in memory already: one write, no block copy.
        const std::int64_t from = source.Position();
        if (from < 0 || count > source.Size() - from) throw EReadError("Stream read error");
        WriteBuffer(memory + from, count);
        source.SetPosition(from + count);
        return count;
    }
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(count, CopyBlockSize)));
    std::int64_t left = count;
    while (left > 0) {
        const std::int64_t n = std::min(left, CopyBlockSize);
        source.ReadBuffer(block.data(), n);
        WriteBuffer(block.data(), n);
        left -= n;
    }
    return count;
}

std::vector<std::uint8_t> TStream::ReadBytes(std::int64_t count) {
    if (count < 0 || count > Remaining()) throw EReadError("Stream read error");
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
    ReadBuffer(out.data(), count);
    return out;
}

std::uint8_t TStream::ReadU8() {
    std::uint8_t b;
    ReadBuffer(&b, 1);
    return b;
}

std::uint16_t TStream::ReadU16BE() {
    std::uint8_t b[2];
    ReadBuffer(b, 2);
    return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

std::uint16_t TStream::ReadU16LE() {
    std::uint8_t b[2];
    ReadBuffer(b, 2);
    return static_cast<std::uint16_t>(b[1] << 8 | b[0]);
}

std::uint32_t TStream::ReadU24BE() {
    std::uint8_t b[3];
    ReadBuffer(b, 3);
    return std::uint32_t(b[0]) << 16 | std::uint32_t(b[1]) << 8 | b[2];
}

std::uint32_t TStream::ReadU32BE() {
    std::uint8_t b[4];
    ReadBuffer(b, 4);
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

std::uint32_t TStream::ReadU32LE() {
    std::uint8_t b[4];
    ReadBuffer(b, 4);
    return std::uint32_t(b[3]) << 24 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[1]) << 8 | b[0];
}

std::uint64_t TStream::ReadU64BE() {
    const std::uint64_t hi = ReadU32BE();
    return hi << 32 | ReadU32BE();
}

std::uint64_t TStream::ReadU64LE() {
    const std::uint64_t lo = ReadU32LE();
    return std::uint64_t(ReadU32LE()) << 32 | lo;
}

void TStream::WriteU8(std::uint8_t v) { WriteBuffer(&v, 1); }

void TStream::WriteU16BE(std::uint16_t v) {
    const std::uint8_t b[2] = {std::uint8_t(v >> 8), std::uint8_t(v)};
    WriteBuffer(b, 2);
}

void TStream::WriteU16LE(std::uint16_t v) {
    const std::uint8_t b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
    WriteBuffer(b, 2);
}

void TStream::WriteU32BE(std::uint32_t v) {
    const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                               std::uint8_t(v)};
    WriteBuffer(b, 4);
}

void TStream::WriteU32LE(std::uint32_t v) {
    const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                               std::uint8_t(v >> 24)};
    WriteBuffer(b, 4);
}

void TStream::WriteU64BE(std::uint64_t v) {
    WriteU32BE(std::uint32_t(v >> 32));
    WriteU32BE(std::uint32_t(v));
}

void TStream::WriteU64LE(std::uint64_t v) {
    WriteU32LE(std::uint32_t(v));
    WriteU32LE(std::uint32_t(v >> 32));
}

// ---------------------------------------------------------------------------

std::int64_t TCustomMemoryStream::Read(void* buffer, std::int64_t count) {
    if (count <= 0 || FPosition >= FSize) return 0;
    const std::int64_t n = std::min(count, FSize - FPosition);
    CopyBytes(static_cast<std::uint8_t*>(buffer), FMemory + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int64_t TCustomMemoryStream::Write(const void*, std::int64_t) {
    throw EUnsupported(std::string(ClassName()) + " does not support Write().");
}

std::int64_t TCustomMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) base = FPosition;
    if (origin == TSeekOrigin::soEnd) base = FSize;
    // A memory stream may sit past its end (reads then give 0); never before 0.
    FPosition = std::max<std::int64_t>(0, base + offset);
    return FPosition;
}

void TCustomMemoryStream::SetSize(std::int64_t) {}

TMemoryStream::TMemoryStream(std::vector<std::uint8_t> bytes) : FData(std::move(bytes)) { Sync(); }

TMemoryStream::TMemoryStream(const TMemoryStream& other) : TCustomMemoryStream(other), FData(other.FData), FShared(other.FShared) {
    if (!FShared) Sync();
}

TMemoryStream::TMemoryStream(TMemoryStream&& other) noexcept
    : TCustomMemoryStream(other), FData(std::move(other.FData)), FShared(std::move(other.FShared)) {
    if (!FShared) Sync();
    other.FData.clear();
    other.Sync();
    other.FPosition = 0;
}

TMemoryStream& TMemoryStream::operator=(const TMemoryStream& other) {
    if (this != &other) *this = TMemoryStream(other);
    return *this;
}

TMemoryStream& TMemoryStream::operator=(TMemoryStream&& other) noexcept {
    if (this == &other) return *this;
    FData = std::move(other.FData);
    FShared = std::move(other.FShared);
    FPosition = other.FPosition;
    if (FShared) SetPointer(other.FMemory, other.FSize);
    else Sync();
    other.FData.clear();
    other.Sync();
    other.FPosition = 0;
    return *this;
}

void TMemoryStream::Own() const {
    if (!FShared) return;
    FData.assign(FMemory, FMemory + FSize);
    FShared.reset();
    FMemory = FData.data();
}

void TMemoryStream::ShareFrom(const TMemoryStream& source, std::int64_t offset) {
    ShareFrom(source, offset, std::numeric_limits<std::int64_t>::max());
}

void TMemoryStream::ShareFrom(const TMemoryStream& source, std::int64_t offset, std::int64_t count) {
    if (this == &source) {
        // Keeping only the part.
        TMemoryStream part;
        part.ShareFrom(*this, offset, count);
        *this = std::move(part);
        return;
    }
    const std::int64_t from = std::clamp<std::int64_t>(offset, 0, source.FSize);
    const std::int64_t n = std::clamp<std::int64_t>(count, 0, source.FSize - from);
    FPosition = 0;
    if (source.FShared && n > 0) {
        std::vector<std::uint8_t>().swap(FData);
        FShared = source.FShared;
        SetPointer(source.FMemory + from, n);
        return;
    }
    FShared.reset();
    FData.assign(source.FMemory + from, source.FMemory + from + n);
    Sync();
}

void TMemoryStream::ShareBytes(std::shared_ptr<const std::uint8_t[]> owner, std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t>().swap(FData);
    FPosition = 0;
    if (!owner || bytes.empty()) {
        FShared.reset();
        Sync();
        return;
    }
    FShared = std::move(owner);
    SetPointer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    if (FShared) {
        // Bytes of the shared buffer being written back stay valid: the
        // buffer lives on while FData takes a copy.
        const auto keep = FShared;
        Own();
        return Write(buffer, count);
    }
    const std::int64_t end = FPosition + count;
    const auto oldSize = static_cast<std::int64_t>(FData.size());
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    // Bytes of this very stream (a copy from a view on it) must survive the
    // growth of the buffer they are in.
    const std::less<const std::uint8_t*> before;
    const bool ownBytes = !before(in, FData.data()) && before(in, FData.data() + FData.size());
    if (!ownBytes && FPosition == oldSize) {
        // An append copies the bytes in once, without zero-filling them first.
        if (static_cast<std::size_t>(end) > FData.capacity())
            FData.reserve(std::max(static_cast<std::size_t>(end), 2 * FData.capacity()));
        const auto dst = reinterpret_cast<std::uintptr_t>(FData.data() + oldSize);
        // At a slow distance the bytes go in blocks small enough to avoid the
        // string move (see CopyBytes).
        const std::int64_t step = SlowCopyDistance(dst, reinterpret_cast<std::uintptr_t>(in)) ? kCopyStep : count;
        for (std::int64_t done = 0; done < count; done += step)
            FData.insert(FData.end(), in + done, in + done + std::min(step, count - done));
        FPosition = end;
        Sync();
        return count;
    }
    std::vector<std::uint8_t> old;
    if (ownBytes && static_cast<std::size_t>(end) > FData.capacity()) old = FData;
    if (!old.empty()) in = old.data() + (in - FData.data());
    // A write behind the end leaves zeros in the gap.
    if (end > oldSize) FData.resize(static_cast<std::size_t>(end));
    if (ownBytes)
        std::memmove(FData.data() + FPosition, in, static_cast<std::size_t>(count));
    else
        CopyBytes(FData.data() + FPosition, in, static_cast<std::size_t>(count));
    FPosition = end;
    Sync();
    return count;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
    if (newSize < 0) newSize = 0;
    if (newSize == FSize) {
        if (FPosition > newSize) FPosition = newSize;
        return;
    }
    Own();
    FData.resize(static_cast<std::size_t>(newSize));
    Sync();
    if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::ReadFrom(TStream& source, std::int64_t count) {
    if (count < 0) throw EReadError("Stream read error");
    FShared.reset();
    std::vector<std::uint8_t>().swap(FData);
    FPosition = 0;
    Sync();
    if (count == 0) return;
    // Read straight into a buffer that is not zero-filled first; it may be
    // shared later (a picture taken out of a frame's data).
    std::shared_ptr<std::uint8_t[]> buffer = std::make_shared_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(count));
    const std::int64_t got = source.ReadFully(buffer.get(), count);
    if (got < count) std::memset(buffer.get() + got, 0, static_cast<std::size_t>(count - got));
    SetPointer(buffer.get(), count);
    FShared = std::move(buffer);
    if (got < count) throw EReadError("Stream read error");
}

void TMemoryStream::Clear() {
    FShared.reset();
    FData.clear();
    FData.shrink_to_fit();
    Sync();
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::filesystem::path& fileName) {
    TFileStream f(fileName, TFileMode::fmOpenRead);
    LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const std::filesystem::path& fileName) {
    TFileStream f(fileName, TFileMode::fmCreate);
    f.WriteBuffer(FMemory, FSize);
    f.Close();
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    ReadFrom(source, source.Size());
}

// ---------------------------------------------------------------------------

TFileStream::TFileStream(const std::filesystem::path& fileName, TFileMode mode) : FName(fileName.c_str()) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case TFileMode::fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case TFileMode::fmOpenRead: flags |= O_RDONLY; break;
        case TFileMode::fmOpenReadWrite: flags |= O_RDWR; break;
    }
    // Not blocking: opening a named pipe would otherwise wait for a writer.
    FHandle = ::open(fileName.c_str(), flags | O_NONBLOCK, 0666);
    if (FHandle < 0) {
        const int err = errno;
        throw EFOpenError(ErrnoText(mode == TFileMode::fmCreate ? "Cannot create file" : "Cannot open file",
                                    fileName, err),
                          err);
    }
    struct stat st {};
    if (::fstat(FHandle, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            ::close(FHandle);
            FHandle = -1;
            throw EFOpenError(ErrnoText("Cannot open file", fileName, EISDIR), EISDIR);
        }
        FSizeAtOpen = st.st_size;
    }
    // Pipes, devices and sockets hold no tags and may never end or answer.
    // On a regular file the non-blocking flag changes nothing, so it stays
    // (two system calls fewer for every open).
    if (!S_ISREG(st.st_mode)) {
        ::close(FHandle);
        FHandle = -1;
        throw EFOpenError("Cannot open file \"" + NameText(fileName) + "\": not a regular file", ENXIO);
    }
}

TFileStream::TFileStream(int fd, std::filesystem::path fileName)
    : FHandle(fd), FFileName(std::move(fileName)), FFileNameMade(true) {}

const std::filesystem::path& TFileStream::FileName() const {
    if (!FFileNameMade) {
        FFileName = FName;
        FFileNameMade = true;
    }
    return FFileName;
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
    std::int64_t total = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    // The kernel copies from cached pages, which sit at the file position's
    // place within a page. A destination that lies just behind it takes the
    // slow copy; such a read goes through a buffer at the same place within a
    // page as the file position, kept for the thread, and is then copied in
    // fast steps.
    constexpr std::int64_t kBounceMinimum = 512;
    constexpr std::int64_t kBounceSize = 64 * 1024;
    struct TBounce {
        std::uint8_t* Bytes = static_cast<std::uint8_t*>(::operator new(kBounceSize + kPageSize, std::align_val_t(kPageSize)));
        ~TBounce() { ::operator delete(Bytes, std::align_val_t(kPageSize)); }
    };
    TBounce* bounce = nullptr;
    if (count >= kBounceMinimum &&
        SlowCopyDistance(reinterpret_cast<std::uintptr_t>(out), static_cast<std::uintptr_t>(FPosition)) &&
        (bounce = ThreadOwn<TBounce>()) != nullptr) {
        while (total < count) {
            std::uint8_t* at = bounce->Bytes + FPosition % static_cast<std::int64_t>(kPageSize);
            const ssize_t n = ::pread(FHandle, at, static_cast<std::size_t>(std::min(count - total, kBounceSize)), FPosition);
            if (n < 0) {
                if (errno == EINTR) continue;
                ReadFailed(errno);
            }
            if (n == 0) break;
            CopyBytes(out + total, at, static_cast<std::size_t>(n));
            total += n;
            FPosition += n;
        }
        return total;
    }
    while (total < count) {
        const ssize_t n = ::pread(FHandle, out + total, static_cast<std::size_t>(count - total), FPosition);
        if (n < 0) {
            if (errno == EINTR) continue;
            ReadFailed(errno);
        }
        if (n == 0) break;
        total += n;
        FPosition += n;
    }
    return total;
}

void TFileStream::ReadFailed(int err) {
    if (FReadErrno == 0) FReadErrno = err;
    throw EReadError(ErrnoText("Read error", FileName(), err));
}

std::int64_t TFileStream::ReadWithLookAhead(void* buffer, std::int64_t count, void* ahead, std::int64_t aheadCount,
                                            std::int64_t& aheadGot) {
    aheadGot = 0;
    if (count <= 0 || aheadCount <= 0 ||
        SlowCopyDistance(reinterpret_cast<std::uintptr_t>(buffer), static_cast<std::uintptr_t>(FPosition)))
        // This class's own read: an override that reads with look-ahead
        // would come back here for ever.
        return TFileStream::Read(buffer, count);
    iovec parts[2] = {{buffer, static_cast<std::size_t>(count)}, {ahead, static_cast<std::size_t>(aheadCount)}};
    ssize_t n;
    do {
        n = ::preadv(FHandle, parts, 2, FPosition);
    } while (n < 0 && errno == EINTR);
    if (n < 0) ReadFailed(errno);
    if (n > count) {
        aheadGot = n - count;
        FPosition += count;
        return count;
    }
    // Short: the rest of the request goes as a plain read.
    FPosition += n;
    if (n == 0) return 0;
    return n + TFileStream::Read(static_cast<std::uint8_t*>(buffer) + n, count - n);
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
    std::int64_t total = 0;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    while (total < count) {
        const ssize_t n = ::pwrite(FHandle, in + total, static_cast<std::size_t>(count - total), FPosition);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EWriteError(ErrnoText("Write error", FileName(), errno));
        }
        if (n == 0) break;
        total += n;
        FPosition += n;
    }
    return total;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) base = FPosition;
    if (origin == TSeekOrigin::soEnd) base = GetSize();
    const std::int64_t target = base + offset;
    if (target < 0) throw EStreamError("Seek before the start of \"" + NameText(FileName()) + "\"");
    FPosition = target;
    return FPosition;
}

std::int64_t TFileStream::GetSize() {
    struct stat st {};
    if (::fstat(FHandle, &st) != 0) throw EReadError(ErrnoText("Cannot stat", FileName(), errno));
    return st.st_size;
}

void TFileStream::SetSize(std::int64_t newSize) {
    if (::ftruncate(FHandle, newSize) != 0) throw EWriteError(ErrnoText("Cannot resize", FileName(), errno));
    if (FPosition > newSize) FPosition = newSize;
}

void TFileStream::Flush() {
    if (::fsync(FHandle) != 0) throw EWriteError(ErrnoText("Cannot flush", FileName(), errno));
}

void TFileStream::Close() {
    if (FHandle < 0) return;
    const int fd = FHandle;
    FHandle = -1;
    if (::close(fd) != 0) throw EWriteError(ErrnoText("Cannot close", FileName(), errno));
}
