// MP4 files whose top-level atom sizes are not true: a size 0 anywhere but on
// the last atom, sizes that reach past the file or stop short. Every save and
// removal either keeps all the audio, as ffmpeg decodes it, or refuses and
// leaves the file as it was.
#include "platform/rtl/ByteCursor.h"
#include "support/TestSupport.h"
#include "taglib/containers/MP4.h"
#include "taglib/core/Tags.h"

#include <gtest/gtest.h>

#include <functional>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The fixture with the 32-bit size of the top-level atom at `at` replaced
// (a negative change counts from the size it has).
Bytes WithSize(const char* fixture, std::size_t at, std::int64_t size, bool relative = false) {
    Bytes b = ReadFileBytes(FixturePath(std::string("mp4/") + fixture));
    const std::uint32_t old = TByteCursor(b).U32BEAt(at);
    const auto value = static_cast<std::uint32_t>(relative ? old + size : size);
    TByteBuilder patch;
    patch.U32BE(value);
    std::copy(patch.Data().begin(), patch.Data().end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
}

// aac-faststart.m4a: ftyp@0, moov@28, free@846, mdat@854 (moov before mdat).
// aac.m4a: ftyp@0, free@28, mdat@36, moov@3364 (moov behind mdat).
struct TDamage {
    const char* Name;
    Bytes File;
    bool Writable;  // a save and a removal succeed; otherwise both refuse
};

std::vector<TDamage> Cases() {
    return {
        // A size 0 that is not on the last atom: the moov would swallow the
        // media data, or the media data the moov.
        {"moov_size_0_before_mdat", WithSize("aac-faststart.m4a", 28, 0), false},
        {"mdat_size_0_before_moov", WithSize("aac.m4a", 36, 0), false},
        {"free_size_0_before_mdat_and_moov", WithSize("aac.m4a", 28, 0), false},
        {"free_size_0_between_moov_and_mdat", WithSize("aac-faststart.m4a", 846, 0), true},
        // A size 0 on the last atom runs to the end of the file.
        {"mdat_size_0_last", WithSize("aac-faststart.m4a", 854, 0), true},
        {"moov_size_0_last", WithSize("aac.m4a", 3364, 0), true},
        // Sizes that reach past the end of the file or stop short of it.
        {"moov_first_too_long", WithSize("aac-faststart.m4a", 28, 16, true), false},
        {"moov_first_too_short", WithSize("aac-faststart.m4a", 28, -8, true), false},
        {"moov_last_past_the_end", WithSize("aac.m4a", 3364, 64, true), false},
        {"mdat_first_too_short", WithSize("aac.m4a", 36, -64, true), false},
        // A truncated file: the media data claims more than is left, behind
        // the moov; it moves as it is.
        {"mdat_last_past_the_end", WithSize("aac-faststart.m4a", 854, 5000, true), true},
    };
}

struct TStep {
    const char* Name;
    std::function<int(const fs::path&)> Run;
};

int ContainerSave(const fs::path& p, std::u16string_view title, TTagType tagType) {
    TTags tags;
    tags.LoadFromFile(p);
    tags.SetText(u"TITLE", title);
    return tags.SaveToFile(p, tagType);
}

int CodecSave(const fs::path& p, bool keepPadding) {
    TMP4Tag tag;
    tag.LoadFromFile(p);
    tag.SetText(u"\u00A9nam", u"Codec Title");
    return tag.SaveToFile(p, keepPadding);
}

const TStep kSteps[] = {
    {"container save", [](const fs::path& p) { return ContainerSave(p, u"Edited Title", ttAutomatic); }},
    // A title large enough to move the media data.
    {"container save as MP4", [](const fs::path& p) { return ContainerSave(p, std::u16string(3000, u'x'), ttMP4); }},
    {"codec save keeping padding", [](const fs::path& p) { return CodecSave(p, true); }},
    {"codec save without padding", [](const fs::path& p) { return CodecSave(p, false); }},
    {"MP4 removal", [](const fs::path& p) { return RemoveTagFromFile(p, ttMP4); }},
    {"removal of every tag", [](const fs::path& p) { return RemoveTagFromFile(p, ttAutomatic); }},
};

}  // namespace

TEST(MP4DamagedSize, EveryWriteKeepsTheAudioOrLeavesTheFile) {
    if (!ToolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const std::string clean = AudioFrameChecksums(FixturePath("mp4/aac.m4a"));
    ASSERT_FALSE(clean.empty());
    for (const TDamage& damage : Cases()) {
        for (const TStep& step : kSteps) {
            SCOPED_TRACE(std::string(damage.Name) + ", " + step.Name);
            TempCopy copy("damaged.m4a", damage.File);
            const int result = step.Run(copy.Path());
            if (!damage.Writable) {
                EXPECT_NE(result, 0);
                EXPECT_TRUE(ReadFileBytes(copy.Path()) == damage.File) << "the file changed";
                continue;
            }
            EXPECT_EQ(result, 0);
            EXPECT_EQ(AudioFrameChecksums(copy.Path()), clean);
            const std::string errors =
                RunCommand("ffmpeg -v error -i " + ShellQuote(copy.Str()) + " -f null - 2>&1");
            EXPECT_EQ(errors, "");
        }
    }
}

// Once written, a file whose last atom ran to the end is read back by the
// other tools with the new title.
TEST(MP4DamagedSize, AnOpenEndedLastAtomIsEditable) {
    if (!ToolAvailable("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    for (const TDamage& damage : Cases()) {
        if (!damage.Writable) continue;
        SCOPED_TRACE(damage.Name);
        TempCopy copy("open.m4a", damage.File);
        TTags tags;
        tags.LoadFromFile(copy.Path());
        tags.SetText(u"TITLE", u"Edited Title");
        ASSERT_EQ(tags.SaveToFile(copy.Path()), 0);
        EXPECT_EQ(RunCommand("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 " +
                             ShellQuote(copy.Str())),
                  "Edited Title\n");
        TTags again;
        ASSERT_EQ(again.LoadFromFile(copy.Path()), 0);
        EXPECT_EQ(again.GetText(u"TITLE"), u"Edited Title");
    }
}
