#include "taglib/core/Detection.h"

// Detection of content kinds is not written yet: everything is unknown.
int DetectAudioFormat(const std::filesystem::path&) { return dafUnknown; }
int DetectAudioFormat(TStream&) { return dafUnknown; }
