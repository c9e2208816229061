// Small header probes that content detection runs for formats whose full
// readers live elsewhere: the kind of an Ogg stream from its first packet, a
// WavPack block header, and a Musepack stream header. Each reads only a few
// bytes at the given offset and never beyond the end of the stream; a stream
// error propagates to the caller.
#pragma once

#include "platform/rtl/Stream.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <cstdint>


// The kind of the Ogg page at offset, told by its first packet: dafOggOpus
// ("OpusHead"), dafOggVorbis (0x01 "vorbis") or dafOggTheora (0x80 "theora");
// dafUnknown for anything else. The page header, its segment table and the
// identification header must all lie within the stream.
int ProbeOggFirstPacket(TStream& stream, std::int64_t offset);

// A WavPack 4 block header at offset: "wvpk", a block size that can hold the
// header and a format version that decoders accept.
bool IsWavPackBlockHeader(TStream& stream, std::int64_t offset);

// A Musepack stream header at offset: stream version 8 ("MPCK" and a stream
// header packet of version 8) or version 7 ("MP+" with version byte 7 or
// 0x17, and a profile or an encoder version).
bool IsMusepackHeader(TStream& stream, std::int64_t offset);
