// Loads arbitrary bytes as an ID3v2 tag twice: with pictures parsed (the
// body read in one go, frames taken from memory) and without (frames read
// one by one from the stream). Both must give the same frames but for the
// data of the pictures the second one skips; a difference aborts.
#include "taglib/id3ape/ID3v2.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool same) {
    if (!same) std::abort();
}

void CompareFrames(const TID3v2Frames& a, const TID3v2Frames& b, bool topLevel) {
    Check(a.Frames.size() == b.Frames.size());
    for (std::size_t i = 0; i < a.Frames.size(); ++i) {
        const TID3v2Frame& x = *a.Frames[i];
        const TID3v2Frame& y = *b.Frames[i];
        Check(x.ID == y.ID && x.Size == y.Size && x.Flags == y.Flags && x.Compressed == y.Compressed &&
              x.Encrypted == y.Encrypted && x.GroupingIdentity == y.GroupingIdentity &&
              x.Unsynchronised == y.Unsynchronised && x.DataLengthIndicator == y.DataLengthIndicator &&
              x.DataLengthIndicatorValue == y.DataLengthIndicatorValue && x.GroupIdentifier == y.GroupIdentifier &&
              x.EncryptionMethod == y.EncryptionMethod && x.WasUnsynchronised() == y.WasUnsynchronised());
        if (topLevel && y.DataSkipped()) continue;
        const auto p = x.Payload(), q = y.Payload();
        Check(p.size() == q.size() && (p.empty() || std::memcmp(p.data(), q.data(), p.size()) == 0));
        const auto* xs = dynamic_cast<const TID3v2FrameWithSubFrames*>(&x);
        const auto* ys = dynamic_cast<const TID3v2FrameWithSubFrames*>(&y);
        Check((xs == nullptr) == (ys == nullptr));
        if (xs) {
            Check(xs->Parsed() == ys->Parsed());
            CompareFrames(*xs->SubFrames, *ys->SubFrames, false);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TID3v2Tag whole, oneByOne;
    oneByOne.ParseCoverArts = false;
    const int a = whole.LoadFromMemory(data, static_cast<std::int64_t>(size));
    const int b = oneByOne.LoadFromMemory(data, static_cast<std::int64_t>(size));
    Check(a == b && whole.Loaded == oneByOne.Loaded && whole.Error() == oneByOne.Error() &&
          whole.MajorVersion == oneByOne.MajorVersion && whole.ExtendedHeader == oneByOne.ExtendedHeader &&
          whole.Unsynchronised == oneByOne.Unsynchronised && whole.WasUnsynchronised() == oneByOne.WasUnsynchronised());
    CompareFrames(whole, oneByOne, true);
    return 0;
}
