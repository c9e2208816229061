// What a load reads does not grow with the audio: the same tag in front of
// 1 s and of 20 s of audio, for every container format, made by ffmpeg and
// tagged by mutagen.
#include "taglib/core/Tags.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace testsupport;

namespace {

std::uint64_t BytesReadByLoad(const std::filesystem::path& p, int& pictures) {
    TTags tags;
    const std::uint64_t before = BytesReadSoFar();
    EXPECT_EQ(tags.LoadFromFile(p), 0);
    const std::uint64_t after = BytesReadSoFar();
    EXPECT_TRUE(tags.Loaded);
    EXPECT_EQ(tags.GetText(u"TITLE"), u"Same title");
    pictures = tags.CoverArtCount();
    return after - before;
}

// Audio of that many seconds in the format's own codec, a title and a 20 KB
// picture added by mutagen.
void MakeTagged(const std::filesystem::path& p, const std::string& codec, int seconds) {
    int status = 0;
    RunCommand("ffmpeg -v error -y -f lavfi -i anoisesrc=amplitude=0.2:duration=" + std::to_string(seconds) +
                   " -ac 2 " + codec + " -map_metadata -1 " + ShellQuote(p.string()) + " 2>&1",
               &status);
    ASSERT_EQ(status, 0) << p;
    const std::string script = R"(
import sys, base64, mutagen
from mutagen.flac import Picture
from mutagen.mp4 import MP4Cover
path = sys.argv[1]
data = bytes((i * 7) & 0xFF for i in range(20000))
f = mutagen.File(path)
if path.endswith(".m4a"):
    f["\xa9nam"] = "Same title"
    f["covr"] = [MP4Cover(data, imageformat=MP4Cover.FORMAT_JPEG)]
else:
    p = Picture()
    p.type, p.mime, p.desc, p.data = 3, "image/jpeg", "Cover", data
    f["TITLE"] = "Same title"
    if path.endswith(".flac"):
        f.add_picture(p)
    else:
        f["METADATA_BLOCK_PICTURE"] = base64.b64encode(p.write()).decode("ascii")
f.save()
)";
    const auto py = p.parent_path() / "tag.py";
    std::ofstream(py) << script;
    RunCommand("/usr/bin/python3 " + ShellQuote(py.string()) + " " + ShellQuote(p.string()) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << p;
}

}  // namespace

TEST(LoadBytesInterop, BytesReadDoNotGrowWithTheAudioInAnyContainer) {
    struct TCase {
        const char* Extension;
        const char* Codec;
    };
    const TCase cases[] = {
        {"flac", "-c:a flac"},
        {"ogg", "-c:a libvorbis"},
        {"opus", "-c:a libopus -ar 48000"},
        {"m4a", "-c:a aac"},  // the media data in front of moov
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Extension);
        const auto shortFile = dir / (std::string("short.") + c.Extension);
        const auto longFile = dir / (std::string("long.") + c.Extension);
        MakeTagged(shortFile, c.Codec, 1);
        MakeTagged(longFile, c.Codec, 20);
        ASSERT_GT(std::filesystem::file_size(longFile), std::filesystem::file_size(shortFile) + 150000);
        int shortPictures = 0, longPictures = 0;
        const std::uint64_t shortRead = BytesReadByLoad(shortFile, shortPictures);
        const std::uint64_t longRead = BytesReadByLoad(longFile, longPictures);
        EXPECT_EQ(shortPictures, 1);
        EXPECT_EQ(longPictures, 1);
        // Seek tables and sample tables grow a little with the audio; the
        // audio itself is not read.
        EXPECT_LT(longRead, shortRead + 16384) << shortRead << " " << longRead;
        EXPECT_LT(longRead, std::filesystem::file_size(longFile) / 2) << longRead;
    }
}
