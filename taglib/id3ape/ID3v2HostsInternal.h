// The audio-property readers of the ID3v2 host files, shared between the
// host support (ID3v2Hosts.cpp) and the readers (ID3v2HostProperties.cpp).
#pragma once

#include "platform/rtl/Stream.h"
#include "taglib/common/Chunks.h"
#include "taglib/id3ape/ID3v2HostInfo.h"

#include <cstdint>

// What a host reader gives the tag's play time, sample count and bit rate.
struct THostAudio {
    double PlayTime = 0;
    std::int64_t SampleCount = 0;
    std::int32_t BitRate = 0;  // kbit/s
};

// "fmt ", "fact" and "data" of a RIFF WAVE or RF64 form.
THostAudio ReadWAVEAttributes(TStream& stream, const TChunkForm& form, TWaveFmt& info);
// "COMM" and "SSND" of an AIFF or AIFC form.
THostAudio ReadAIFFAttributes(TStream& stream, const TChunkForm& form, TAIFFInformation& info);
// The "fmt " chunk of a DSF file starting at `start`.
THostAudio ReadDSFAttributes(TStream& stream, std::int64_t start, TDSFInfo& info);
// The DSDIFF file starting at `start`.
bool ReadDFFInfo(TStream& stream, std::int64_t start, TDFFInfo& info);

// A figure in kbit/s or a count as an integer: 0 when it is not finite,
// negative or beyond the type.
std::int32_t KbitOrZero(double value);
