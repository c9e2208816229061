// ID3v2 tags inside host files (WAVE, RF64, AIFF, DSF, DSDIFF) and the audio
// properties of MPEG and host files.
//
// Not built yet: hosts are recognised only so that no tag is written into
// them, no audio properties are read, and nothing is removed from a host. The
// tag codec calls only the functions below, so that host support replaces
// this file alone.
#include "taglib/id3ape/ID3v2.h"
#include "taglib/id3ape/ID3v2Internal.h"
#include "taglib/id3ape/StreamHelpers.h"

#include <cstring>

int TID3v2Tag::LoadFromHost(TStream&, std::int64_t) { return -1; }

bool TID3v2Tag::SearchID3v2Header(TStream&, std::uint32_t) { return false; }

void TID3v2Tag::ProbeMPEGAudio(TStream&) {}

// A tag in front of a chunked container would leave a file other software
// cannot open, so host files are refused until the tag goes into its chunk.
int TID3v2Tag::SaveToHost(const std::filesystem::path&, TStream& stream, const std::vector<std::uint8_t>&) {
    static constexpr const char* kHostMagics[] = {"RIFF", "RF64", "FORM", "FRM8", "DSD "};
    // A tag whose end cannot be told is refused by the plain-file route.
    const std::int64_t start = LeadingTagLength(stream).value_or(0);
    std::uint8_t magic[4] = {};
    stream.SetPosition(start);
    if (ReadZeroFilled(stream, magic, 4) != 4) return -1;
    for (const char* m : kHostMagics)
        if (std::memcmp(magic, m, 4) == 0) return id3v2HostNotFit;
    return -1;
}

void TID3v2Tag::ClearHostInfo() {}

void TID3v2Tag::AssignHostInfo(const TID3v2Tag&) {}

int RemoveID3v2FromHostFile(const std::filesystem::path&) { return id3v2NothingToSave; }

int RemoveID3v2FromHostStream(TStream&) { return id3v2NothingToSave; }
