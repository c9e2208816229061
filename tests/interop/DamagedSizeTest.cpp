// Tags whose stated sizes are not true (an ID3v2 header claiming more than
// its frames and padding, APEv2 and Lyrics3 v2 sizes reaching into the
// audio): every save and removal keeps all the audio, checked by ffmpeg, and
// a writer that cannot tell where such a tag ends leaves the file as it was.
#include "support/TestSupport.h"
#include "taglib/core/Tags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The packet lines of ffmpeg's checksum listing. A header that claims too
// much makes ffmpeg skip audio too (and fail on a claim past the end), so
// only the lines are compared, not the exit status.
std::vector<std::string> AudioPackets(const fs::path& p) {
    const std::string out =
        RunCommand("ffmpeg -v quiet -i " + ShellQuote(p.string()) + " -map 0:a -c copy -f framemd5 - 2>/dev/null");
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

const std::vector<std::uint8_t>& CleanAudio() {
    static const std::vector<std::uint8_t> audio = ReadFileBytes(FixturePath("damaged/audio.mp3"));
    return audio;
}

// ffmpeg decodes every MPEG frame of the clean audio, in order. It hands the
// bytes of tags behind the audio out as one more packet, which may follow.
bool AllAudioPackets(const std::vector<std::string>& packets) {
    static const std::vector<std::string> audio = AudioPackets(FixturePath("damaged/audio.mp3"));
    return packets.size() >= audio.size() && packets.size() <= audio.size() + 1 &&
           std::equal(audio.begin(), audio.end(), packets.begin());
}

// The audio is all there after a write: its bytes stand whole in the file,
// and ffmpeg decodes all of it, or (where the damaged tag in front is still
// there and hides part of it from ffmpeg) exactly what it decoded before.
void ExpectAudioKept(const fs::path& p, const std::vector<std::string>& packetsBefore, const std::string& step) {
    const auto bytes = ReadFileBytes(p);
    const auto& audio = CleanAudio();
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), audio.begin(), audio.end()), bytes.end()) << step;
    const auto packets = AudioPackets(p);
    // The last packet before may have been the bytes of a tag at the end.
    const std::size_t kept = packetsBefore.empty() ? 0 : packetsBefore.size() - 1;
    const bool sameAsBefore =
        packets.size() >= kept && std::equal(packetsBefore.begin(), packetsBefore.begin() + static_cast<std::ptrdiff_t>(kept), packets.begin());
    EXPECT_TRUE(AllAudioPackets(packets) || sameAsBefore) << step;
}

// Files whose damage is in the ID3v2 tag: they stay editable and removable.
const char* const kID3v2Cases[] = {
    "damaged/id3v23_beyond_file.mp3",    "damaged/id3v23_into_audio.mp3", "damaged/id3v24_into_audio_nopad.mp3",
    "damaged/id3v23_two_tags.mp3",       "damaged/id3v23_junk_padding.mp3",
};
const char* const kEndTagCases[] = {
    "damaged/ape_beyond_file.mp3",
    "damaged/ape_into_audio.mp3",
    "damaged/ape_noheader_into_audio.mp3",
    "damaged/lyrics3_into_audio.mp3",
};

// One save or removal on a file; its result (0 for success).
struct TWriteStep {
    const char* Name;
    std::function<int(const fs::path&)> Run;
    // One codec writes once: when it fails, the file is as it was.
    bool Single = true;
};

const TWriteStep kSteps[] = {
    {"container save",
     [](const fs::path& p) {
         TTags tags;
         if (tags.LoadFromFile(p) != 0) return -1;
         tags.SetText(u"TITLE", u"Edited Title");
         return tags.SaveToFile(p, ttAutomatic);
     }},
    {"ID3v2 save",
     [](const fs::path& p) {
         TID3v2Tag tag;
         tag.LoadFromFile(p, true);
         tag.SetText(u"TIT2", u"Codec Title", teUnicode);
         return tag.SaveToFile(p, true);
     }},
    {"APEv2 save",
     [](const fs::path& p) {
         TAPEv2Tag tag;
         tag.LoadFromFile(p);
         tag.SetText(u"Title", u"APE Edited");
         return tag.SaveToFile(p);
     }},
    {"ID3v1 save with Lyrics3 v2",
     [](const fs::path& p) {
         TID3v1Tag tag;
         tag.LoadFromFile(p);
         tag.Title = u"V1 Edited";
         tag.SetLyrics(u"New lyrics");
         return tag.SaveToFile(p, true);
     }},
    {"ID3v2 removal", [](const fs::path& p) { return RemoveID3v2FromFile(p, false); }},
    {"APEv2 removal", [](const fs::path& p) { return RemoveAPEv2FromFile(p, false); }},
    {"ID3v1 removal", [](const fs::path& p) { return RemoveID3v1FromFile(p, false); }},
    {"removal of every tag", [](const fs::path& p) { return RemoveTagFromFile(p, ttAutomatic); }, false},
};

class DamagedSize : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!ToolAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    }
};
using DamagedID3v2Size = DamagedSize;

std::string CaseName(const ::testing::TestParamInfo<const char*>& info) {
    return fs::path(info.param).stem().string();
}

}  // namespace

TEST_P(DamagedSize, LoadsAndNoWriteCutsAudio) {
    TTags loaded;
    ASSERT_EQ(loaded.LoadFromFile(FixturePath(GetParam())), 0);
    if (loaded.ID3v2Tag.Loaded) {
        EXPECT_EQ(loaded.GetText(u"TITLE"), u"Damaged Title");
    }

    const auto packetsBefore = AudioPackets(FixturePath(GetParam()));
    for (const TWriteStep& step : kSteps) {
        TempCopy f(GetParam());
        const auto before = ReadFileBytes(f.Path());
        const int result = step.Run(f.Path());
        ExpectAudioKept(f.Path(), packetsBefore, step.Name);
        // A write that fails leaves the file as it was.
        if (result != 0 && step.Single) {
            EXPECT_EQ(ReadFileBytes(f.Path()), before) << step.Name << " gave " << result;
        }
    }
}

TEST_P(DamagedID3v2Size, StaysEditableAndRemovable) {
    TempCopy f(GetParam());
    {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
        tags.SetText(u"TITLE", u"Edited Title");
        ASSERT_EQ(tags.SaveToFile(f.Path(), ttAutomatic), 0);
    }
    EXPECT_TRUE(AllAudioPackets(AudioPackets(f.Path())));
    const auto once = ReadFileBytes(f.Path());
    {
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
        EXPECT_EQ(tags.GetText(u"TITLE"), u"Edited Title");
        EXPECT_EQ(tags.GetText(u"ALBUM"), u"Damaged Album");
        ASSERT_EQ(tags.SaveToFile(f.Path(), ttAutomatic), 0);
    }
    // Once its size is true the tag is rewritten in place.
    EXPECT_EQ(ReadFileBytes(f.Path()), once);

    TempCopy r(GetParam());
    ASSERT_EQ(RemoveID3v2FromFile(r.Path(), false), 0);
    const auto bytes = ReadFileBytes(r.Path());
    const auto& audio = CleanAudio();
    // What stays is the audio, behind anything that was not the first tag
    // (the second tag, stray bytes of the padding).
    ASSERT_GE(bytes.size(), audio.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), bytes.end() - static_cast<std::ptrdiff_t>(audio.size())));
}

INSTANTIATE_TEST_SUITE_P(ID3v2, DamagedSize, ::testing::ValuesIn(kID3v2Cases), CaseName);
INSTANTIATE_TEST_SUITE_P(EndTags, DamagedSize, ::testing::ValuesIn(kEndTagCases), CaseName);
INSTANTIATE_TEST_SUITE_P(ID3v2, DamagedID3v2Size, ::testing::ValuesIn(kID3v2Cases), CaseName);
