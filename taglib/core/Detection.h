// What kind of audio a file or stream holds, from its first bytes.
#pragma once

#include "platform/rtl/Stream.h"

#include <cstdint>
#include <filesystem>

// TDetectedAudioFormat values.
enum TDetectedAudioFormat : int {
    dafUnknown = 0,
    dafMonkeysAudio = 1,
    dafFlac = 2,
    dafOggFlac = 3,
    dafMPEG = 4,
    dafMP4 = 5,
    dafOggOpus = 6,
    dafOggVorbis = 7,
    dafOggTheora = 8,
    dafRIFFWAVE = 9,
    dafRF64 = 10,
    dafAIFF = 11,
    dafAIFC = 12,
    dafDSDIFF = 13,
    dafDSF = 14,
    dafOptimFROG = 15,
    dafMusepack = 16,
    dafWavPack = 17,
};

// The kind of audio the file holds (a TDetectedAudioFormat value). The file is
// opened read-only; one that cannot be opened or read is dafUnknown.
int DetectAudioFormat(const std::filesystem::path& fileName);
// The kind of audio the stream holds, from a few bytes behind a leading ID3v2
// tag. Never throws and never reads past the end; the stream is left at an
// unspecified position.
int DetectAudioFormat(TStream& stream);

// The formats a file name's extension calls for, as a set of TagTypeBit
// values; an unknown extension, or none, gives APEv2's.
std::uint16_t TagTypesByExtension(const std::filesystem::path& fileName);
