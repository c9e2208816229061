// A byte stream over a client's IStream. Failure results become exceptions,
// which the methods turn into E_UNEXPECTED at the COM boundary.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

class EOleStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TOleStream {
public:
    explicit TOleStream(IStream* stream);
    ~TOleStream();
    TOleStream(const TOleStream&) = delete;
    TOleStream& operator=(const TOleStream&) = delete;

    std::int32_t Read(void* buffer, std::int32_t count);
    std::int32_t Write(const void* buffer, std::int32_t count);
    // The offset is widened to 64 bits; the low 32 bits of the new position come back.
    std::int32_t Seek(std::int32_t offset, std::uint16_t origin);

    // The whole stream from position 0, read in 1 MiB blocks; a stream longer
    // than maxBytes is refused rather than read without end.
    std::vector<std::uint8_t> ReadAll(std::size_t maxBytes);

private:
    IStream* FStream;
};
