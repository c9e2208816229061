// Byte streams: the abstract stream every codec reads and writes through, plus
// memory and file streams.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// Base of every stream error; codecs catch it at their entry points.
class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A read that could not deliver what the format says must be there.
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// Opening or creating a file failed; carries errno.
class EFOpenError : public EStreamError {
public:
    EFOpenError(const std::string& what, int err) : EStreamError(what), Errno(err) {}
    int Errno;
};

// An operation the stream class does not offer (the platform's general exception).
class EUnsupported : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class TStream {
public:
    virtual ~TStream() = default;

    // Transfer up to count bytes; return what was transferred (0 at the end).
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    virtual std::int64_t GetSize();
    virtual void SetSize(std::int64_t newSize) = 0;

    std::int64_t Size() { return GetSize(); }
    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    // Bytes between the position and the end (0 when the position is past it).
    std::int64_t Remaining();

    // Throw EReadError / EWriteError on a short transfer.
    void ReadBuffer(void* buffer, std::int64_t count);
    // Reads until count bytes came or a read gives none (some streams hand
    // out less than asked before their end); returns how many came.
    std::int64_t ReadFully(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);

    // Copy count bytes from source's position; count 0 copies all of source from
    // its start. Copies in 1 MiB blocks; throws on a short transfer. A stream
    // that can take the bytes without copying them (an edit of the source's
    // own bytes) overrides it.
    virtual std::int64_t CopyFrom(TStream& source, std::int64_t count);

    // Read exactly count bytes into a new vector (throws on a short read).
    std::vector<std::uint8_t> ReadBytes(std::int64_t count);

    std::uint8_t ReadU8();
    std::uint16_t ReadU16BE();
    std::uint16_t ReadU16LE();
    std::uint32_t ReadU24BE();
    std::uint32_t ReadU32BE();
    std::uint32_t ReadU32LE();
    std::uint64_t ReadU64BE();
    std::uint64_t ReadU64LE();

    void WriteU8(std::uint8_t v);
    void WriteU16BE(std::uint16_t v);
    void WriteU16LE(std::uint16_t v);
    void WriteU32BE(std::uint32_t v);
    void WriteU32LE(std::uint32_t v);
    void WriteU64BE(std::uint64_t v);
    void WriteU64LE(std::uint64_t v);
    void WriteBytes(const std::vector<std::uint8_t>& bytes) {
        WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }

    // Name of the concrete class, for messages that the platform built from it.
    virtual const char* ClassName() const { return "TStream"; }
    // All of the stream's bytes when they lie in memory (Size() of them),
    // else nullptr: readers may then look at them where they are.
    virtual const std::uint8_t* MemoryBytes() const { return nullptr; }

    static constexpr std::int64_t CopyBlockSize = 1 << 20;
};

// A stream over memory that someone else owns; reads and seeks only. Writing
// is for derived classes.
class TCustomMemoryStream : public TStream {
public:
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t GetSize() override { return FSize; }
    void SetSize(std::int64_t newSize) override;
    const std::uint8_t* Memory() const { return FMemory; }
    const std::uint8_t* MemoryBytes() const override { return FMemory; }
    // All of the bytes where they lie; valid until the stream changes.
    std::span<const std::uint8_t> View() const { return {FMemory, static_cast<std::size_t>(FSize)}; }
    const char* ClassName() const override { return "TCustomMemoryStream"; }

protected:
    void SetPointer(const std::uint8_t* memory, std::int64_t size) {
        FMemory = memory;
        FSize = size;
    }
    // Mutable: a memory stream may move its bytes into a buffer of its own
    // while a caller only looks at them (TMemoryStream::Bytes).
    mutable const std::uint8_t* FMemory = nullptr;
    std::int64_t FSize = 0;
    std::int64_t FPosition = 0;
};

// A growable stream that owns its bytes. Bytes a size change adds are zero.
// Its bytes may lie in a buffer shared with other memory streams (ReadFrom,
// ShareFrom, copies): such a buffer never changes, and the first change to a
// stream, or a call of Bytes(), gives that stream a vector of its own first.
class TMemoryStream : public TCustomMemoryStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> bytes);
    // A copy shares a shared buffer and copies a vector of its own.
    TMemoryStream(const TMemoryStream& other);
    TMemoryStream(TMemoryStream&& other) noexcept;
    TMemoryStream& operator=(const TMemoryStream& other);
    TMemoryStream& operator=(TMemoryStream&& other) noexcept;
    ~TMemoryStream() override = default;

    std::int64_t Write(const void* buffer, std::int64_t count) override;
    void SetSize(std::int64_t newSize) override;
    void Clear();
    // Memory() (of the base) and View() give the bytes to read; they are
    // changed through Write and SetSize only, as they may be shared.
    // The stream's own buffer: a copy taken from it (`auto b = s.Bytes()`)
    // outlives the stream and its growth. Bytes in a shared buffer are
    // copied into it first (so that Bytes() is no cheaper than a copy then;
    // View() is).
    const std::vector<std::uint8_t>& Bytes() const {
        Own();
        return FData;
    }
    void LoadFromFile(const std::filesystem::path& fileName);
    void SaveToFile(const std::filesystem::path& fileName);
    void LoadFromStream(TStream& source);
    // Replaces the contents with `count` bytes read from the source's
    // position; position 0 afterwards. The bytes go into a new shared buffer
    // without being zero-filled first. Throws EReadError on a short read (the
    // bytes that did not come are zero).
    void ReadFrom(TStream& source, std::int64_t count);
    // Replaces the contents with the source's bytes from `offset` on
    // (nothing when the offset is at or past the end); position 0
    // afterwards. Bytes in a shared buffer are not copied: both streams then
    // look at them. Bytes in the source's own vector are copied.
    void ShareFrom(const TMemoryStream& source, std::int64_t offset);
    // The same for at most `count` of those bytes.
    void ShareFrom(const TMemoryStream& source, std::int64_t offset, std::int64_t count);
    // Replaces the contents with `bytes`, which lie in `owner`'s buffer and
    // are never changed there; position 0 afterwards. Nothing is copied: the
    // stream keeps `owner` alive. Empty bytes or no owner leave it empty.
    void ShareBytes(std::shared_ptr<const std::uint8_t[]> owner, std::span<const std::uint8_t> bytes);
    // True when the bytes lie in a buffer other streams may look at too.
    bool SharesBuffer() const { return FShared != nullptr; }
    const char* ClassName() const override { return "TMemoryStream"; }

private:
    void Sync() { SetPointer(FData.data(), static_cast<std::int64_t>(FData.size())); }
    // Moves the bytes of a shared buffer into FData (logically const: the
    // contents stay the same).
    void Own() const;
    mutable std::vector<std::uint8_t> FData;
    // When set, the bytes are FMemory[0, FSize) inside this buffer, and FData
    // is empty.
    mutable std::shared_ptr<const std::uint8_t[]> FShared;
};
// Bytes held like a read-only vector, in a memory stream so that other
// streams (a cover art's) can share them instead of copying. New bytes are
// assigned whole.
class TSharedBytes {
public:
    using value_type = std::uint8_t;
    using const_iterator = const std::uint8_t*;
    using iterator = const_iterator;

    TSharedBytes() = default;
    TSharedBytes(std::vector<std::uint8_t> bytes) : FStream(std::move(bytes)) {}
    explicit TSharedBytes(TMemoryStream stream) : FStream(std::move(stream)) {}
    TSharedBytes& operator=(std::vector<std::uint8_t> bytes) {
        FStream = TMemoryStream(std::move(bytes));
        return *this;
    }
    void assign(std::size_t count, std::uint8_t value) { *this = std::vector<std::uint8_t>(count, value); }
    void clear() { FStream.Clear(); }

    std::span<const std::uint8_t> View() const { return FStream.View(); }
    const std::uint8_t* data() const { return View().data(); }
    std::size_t size() const { return View().size(); }
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size(); }
    std::uint8_t operator[](std::size_t i) const { return data()[i]; }
    operator std::span<const std::uint8_t>() const { return View(); }
    operator std::vector<std::uint8_t>() const { return {begin(), end()}; }

    // The stream the bytes lie in, for sharing them.
    const TMemoryStream& Stream() const { return FStream; }
    TMemoryStream& Stream() { return FStream; }

    friend bool operator==(const TSharedBytes& a, const TSharedBytes& b) {
        return std::ranges::equal(a.View(), b.View());
    }
    friend bool operator==(const TSharedBytes& a, std::span<const std::uint8_t> b) {
        return std::ranges::equal(a.View(), b);
    }
    friend bool operator==(const TSharedBytes& a, const std::vector<std::uint8_t>& b) {
        return std::ranges::equal(a.View(), b);
    }

private:
    TMemoryStream FStream;
};

enum class TFileMode {
    fmCreate,        // create or truncate, read-write
    fmOpenRead,      // existing file, read only
    fmOpenReadWrite  // existing file, read and write
};

// A file stream on a POSIX descriptor, with its own position (pread/pwrite).
class TFileStream : public TStream {
public:
    TFileStream(const std::filesystem::path& fileName, TFileMode mode);
    // Takes ownership of an open descriptor (a temporary file from mkstemp).
    TFileStream(int fd, std::filesystem::path fileName);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t GetSize() override;
    void SetSize(std::int64_t newSize) override;
    const char* ClassName() const override { return "TFileStream"; }

    // Push written bytes to the disk; throws EWriteError on failure.
    void Flush();
    // Close now and report a failure (the destructor closes silently).
    void Close();
    const std::filesystem::path& FileName() const;
    int Handle() const { return FHandle; }
    // The error number of the first read that failed (0: none did). Readers
    // that take a failed read for "no such data" cannot hide it from a save.
    int ReadErrno() const { return FReadErrno; }

protected:
    // Reads up to `count` bytes at the position into `buffer` like Read, and
    // in the same request up to `aheadCount` bytes behind them into `ahead`.
    // The position moves behind the bytes put into `buffer`. Returns those;
    // `aheadGot` receives how many went into `ahead` (0 when the request was
    // split or the file ended).
    std::int64_t ReadWithLookAhead(void* buffer, std::int64_t count, void* ahead, std::int64_t aheadCount,
                                   std::int64_t& aheadGot);

    // The size when the file was opened by name (its fstat is made anyway).
    std::int64_t FSizeAtOpen = 0;
    // The position without a call through the stream's table, for derived
    // streams that serve many small reads themselves.
    std::int64_t FilePosition() const { return FPosition; }
    void SetFilePosition(std::int64_t position) { FPosition = position; }

private:
    // Records a failed read and throws it.
    [[noreturn]] void ReadFailed(int err);

    int FHandle = -1;
    std::int64_t FPosition = 0;
    int FReadErrno = 0;
    // The name as given; the path with its parts is made when first asked
    // for (most streams are never asked).
    std::filesystem::path::string_type FName;
    mutable std::filesystem::path FFileName;
    mutable bool FFileNameMade = false;
};
