/*
 * Wraps a client's IStream so that callers work with counts and exceptions instead of HRESULTs.
 * The object holds its own reference from construction to destruction. ReadAll is built on Seek
 * and Read, so their checks also protect its buffer arithmetic.
 */
#include "automation/OleStream.h"

TOleStream::TOleStream(IStream* stream) : FStream(stream) {
    if (!FStream) throw EOleStreamError("no stream");
    FStream->AddRef();
}

TOleStream::~TOleStream() { FStream->Release(); }

std::int32_t TOleStream::Read(void* buffer, std::int32_t count) {
    if (count < 0) throw EOleStreamError("negative count");
    ULONG done = 0;
    if (FAILED(FStream->Read(buffer, static_cast<ULONG>(count), &done))) throw EOleStreamError("read failed");
    // ReadAll sizes its buffer by this count, so a stream that reports more than it was asked for
    // must not get through.
    if (done > static_cast<ULONG>(count)) throw EOleStreamError("read more than asked");
    return static_cast<std::int32_t>(done);
}

std::int32_t TOleStream::Write(const void* buffer, std::int32_t count) {
    if (count < 0) throw EOleStreamError("negative count");
    ULONG done = 0;
    if (FAILED(FStream->Write(buffer, static_cast<ULONG>(count), &done))) throw EOleStreamError("write failed");
    return static_cast<std::int32_t>(done);
}

std::int32_t TOleStream::Seek(std::int32_t offset, std::uint16_t origin) {
    LARGE_INTEGER move;
    move.QuadPart = offset;
    ULARGE_INTEGER position{};
    if (FAILED(FStream->Seek(move, origin, &position))) throw EOleStreamError("seek failed");
    return static_cast<std::int32_t>(position.QuadPart & 0xFFFFFFFFu);
}

std::vector<std::uint8_t> TOleStream::ReadAll(std::size_t maxBytes) {
    constexpr std::int32_t kBlock = 1 << 20;
    Seek(0, STREAM_SEEK_SET);
    std::vector<std::uint8_t> bytes;
    for (;;) {
        const std::size_t had = bytes.size();
        // Checked before the buffer grows, so its size stays within one block of the limit: with
        // maxBytes at 512 MiB it never passes 513 MiB.
        if (had > maxBytes) throw EOleStreamError("stream too long");
        bytes.resize(had + kBlock);
        const std::int32_t n = Read(bytes.data() + had, kBlock);
        bytes.resize(had + static_cast<std::size_t>(n));
        if (n == 0) break;
    }
    if (bytes.size() > maxBytes) throw EOleStreamError("stream too long");
    return bytes;
}
