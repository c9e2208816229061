// Removing every tag of container files that carry ID3v2, APEv2 or ID3v1
// tags beside their own, in one change: independent readers find no tag of
// any kind, the decoders the same audio, and the FLAC checker a sound file.
#include "taglib/core/Tags.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Every kind of tag mutagen finds in the file (the container's own, ID3 in
// front or behind, APEv2), one name per line.
const char* kTagKinds = R"PY(
import sys, mutagen
from mutagen.apev2 import APEv2
from mutagen.id3 import ID3
p = sys.argv[1]
f = mutagen.File(p)
if f is not None and f.tags:
    print("own", " ".join(sorted(set(str(k) for k in f.tags.keys()))))
for name, read in (("id3", ID3), ("apev2", APEv2)):
    try:
        if len(read(p)):
            print(name)
    except Exception:
        pass
with open(p, "rb") as h:
    h.seek(-128, 2)
    if h.read(3) == b"TAG":
        print("id3v1")
)PY";

// The fixture with an ID3v2 tag in front (FLAC only), APEv2 and ID3v1
// behind.
fs::path WithForeignTags(const TempCopy& f, bool id3v2InFront) {
    if (id3v2InFront) {
        TTags v2;
        v2.SetText(u"TITLE", u"id3v2 title");
        EXPECT_EQ(v2.SaveToFile(f.Path(), ttID3v2), 0);
    }
    TAPEv2Tag ape;
    ape.SetText(u"Title", u"ape title");
    EXPECT_EQ(ape.SaveToFile(f.Path()), 0);
    TID3v1Tag v1;
    v1.Title = u"v1 title";
    EXPECT_EQ(v1.SaveToFile(f.Path(), false), 0);
    return f.Path();
}

}  // namespace

TEST(RemovalInterop, EveryTagGoesAndTheAudioStays) {
    if (!ToolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    for (const char* fixture : {"flacogg/tagged.flac", "flacogg/vorbis.ogg", "flacogg/opus.opus", "mp4/mutagen.m4a",
                                "wma/mutagen.wma"}) {
        SCOPED_TRACE(fixture);
        TempCopy f(fixture);
        const std::string audio = AudioPacketChecksums(f.Path());
        const bool flac = fs::path(fixture).extension() == ".flac";
        WithForeignTags(f, flac);
        ASSERT_NE(RunMutagen(kTagKinds, f.Path()), "");
        EXPECT_EQ(RemoveTagFromFile(f.Path(), ttAutomatic), 0);
        // What a removal keeps: Opus's ENCODER comment, MP4's encoder and
        // gapless items.
        const std::string kinds = RunMutagen(kTagKinds, f.Path());
        EXPECT_TRUE(kinds.empty() || kinds == "own encoder\n" || kinds == "own ----:com.apple.iTunes:iTunSMPB \xC2\xA9too\n" ||
                    kinds == "own \xC2\xA9too\n")
            << kinds;
        EXPECT_EQ(AudioPacketChecksums(f.Path()), audio);
        if (flac) {
            int status = -1;
            RunCommand("flac -s -t " + ShellQuote(f.Str()), &status);
            EXPECT_EQ(status, 0);
        }
        EXPECT_EQ(ListFolder(f.Path().parent_path()), std::vector<std::string>{f.Path().filename().string()});
    }
}
