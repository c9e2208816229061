// What kind of audio a file or stream holds, from its first bytes.
#pragma once

#include "platform/rtl/Stream.h"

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

int DetectAudioFormat(const std::filesystem::path& fileName);
int DetectAudioFormat(TStream& stream);
