// An MP3 load reads its ID3v2 tag, the bytes at the tag's end and the end of
// the file in a few reads; whatever the layout of the tag, it gives what a
// load from the file's bytes gives.
#include "taglib/core/Tags.h"

#include "support/ReadCounter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace testsupport;

namespace {

// Read calls of one load, without those of the counter itself.
std::uint64_t ReadCallsOfLoad(TTags& tags, const std::filesystem::path& p) {
    const std::uint64_t a = ReadCalls();
    const std::uint64_t b = ReadCalls();
    EXPECT_EQ(tags.LoadFromFile(p), 0);
    const std::uint64_t c = ReadCalls();
    return (c - b) - (b - a);
}

std::vector<std::uint8_t> Frame(const char* id, const std::vector<std::uint8_t>& payload, int version) {
    std::vector<std::uint8_t> f(id, id + 4);
    for (int shift = 24; shift >= 0; shift -= 8) {
        const std::size_t size = version == 4 ? ((payload.size() >> (shift / 8 * 7)) & 0x7F) : payload.size() >> shift;
        f.push_back(static_cast<std::uint8_t>(size));
    }
    f.push_back(0);
    f.push_back(0);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

struct TLayout {
    int Version = 3;
    std::size_t PictureSize = 20000;
    bool PictureFirst = false;
    std::size_t Padding = 0;
    // The file ends inside the tag (else the audio follows it).
    bool Truncated = false;
};

// An ID3v2 tag with a title, a track number and a front cover, then audio.
std::vector<std::uint8_t> MP3File(const TLayout& l) {
    std::vector<std::uint8_t> apic = Concat({{0}, BytesOf("image/jpeg"), {0, 3, 0, 0xFF, 0xD8, 0xFF, 0xE0}});
    while (apic.size() < l.PictureSize + 14) apic.push_back(static_cast<std::uint8_t>(apic.size() * 13 + 5));
    const auto texts = Concat({Frame("TIT2", Concat({{3}, BytesOf("A title")}), l.Version),
                               Frame("TRCK", Concat({{0}, BytesOf("3/12")}), l.Version)});
    const auto picture = Frame("APIC", apic, l.Version);
    const auto frames = Concat({l.PictureFirst ? picture : texts, l.PictureFirst ? texts : picture,
                                std::vector<std::uint8_t>(l.Padding, 0)});
    std::vector<std::uint8_t> tag = {'I', 'D', '3', static_cast<std::uint8_t>(l.Version), 0, 0};
    for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<std::uint8_t>((frames.size() >> shift) & 0x7F));
    tag = Concat({tag, frames});
    if (l.Truncated) return {tag.begin(), tag.end() - static_cast<std::ptrdiff_t>(l.Padding + 300)};
    return Concat({tag, ReadFileBytes(FixturePath("mp3/base.mp3"))});
}

void ExpectSameLoad(TTags& fromFile, TTags& fromMemory) {
    ExpectSameItemsAndPictures(fromFile, fromMemory);
    EXPECT_EQ(fromFile.ID3v2Tag.Loaded, fromMemory.ID3v2Tag.Loaded);
    EXPECT_EQ(fromFile.ID3v2Tag.Error(), fromMemory.ID3v2Tag.Error());
    EXPECT_EQ(fromFile.ID3v2Tag.PlayTime(), fromMemory.ID3v2Tag.PlayTime());
    EXPECT_EQ(fromFile.ID3v2Tag.BitRate(), fromMemory.ID3v2Tag.BitRate());
    EXPECT_EQ(fromFile.FlacTag.Loaded, fromMemory.FlacTag.Loaded);
}

}  // namespace

TEST(MP3LoadReads, EveryLayoutOfTheTagLoadsAsFromMemory) {
    // Padding that the bytes behind the picture reach or not, the picture
    // first or last, a tag cut short, both frame-size forms, covers on and off.
    std::vector<TLayout> layouts;
    for (int version : {3, 4})
        for (std::size_t padding : {0u, 700u, 3000u, 4000u, 4200u, 9000u, 70000u})
            for (bool first : {false, true}) layouts.push_back({version, 20000, first, padding, false});
    layouts.push_back({3, 20000, false, 1000, true});
    layouts.push_back({4, 20000, true, 0, true});
    layouts.push_back({3, 3000, false, 500, false});
    for (const TLayout& l : layouts) {
        for (bool covers : {true, false}) {
            SCOPED_TRACE(testing::Message() << "v" << l.Version << " padding " << l.Padding << " first " << l.PictureFirst
                                            << " truncated " << l.Truncated << " covers " << covers);
            const auto bytes = MP3File(l);
            TempCopy file("layout.mp3", bytes);
            TTags fromFile, fromMemory;
            fromFile.ParseCoverArts = fromMemory.ParseCoverArts = covers;
            ASSERT_EQ(fromFile.LoadFromFile(file.Path()), 0);
            ASSERT_EQ(fromMemory.LoadFromMemory(bytes.data(), static_cast<std::int64_t>(bytes.size())), 0);
            ExpectSameLoad(fromFile, fromMemory);
            EXPECT_TRUE(fromFile.ID3v2Tag.Loaded);
            if (l.Truncated) continue;
            EXPECT_EQ(fromFile.GetText(u"TITLE"), u"A title");
            EXPECT_EQ(fromFile.GetText(u"TRACKNUMBER"), u"3");
            ASSERT_EQ(fromFile.CoverArtCount(), covers ? 1 : 0);
            if (covers) {
                EXPECT_EQ(fromFile.CoverArts[0]->Stream.Size(), static_cast<std::int64_t>(l.PictureSize));
            }
        }
    }
}

TEST(MP3LoadReads, APictureNearTheTagsEndBringsTheAudioHeaderAlong) {
    // The end of the file, the head with the first frames, the picture with
    // the bytes behind the tag: the audio header and the look for a FLAC
    // stream behind the tag take no read of their own.
    for (std::size_t padding : {0u, 1000u, 3000u}) {
        for (bool covers : {true, false}) {
            SCOPED_TRACE(testing::Message() << "padding " << padding << " covers " << covers);
            TempCopy file("near.mp3", MP3File({3, 20000, false, padding, false}));
            TTags tags;
            tags.ParseCoverArts = covers;
            EXPECT_LE(ReadCallsOfLoad(tags, file.Path()), 3u);
            EXPECT_GT(tags.ID3v2Tag.PlayTime(), 0.0);
            EXPECT_EQ(tags.CoverArtCount(), covers ? 1 : 0);
        }
    }
}
