// ID3v2 tags inside host files (WAVE, RF64, AIFF, DSF, DSDIFF) and the audio
// properties of MPEG and host files.
//
// Not built yet: every host probe reports "not a host", no audio properties
// are read, and nothing is removed from a host. The tag codec calls only the
// functions below, so that host support replaces this file alone.
#include "taglib/id3ape/ID3v2.h"
#include "taglib/id3ape/ID3v2Internal.h"

int TID3v2Tag::LoadFromHost(TStream&, std::int64_t) { return -1; }

bool TID3v2Tag::SearchID3v2Header(TStream&, std::uint32_t) { return false; }

void TID3v2Tag::ProbeMPEGAudio(TStream&) {}

int TID3v2Tag::SaveToHost(const std::filesystem::path&, TStream&, const std::vector<std::uint8_t>&) { return -1; }

void TID3v2Tag::ClearHostInfo() {}

void TID3v2Tag::AssignHostInfo(const TID3v2Tag&) {}

int RemoveID3v2FromHostFile(const std::filesystem::path&) { return id3v2NothingToSave; }

int RemoveID3v2FromHostStream(TStream&) { return id3v2NothingToSave; }
