#include "taglib/core/FormatProbes.h"

#include "taglib/core/Detection.h"

#include "platform/rtl/ByteCursor.h"

#include <cstring>

namespace {

bool StartsWith(const std::uint8_t* p, const char* magic, std::size_t n) { return std::memcmp(p, magic, n) == 0; }

// Ogg page header: "OggS", version, flags, granule (8), serial, sequence,
// checksum, segment count.
constexpr std::int64_t kOggPageHeaderSize = 27;

struct TOggIdentification {
    const char* Magic;
    std::size_t MagicSize;
    // The smallest identification header of the kind, magic included.
    std::int64_t MinimumSize;
    int Kind;
};

constexpr TOggIdentification kOggKinds[] = {
    {"OpusHead", 8, 19, dafOggOpus},
    {"\x01vorbis", 7, 30, dafOggVorbis},
    {"\x80theora", 7, 42, dafOggTheora},
};
constexpr std::int64_t kOggLargestIdentification = 42;

// WavPack 4 block header: "wvpk", block size (bytes after this field),
// version, track and index numbers, total samples, block index, block
// samples, flags, checksum.
constexpr std::int64_t kWavPackHeaderSize = 32;
// The versions that WavPack 4 and later streams carry.
constexpr std::uint16_t kWavPackMinVersion = 0x402;
constexpr std::uint16_t kWavPackMaxVersion = 0x410;
// Far above any real block; only rejects junk that happens to say "wvpk".
constexpr std::uint32_t kWavPackMaxBlockSize = 1u << 24;

// Musepack SV7 header record and the SV8 stream header packet.
constexpr std::int64_t kMusepackSV7HeaderSize = 32;
// "MPCK", packet key "SH", size (1..kMaxVarIntBytes), CRC (4), version (1).
constexpr std::int64_t kMusepackSV8ProbeSize = 4 + 2 + 9 + 4 + 1;
constexpr int kMaxVarIntBytes = 9;

}  // namespace

int ProbeOggFirstPacket(TStream& stream, std::int64_t offset) {
    std::uint8_t header[kOggPageHeaderSize];
    if (!ReadExactAt(stream, offset, header, kOggPageHeaderSize)) return dafUnknown;
    if (!StartsWith(header, "OggS", 4) || header[4] != 0) return dafUnknown;
    const int segments = header[26];
    std::uint8_t lacing[255];
    if (segments == 0 || !ReadExactAt(stream, offset + kOggPageHeaderSize, lacing, segments)) return dafUnknown;

    // Length of the first packet on this page: lacing values up to the first
    // one below 255 (a packet running on to the next page has only its start
    // here, which is all the identification needs).
    std::int64_t packetSize = 0;
    for (int i = 0; i < segments; ++i) {
        packetSize += lacing[i];
        if (lacing[i] < 255) break;
    }
    std::uint8_t packet[kOggLargestIdentification];
    const std::int64_t need = packetSize < kOggLargestIdentification ? packetSize : kOggLargestIdentification;
    if (!ReadExactAt(stream, offset + kOggPageHeaderSize + segments, packet, need)) return dafUnknown;
    for (const auto& kind : kOggKinds) {
        if (need >= kind.MinimumSize && StartsWith(packet, kind.Magic, kind.MagicSize)) return kind.Kind;
    }
    return dafUnknown;
}

bool IsWavPackBlockHeader(TStream& stream, std::int64_t offset) {
    std::uint8_t h[kWavPackHeaderSize];
    if (!ReadExactAt(stream, offset, h, kWavPackHeaderSize)) return false;
    if (!StartsWith(h, "wvpk", 4)) return false;
    const TByteCursor fields(h, static_cast<std::size_t>(kWavPackHeaderSize));
    const std::uint32_t blockSize = fields.U32LEAt(4);
    const std::uint16_t version = fields.U16LEAt(8);
    return blockSize >= kWavPackHeaderSize - 8 && blockSize <= kWavPackMaxBlockSize &&
           version >= kWavPackMinVersion && version <= kWavPackMaxVersion;
}

bool IsMusepackHeader(TStream& stream, std::int64_t offset) {
    std::uint8_t h[kMusepackSV7HeaderSize];
    if (!ReadExactAt(stream, offset, h, 4)) return false;

    if (StartsWith(h, "MPCK", 4)) {
        // The stream header packet follows the magic: key "SH", its size as a
        // variable-length number (7 bits a byte, top bit set on all but the
        // last), a CRC, then the stream version.
        std::uint8_t p[kMusepackSV8ProbeSize];
        const std::int64_t left = stream.Size() - offset;
        const std::int64_t want = left < kMusepackSV8ProbeSize ? left : kMusepackSV8ProbeSize;
        if (!ReadExactAt(stream, offset, p, want)) return false;
        if (want < 6 || !StartsWith(p + 4, "SH", 2)) return false;
        TByteCursor packet(p, static_cast<std::size_t>(want));
        packet.Skip(6);
        std::size_t sizeBytes = 0;
        std::uint64_t packetSize = 0;
        try {
            packetSize = packet.VarUInt7(kMaxVarIntBytes, &sizeBytes);
        } catch (const EReadError&) {
            return false;
        }
        // The packet size counts the key and itself; the CRC and the version
        // must fit in it and be present.
        if (packetSize < static_cast<std::uint64_t>(2 + sizeBytes + 4 + 1)) return false;
        if (packet.Remaining() <= 4) return false;
        packet.Skip(4);
        return packet.U8() == 8;
    }

    if (StartsWith(h, "MP+", 3)) {
        if (!ReadExactAt(stream, offset, h, kMusepackSV7HeaderSize)) return false;
        const std::uint8_t version = h[3];
        if (version != 0x07 && version != 0x17) return false;
        // A header with neither a known profile nor an encoder version is
        // not taken for one.
        const std::uint8_t profileBits = h[10] & 0xF0;
        const bool knownProfile = profileBits == 0x10 || profileBits >= 0x50;
        return knownProfile || h[27] != 0;
    }
    return false;
}
