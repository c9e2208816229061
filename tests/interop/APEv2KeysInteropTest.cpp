// APEv2 keys that other readers refuse are left out of a save, so that the
// rest of the tag stays readable for them.
#include "taglib/core/Tags.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace testsupport;

namespace {

// mutagen's keys and text values of the file's APEv2 tag, one "key=value" per line.
std::string MutagenAPEv2Text(const std::filesystem::path& p, int& status) {
    const char* script = R"(
import sys, mutagen.apev2 as a
t = a.APEv2(sys.argv[1])
for k in sorted(t.keys()):
    print(k + '=' + str(t[k]))
)";
    return RunPython(script, {p.string()}, &status);
}

}  // namespace

TEST(APEv2KeysInterop, MutagenReadsTheTagAfterAOneCharacterKeyWasAttempted) {
    TempCopy f("apev2/base.mp3");
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
    tags.SetText(u"TITLE", u"Kept");
    tags.SetText(u"X", u"refused");
    tags.SetText(u"OggS", u"refused too");
    ASSERT_EQ(tags.SaveToFile(f.Path(), ttAPEv2), 0);
    EXPECT_EQ(tags.APEv2Tag.SkippedKeys, (std::vector<std::u16string>{u"X", u"OggS"}));

    int status = -1;
    const std::string out = MutagenAPEv2Text(f.Path(), status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out, "TITLE=Kept\n");

    TAPEv2Tag back;
    ASSERT_EQ(back.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(back.Count(), 1);
}
