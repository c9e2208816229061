// Loading and saving take time in proportion to the size of a tag: hostile
// files with hundreds of thousands of items or frames load and save within a
// bound that a pass per item over the others (quadratic time) would exceed
// many times over.
#include "taglib/core/Tags.h"
#include "taglib/core/MappingHelpers.h"

#include "platform/rtl/Text.h"
#include "support/TestSupport.h"
#include "taglib/containers/mp4/MP4TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace testsupport;
using Bytes = std::vector<std::uint8_t>;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Instrumented code is many times slower; the smaller count still takes
// minutes where the time grows with the square of it.
constexpr int kEntries = 20'000;
#else
constexpr int kEntries = 200'000;
#endif
// Far above what a linear pass over kEntries takes on a busy machine.
constexpr double kBoundSeconds = 10.0;

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Put(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
void PutLE32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A version 2.3 tag of the given frames (identifier, payload) in front of
// an MPEG stream.
Bytes ID3v2File(const std::vector<std::pair<std::string, std::string>>& frames) {
    Bytes body;
    for (const auto& [id, data] : frames) {
        Put(body, id);
        const auto n = static_cast<std::uint32_t>(data.size());
        for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<std::uint8_t>(n >> shift));
        body.insert(body.end(), 2, 0);
        Put(body, data);
    }
    Bytes file;
    Put(file, "ID3");
    file.insert(file.end(), {3, 0, 0});
    const auto n = static_cast<std::uint32_t>(body.size());
    for (int shift = 21; shift >= 0; shift -= 7) file.push_back(static_cast<std::uint8_t>(n >> shift & 0x7F));
    file.insert(file.end(), body.begin(), body.end());
    const Bytes audio = ReadFileBytes(FixturePath("mp3/base.mp3"));
    file.insert(file.end(), audio.begin(), audio.end());
    return file;
}

// An MPEG stream followed by an APEv2 tag with the given text items.
Bytes APEv2File(const std::vector<std::pair<std::string, std::string>>& items) {
    Bytes region;
    for (const auto& [key, value] : items) {
        PutLE32(region, static_cast<std::uint32_t>(value.size()));
        PutLE32(region, 0);
        Put(region, key);
        region.push_back(0);
        Put(region, value);
    }
    Bytes file = ReadFileBytes(FixturePath("mp3/base.mp3"));
    for (const std::uint32_t flags : {0xA0000000u, 0x80000000u}) {
        if (flags == 0x80000000u) file.insert(file.end(), region.begin(), region.end());
        Put(file, "APETAGEX");
        PutLE32(file, 2000);
        PutLE32(file, static_cast<std::uint32_t>(region.size() + 32));
        PutLE32(file, static_cast<std::uint32_t>(items.size()));
        PutLE32(file, flags);
        file.insert(file.end(), 8, 0);
    }
    return file;
}

std::string N(int i) { return std::to_string(i); }

// Loads the file, sets a title and saves; the time of the save with the edit.
double EditAndSave(const std::filesystem::path& p, TTags& tags) {
    EXPECT_EQ(tags.LoadFromFile(p), 0);
    const auto start = std::chrono::steady_clock::now();
    tags.SetText(u"TITLE", u"new");
    EXPECT_EQ(tags.SaveToFile(p), 0);
    return SecondsSince(start);
}

}  // namespace

TEST(LargeTags, ManyAPEv2ItemsLoadAndSaveInBoundedTime) {
    std::vector<std::pair<std::string, std::string>> items;
    for (int i = 0; i < kEntries; ++i) items.push_back({"Key" + N(i), "value " + N(i)});
    TempCopy f("many_ape.mp3", APEv2File(items));
    TTags tags;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
    EXPECT_LT(SecondsSince(start), kBoundSeconds);
    ASSERT_EQ(tags.Count(), kEntries);
    EXPECT_EQ(tags.GetText(u"KEY" + std::u16string(u"7")), u"value 7");

    start = std::chrono::steady_clock::now();
    tags.SetText(u"TITLE", u"new");
    ASSERT_EQ(tags.SaveToFile(f.Path(), ttAPEv2), 0);
    EXPECT_LT(SecondsSince(start), kBoundSeconds);
    TAPEv2Tag back;
    ASSERT_EQ(back.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(back.Count(), kEntries + 1);
}

TEST(LargeTags, ID3v2FramesMergeOverManyAPEv2ItemsInBoundedTime) {
    // Every frame's name is taken out of the items merged before it.
    std::vector<std::pair<std::string, std::string>> frames, items;
    for (int i = 0; i < kEntries / 4; ++i) {
        frames.push_back({"TXXX", std::string("\0", 1) + "D" + N(i) + std::string("\0", 1) + "v"});
        items.push_back({"Other" + N(i), "x"});
    }
    Bytes file = ID3v2File(frames);
    const Bytes ape = APEv2File(items);
    const auto audioSize = ReadFileBytes(FixturePath("mp3/base.mp3")).size();
    file.insert(file.end(), ape.begin() + static_cast<std::ptrdiff_t>(audioSize), ape.end());
    TempCopy f("merge.mp3", file);
    TTags tags;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
    EXPECT_LT(SecondsSince(start), kBoundSeconds);
    EXPECT_EQ(tags.Count(), 2 * (kEntries / 4));
}

TEST(LargeTags, ManyListPairsLoadInBoundedTime) {
    std::string pairs(1, '\0');
    for (int i = 0; i < 2 * kEntries; ++i) pairs += "role" + N(i) + std::string("\0", 1) + "p" + N(i) + std::string("\0", 1);
    TempCopy f("tipl.mp3", ID3v2File({{"TIPL", pairs}}));
    TTags tags;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
    EXPECT_LT(SecondsSince(start), kBoundSeconds);
    const std::u16string value = tags.GetText(u"TIPL");
    EXPECT_EQ(value.substr(0, 16), u"role0\r\np0\r\nrole1");
    EXPECT_EQ(std::count(value.begin(), value.end(), u'\n'), 4 * kEntries - 1);  // role, person: two lines a pair
}

TEST(LargeTags, ManyNumberPairsMergeInBoundedTime) {
    // Each "n/m" replaces the total of the pair before it.
    std::vector<std::pair<std::string, std::string>> frames;
    for (int i = 0; i < kEntries; ++i) frames.push_back({"TRCK", std::string("\0", 1) + N(i) + "/" + N(i + 1)});
    TempCopy f("pairs.mp3", ID3v2File(frames));
    TTags tags;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
    EXPECT_LT(SecondsSince(start), kBoundSeconds);
    EXPECT_EQ(tags.Count(), kEntries + 1);
    EXPECT_EQ(tags.TypeCount(u"TOTALTRACKS"), 1);
    EXPECT_EQ(tags.GetText(u"TOTALTRACKS"), U16(N(kEntries)));
    EXPECT_EQ(tags.Tags.back()->Name, u"TOTALTRACKS");
}

// SetText and a save on files of many frames of one kind: text frames of
// one identifier, comments (all alike, and each with its own description)
// and user texts (each with its own description, and all of one).
TEST(LargeTags, EditAndSaveOfManyFramesInBoundedTime) {
    struct TCase {
        const char* Name;
        std::string ID;
        std::string (*Payload)(int);
        int FramesAfterSave;  // -1: as many as were loaded
    };
    const TCase cases[] = {
        {"TIT2", "TIT2", [](int i) { return std::string("\0t", 2) + N(i); }, 1},
        {"COMM alike", "COMM", [](int i) { return std::string("\0eng\0c", 6) + N(i); }, 2},
        {"COMM described", "COMM", [](int i) { return std::string("\0eng", 4) + "d" + N(i) + std::string("\0c", 2); }, -1},
        {"TXXX described", "TXXX", [](int i) { return std::string("\0", 1) + "D" + N(i) + std::string("\0v", 2); }, -1},
        {"TXXX alike", "TXXX", [](int i) { return std::string("\0D\0v", 4) + N(i); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::pair<std::string, std::string>> frames;
        for (int i = 0; i < kEntries; ++i) frames.push_back({c.ID, c.Payload(i)});
        TempCopy f("many.mp3", ID3v2File(frames));
        TTags tags;
        EXPECT_LT(EditAndSave(f.Path(), tags), kBoundSeconds);
        TID3v2Tag back;
        ASSERT_EQ(back.LoadFromFile(f.Path()), 0);
        // The new title, plus the frames of the kind that the save keeps.
        const int expected = c.FramesAfterSave < 0 ? kEntries + 1 : c.FramesAfterSave;
        EXPECT_EQ(back.FrameCount(), expected);
    }
}

TEST(LargeTags, ManyPicturesSaveAsAPEv2InBoundedTime) {
    // Each picture of one type gets a key of its own: "Cover Art (Front)",
    // "Cover Art (Front) 2", ...
    const std::string png("\x89PNG\r\n\x1a\n", 8);
    std::vector<std::pair<std::string, std::string>> frames;
    for (int i = 0; i < kEntries / 4; ++i)
        frames.push_back({"APIC", std::string("\0image/png\0\x03", 12) + "d" + N(i) + std::string("\0", 1) + png});
    TempCopy f("pictures.mp3", ID3v2File(frames));
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
    ASSERT_EQ(tags.CoverArtCount(), kEntries / 4);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(tags.SaveToFile(f.Path(), ttAPEv2), 0);
    EXPECT_LT(SecondsSince(start), kBoundSeconds);
    TAPEv2Tag back;
    ASSERT_EQ(back.LoadFromFile(f.Path()), 0);
    ASSERT_EQ(back.Count(), kEntries / 4);
    // Written upper-cased, as TTags writes every key.
    EXPECT_EQ(back.Frames[0]->Name, u"COVER ART (FRONT)");
    EXPECT_EQ(back.Frames[1]->Name, u"COVER ART (FRONT) 2");
    EXPECT_EQ(back.Frames.back()->Name, u"COVER ART (FRONT) " + U16(N(kEntries / 4)));
}

// FLAC, Ogg Vorbis and Opus files given kEntries distinct comments by mutagen:
// the load, and a save of a new title, each within the bound (the save was
// a pass over the comments per item). The comments read back by mutagen.
TEST(LargeTags, ManyVorbisCommentsLoadAndSaveInBoundedTime) {
    const char* script = R"(
import sys, mutagen
f = mutagen.File(sys.argv[1])
f.tags.clear()
for i in range(int(sys.argv[2])):
    f.tags.append(("KEY%d" % i, "value %d" % i))
f.save()
)";
    for (const char* fixture : {"flacogg/plain.flac", "flacogg/vorbis.ogg", "flacogg/opus.opus"}) {
        SCOPED_TRACE(fixture);
        TempCopy f(fixture);
        int status = -1;
        const std::string out = RunPython(script, {f.Path().string(), N(kEntries)}, &status);
        ASSERT_EQ(status, 0) << out;
        TTags tags;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
        EXPECT_LT(SecondsSince(start), kBoundSeconds);
        ASSERT_EQ(tags.Count(), kEntries);
        EXPECT_LT(EditAndSave(f.Path(), tags), kBoundSeconds);
        const std::string back = RunMutagen(
            "import sys, mutagen\nt = mutagen.File(sys.argv[1]).tags\n"
            "print(len(t), t['title'], t['key7'], t['key" +
                N(kEntries - 1) + "'])\n",
            f.Path());
        EXPECT_EQ(back, N(kEntries + 1) + " ['new'] ['value 7'] ['value " + N(kEntries - 1) + "']\n");
    }
}

TEST(LargeTags, MultipleListOfManyItemsInBoundedTime) {
    struct TCase {
        const char* Name;
        std::u16string (*Value)(int);
        int Lines;
    };
    const TCase cases[] = {
        {"distinct", [](int i) { return U16("value " + N(i)); }, kEntries},
        {"alike", [](int) { return std::u16string(u"Same"); }, 1},
        {"two lines each", [](int i) { return U16("a" + N(i) + "\r\nb" + N(i)); }, 2 * kEntries},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTags tags;
        for (int i = 0; i < kEntries; ++i) AddItem(tags, u"ARTIST", c.Value(i));
        AddItem(tags, u"TITLE", u"t");
        const auto start = std::chrono::steady_clock::now();
        TStringList list;
        ASSERT_TRUE(tags.GetMultipleList(u"artist", list));
        EXPECT_LT(SecondsSince(start), kBoundSeconds);
        ASSERT_EQ(list.Count(), c.Lines);
        EXPECT_EQ(list[0], c.Value(0).substr(0, c.Value(0).find(u'\r')));
    }
}

// MP4 files of many items: each freeform item with a name of its own, and
// many atoms of one name (several values of one item). A title edit and a
// save keep every item; so does a save that changes every value.
TEST(LargeTags, EditAndSaveOfManyMP4ItemsInBoundedTime) {
    using namespace mp4test;
    const int count = kEntries / 2;
    struct TCase {
        const char* Name;
        Bytes (*Item)(int);
        std::u16string Probe;  // an item name the reload checks
    };
    const TCase cases[] = {
        {"freeform", [](int i) { return Freeform("com.apple.iTunes", "Key" + N(i), "value " + N(i)); }, u"KEY7"},
        {"one name", [](int i) { return TextItem("\xA9" "ART", "Artist " + N(i)); }, u"ARTIST"},
    };
    for (const auto& c : cases) {
        Bytes ilst;
        for (int i = 0; i < count; ++i) {
            const Bytes item = c.Item(i);
            ilst.insert(ilst.end(), item.begin(), item.end());
        }
        const Bytes file = Build({"large", {"moov", "mdat"}}, MetaWithItems(ilst)).File;
        for (bool everyValue : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (everyValue ? ", every value changed" : ""));
            TempCopy f("many.m4a", file);
            TTags tags;
            ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
            const auto start = std::chrono::steady_clock::now();
            if (everyValue)
                for (auto& item : tags.Tags) item->Value += u" changed";
            tags.SetText(u"TITLE", u"new");
            ASSERT_EQ(tags.SaveToFile(f.Path()), 0);
            EXPECT_LT(SecondsSince(start), kBoundSeconds);
            TMP4Tag back;
            ASSERT_EQ(back.LoadFromFile(f.Path()), mp4Success);
            EXPECT_EQ(back.Count(), count + 1);
            TTags reloaded;
            ASSERT_EQ(reloaded.LoadFromFile(f.Path()), 0);
            EXPECT_EQ(reloaded.Count(), count + 1);
            EXPECT_EQ(reloaded.GetText(u"TITLE"), u"new");
            EXPECT_EQ(reloaded.GetText(c.Probe).ends_with(u" changed"), everyValue);
        }
    }
}
