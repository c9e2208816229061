// Save routes, removal and their results, on real files.
#include "taglib/core/Tags.h"
#include "taglib/core/MappingHelpers.h"

#include "platform/rtl/FileUtils.h"
#include "support/TestSupport.h"
#include "taglib/containers/OggPages.h"
#include "taglib/id3ape/EndTags.h"

#include <gtest/gtest.h>

#include <set>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr char16_t kTitle[] = u"Route title";

enum TFormat { fAPEv2, fID3v1, fID3v2, fFlac, fOgg, fWAV };
using TFormats = std::set<TFormat>;

// The formats of the three we can read back that hold kTitle.
TFormats FormatsWithTitle(const fs::path& p) {
    TFormats found;
    TAPEv2Tag ape;
    if (ape.LoadFromFile(p) == 0 && ape.GetText(u"TITLE") == kTitle) found.insert(fAPEv2);
    TID3v1Tag v1;
    if (v1.LoadFromFile(p) == 0 && v1.Title == kTitle) found.insert(fID3v1);
    TTags v2;
    v2.TagLoadPriority = {ttID3v2};
    v2.LoadFromFile(p);
    if (v2.ID3v2Tag.Loaded && v2.GetText(u"TITLE") == kTitle) found.insert(fID3v2);
    TFlacTag flac;
    if (flac.LoadFromFile(p) == 0 && flac.GetText(u"TITLE") == kTitle) found.insert(fFlac);
    TOpusTag ogg;
    if (ogg.LoadFromFile(p) == 0 && ogg.GetText(u"TITLE") == kTitle) found.insert(fOgg);
    TWAVTag wav;
    if (wav.LoadFromFile(p) == 0 && wav.GetText(u"INAM") == kTitle) found.insert(fWAV);
    return found;
}

// A copy of a fixture that carries the given tags first.
void AddTags(const fs::path& p, const TFormats& formats) {
    if (formats.count(fAPEv2)) {
        TAPEv2Tag ape;
        ape.SetText(u"Title", u"old ape");
        ASSERT_EQ(ape.SaveToFile(p), 0);
    }
    if (formats.count(fID3v1)) {
        TID3v1Tag v1;
        v1.Title = u"old v1";
        ASSERT_EQ(v1.SaveToFile(p, false), 0);
    }
    if (formats.count(fID3v2)) {
        TTags t;
        AddItem(t, u"TITLE", u"old v2");
        ASSERT_EQ(t.SaveToFile(p, ttID3v2), 0);
    }
}

struct TRouteRow {
    const char* Name;
    const char* Fixture;       // content; empty: 4 KiB of bytes of no known kind
    TFormats Existing;         // tags the loaded file carries
    const char* SaveAs;        // empty: the file loaded; else a copy under this name
    TTagType TagType;
    TFormats Written;
    int Result;
};

const TRouteRow kRoutes[] = {
    // (a) the formats loaded; ID3v1 alone does not count, so (b) adds ID3v2.
    {"ID3v1OnlyGetsID3v2", "mp3/base.mp3", {fID3v1}, "", ttAutomatic, {fID3v1, fID3v2}, 0},
    {"APEv2OnlyStaysAPEv2", "mp3/base.mp3", {fAPEv2}, "", ttAutomatic, {fAPEv2}, 0},
    {"AllThreeWritten", "mp3/base.mp3", {fAPEv2, fID3v1, fID3v2}, "", ttAutomatic, {fAPEv2, fID3v1, fID3v2}, 0},
    // (b) MPEG content under another name: the loaded formats are not used.
    {"OtherNameByContent", "mp3/base.mp3", {fAPEv2}, "other.bin", ttAutomatic, {fID3v2}, 0},
    {"NoTagsByContent", "mp3/base.mp3", {}, "", ttAutomatic, {fID3v2}, 0},
    // (c) unknown content: the extension decides.
    {"UnknownContentMP3Extension", "", {}, "new.MP3", ttAutomatic, {fID3v2}, 0},
    {"UnknownContentAndExtension", "", {}, "new.xyz", ttAutomatic, {fAPEv2}, 0},
    {"UnknownContentNoExtension", "", {}, "noext", ttAutomatic, {fAPEv2}, 0},
    // A WAV file without tags goes by its content: an ID3v2 chunk, then the
    // INFO list; one with an INFO list that holds every item keeps to it.
    {"UntaggedWaveGetsID3v2AndInfo", "formats/wav.wav", {}, "", ttAutomatic, {fID3v2, fWAV}, 0},
    {"WaveWithInfoKeepsToIt", "wav/ffmpeg-info.wav", {}, "", ttAutomatic, {fWAV}, 0},
    // Host content: the ID3v2 tag goes into its chunk (or, in DSF, behind the
    // audio), never in front of the host.
    {"WaveTakesID3v2InItsChunk", "formats/wav.wav", {}, "", ttID3v2, {fID3v2}, 0},
    {"RF64TakesID3v2InItsChunk", "formats/rf64.wav", {}, "", ttID3v2, {fID3v2}, 0},
    {"AiffTakesID3v2InItsChunk", "formats/aiff.aiff", {}, "", ttAutomatic, {fID3v2}, 0},
    {"AifcTakesID3v2InItsChunk", "formats/aifc.aifc", {}, "", ttAutomatic, {fID3v2}, 0},
    {"DsfTakesID3v2BehindTheAudio", "formats/dsf.dsf", {}, "", ttAutomatic, {fID3v2}, 0},
    {"DsdiffTakesID3v2InItsChunk", "formats/dsdiff.dff", {}, "", ttAutomatic, {fID3v2}, 0},
    {"FlacByContent", "formats/flac.flac", {}, "", ttAutomatic, {fFlac}, 0},
    {"OggByContent", "formats/opus.opus", {}, "", ttAutomatic, {fOgg}, 0},
    // MP4 content is written as MP4 (none of the three formats read back here).
    {"MP4ByContent", "formats/mp4_aac.m4a", {}, "", ttAutomatic, {}, 0},
    // One format named.
    {"NamedID3v1", "mp3/base.mp3", {}, "", ttID3v1, {fID3v1}, 0},
    {"NamedLyrics2", "mp3/base.mp3", {}, "", ttLyrics2, {fID3v1}, 0},
    {"NamedAPEv2", "mp3/base.mp3", {fID3v2}, "", ttAPEv2, {fAPEv2}, 0},
    {"NamedID3v2", "mp3/base.mp3", {fAPEv2}, "", ttID3v2, {fID3v2}, 0},
    {"NamedNone", "mp3/base.mp3", {fID3v2}, "", ttNone, {}, 0xFFFF},
    {"NamedMP4Xtra", "mp3/base.mp3", {}, "", ttMP4Xtra, {}, 0xFFFF},
    {"NamedMKV", "mp3/base.mp3", {}, "", ttMKV, {}, 0xFFFF},
};

void PrintTo(const TRouteRow& row, std::ostream* os) { *os << row.Name; }

class SaveRoute : public ::testing::TestWithParam<TRouteRow> {};

}  // namespace

TEST_P(SaveRoute, WritesTheFormatsOfItsRoute) {
    const TRouteRow& row = GetParam();
    TempDir dir;
    // The file loaded keeps the fixture's extension; route (c) reads it.
    const fs::path loaded = dir / ("loaded" + (*row.Fixture ? fs::path(row.Fixture).extension().string() : ".bin"));
    if (*row.Fixture) fs::copy_file(FixturePath(row.Fixture), loaded);
    else WriteFileBytes(loaded, std::vector<std::uint8_t>(4096, 0x55));
    AddTags(loaded, row.Existing);

    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(loaded), 0);
    tags.SetText(u"TITLE", kTitle);
    fs::path target = loaded;
    if (*row.SaveAs) {
        target = dir / row.SaveAs;
        fs::copy_file(loaded, target);
    }
    EXPECT_EQ(tags.SaveToFile(target, row.TagType), row.Result);
    EXPECT_EQ(FormatsWithTitle(target), row.Written);
}

INSTANTIATE_TEST_SUITE_P(Saving, SaveRoute, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Saving, StreamRoutes) {
    TTags tags;
    AddItem(tags, u"TITLE", kTitle);

    TMemoryStream mp3(ReadFileBytes(FixturePath("mp3/base.mp3")));
    EXPECT_EQ(tags.SaveToStream(mp3, true, ttAutomatic), 0);
    TTags back;
    ASSERT_EQ(back.LoadFromStream(mp3), 0);
    EXPECT_TRUE(back.ID3v2Tag.Loaded);
    EXPECT_EQ(back.GetText(u"TITLE"), kTitle);

    // No writer for WMA streams; video comments and unknown content are not written.
    EXPECT_EQ(tags.SaveToStream(mp3, true, ttWMA), 10);
    const auto theoraBytes = ReadFileBytes(FixturePath("formats/ogg_theora.ogv"));
    TMemoryStream theora(theoraBytes);
    EXPECT_EQ(tags.SaveToStream(theora, true, ttAutomatic), 0xFFFF);
    EXPECT_EQ(theora.Bytes().size(), theoraBytes.size());
    TMemoryStream noise(std::vector<std::uint8_t>(2048, 0x55));
    EXPECT_EQ(tags.SaveToStream(noise, true, ttAutomatic), 0xFFFF);
    EXPECT_EQ(tags.SaveToStream(noise, true, ttNone), 0xFFFF);

    // One format named: APEv2 at the end of the stream.
    EXPECT_EQ(tags.SaveToStream(noise, true, ttAPEv2), 0);
    TAPEv2Tag ape;
    ASSERT_EQ(ape.LoadFromStream(noise), 0);
    EXPECT_EQ(ape.GetText(u"TITLE"), kTitle);
}

TEST(Saving, EmptyID3v2TagGivesNothingToWrite) {
    TempCopy f("mp3/base.mp3");
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
    // No items: the ID3v2 codec has no frames and answers its number 2.
    EXPECT_EQ(tags.SaveToFile(f.Path(), ttID3v2), 3);
    EXPECT_EQ(ReadFileBytes(f.Path()), ReadFileBytes(FixturePath("mp3/base.mp3")));
}

// The first failure ends the save: a later format is not written and the
// file keeps its old bytes.
TEST(Saving, AutomaticSaveEndsAtTheFirstFailure) {
    TempCopy f("mp3/base.mp3");
    AddTags(f.Path(), {fAPEv2, fID3v2});
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
    tags.SetText(u"TITLE", kTitle);
    const auto before = ReadFileBytes(f.Path());

    // The file is read-only: the APEv2 codec refuses, the ID3v2 codec's hook
    // lets it write.
    ASSERT_TRUE(SetFileReadOnly(f.Path(), true));
    const auto oldHook = ID3v2ReadOnlyHook;
    ID3v2ReadOnlyHook = [](const fs::path&, int, int& action) { action = 1; };
    const int result = tags.SaveToFile(f.Path(), ttAutomatic);
    ID3v2ReadOnlyHook = oldHook;

    EXPECT_EQ(result, tagsNoExclusiveAccess);
    EXPECT_EQ(FormatsWithTitle(f.Path()), TFormats{});
    EXPECT_EQ(ReadFileBytes(f.Path()), before);
}

TEST(Saving, PreserveFileDateTimeKeepsTheModificationTime) {
    TempCopy f("mp3/base.mp3");
    const timespec old{1'000'000'000, 123'456'789};
    ASSERT_TRUE(SetFileModificationTime(f.Path(), old));
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
    tags.SetText(u"TITLE", kTitle);
    tags.PreserveFileDateTime = true;
    ASSERT_EQ(tags.SaveToFile(f.Path()), 0);
    const auto now = GetFileModificationTime(f.Path());
    ASSERT_TRUE(now);
    EXPECT_EQ(now->tv_sec, old.tv_sec);
    EXPECT_EQ(now->tv_nsec, old.tv_nsec);

    tags.PreserveFileDateTime = false;
    tags.SetText(u"TITLE", u"again");
    ASSERT_EQ(tags.SaveToFile(f.Path()), 0);
    EXPECT_NE(GetFileModificationTime(f.Path())->tv_sec, old.tv_sec);
}

// Every failure of the stream is reported, and a failed save leaves the
// audio behind the tag as it was or reports a failure.
TEST(Saving, FailingStreamIsReported) {
    TTags tags;
    AddItem(tags, u"TITLE", kTitle);
    AddItem(tags, u"ARTIST", u"someone");
    const auto original = ReadFileBytes(FixturePath("mp3/base.mp3"));
    bool sawSuccess = false;
    for (int budget = 0; budget < 400 && !sawSuccess; ++budget) {
        TMemoryStream inner(original);
        FailingStream failing(inner, budget);
        const int result = tags.SaveToStream(failing, false, ttID3v2);
        if (failing.Failed()) {
            EXPECT_NE(result, 0) << "budget " << budget;
        } else {
            EXPECT_EQ(result, 0) << "budget " << budget;
            sawSuccess = true;
        }
    }
    EXPECT_TRUE(sawSuccess);
}

TEST(Removal, MissingFileAndNamedFormats) {
    EXPECT_EQ(RemoveTagFromFile("/nonexistent/x.mp3", ttAutomatic), 2);

    TempCopy f("mp3/base.mp3");
    EXPECT_EQ(RemoveTagFromFile(f.Path(), ttNone), 0xFFFF);
    EXPECT_EQ(RemoveTagFromFile(f.Path(), ttLyrics2), 0xFFFF);
    EXPECT_EQ(RemoveTagFromFile(f.Path(), ttMKV), 0xFFFF);
    // Nothing to remove: the codecs' own "no tag" numbers.
    EXPECT_EQ(RemoveTagFromFile(f.Path(), ttAPEv2), 1);
    EXPECT_EQ(RemoveTagFromFile(f.Path(), ttID3v2), 3);
    EXPECT_EQ(RemoveTagFromFile(f.Path(), ttID3v1), 0xFFFF);

    AddTags(f.Path(), {fAPEv2, fID3v1, fID3v2});
    EXPECT_EQ(RemoveTagFromFile(f.Path(), ttID3v2), 0);
    EXPECT_EQ(FormatsWithTitle(f.Path()), TFormats{});
    TAPEv2Tag ape;
    EXPECT_EQ(ape.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(RemoveTagFromFile(f.Path(), ttAPEv2), 0);
    EXPECT_EQ(RemoveTagFromFile(f.Path(), ttID3v1), 0);
    EXPECT_EQ(ReadFileBytes(f.Path()), ReadFileBytes(FixturePath("mp3/base.mp3")));
}

TEST(Removal, AutomaticRemovesEveryTagAndKeepsTheAudio) {
    const auto audio = ReadFileBytes(FixturePath("mp3/base.mp3"));
    TempCopy f("mp3/base.mp3");
    EXPECT_EQ(RemoveTagFromFile(f.Path(), ttAutomatic), 0);  // nothing there is no failure
    AddTags(f.Path(), {fAPEv2, fID3v1, fID3v2});
    EXPECT_EQ(RemoveTagFromFile(f.Path(), ttAutomatic), 0);
    EXPECT_EQ(ReadFileBytes(f.Path()), audio);

    // An APEv2 tag in front of a Lyrics3 block and an ID3v1 tag.
    AddTags(f.Path(), {fAPEv2});
    TID3v1Tag v1;
    v1.Title = u"with lyrics";
    v1.SetLyrics(u"la la");
    ASSERT_EQ(v1.SaveToFile(f.Path(), true), 0);
    EXPECT_EQ(RemoveTagFromFile(f.Path(), ttAutomatic), 0);
    EXPECT_EQ(ReadFileBytes(f.Path()), audio);
}

TEST(Removal, AutomaticReportsFailures) {
    TempCopy f("mp3/base.mp3");
    AddTags(f.Path(), {fAPEv2, fID3v2});
    const auto before = ReadFileBytes(f.Path());
    ASSERT_TRUE(SetFileReadOnly(f.Path(), true));
    EXPECT_EQ(RemoveTagFromFile(f.Path(), ttAutomatic), tagsNoExclusiveAccess);
    EXPECT_EQ(ReadFileBytes(f.Path()), before);
}

// An Ogg comment packet whose items run past its end is removed like any
// other: a valid empty packet with the file's vendor takes its place, and
// the audio stays. Missing files and files without a comment header give
// the codec's own numbers (4, 9), which the removal of every format reads
// as "no such tag" on content of no known kind.
TEST(Removal, BrokenOggCommentPacketIsReplacedByAnEmptyOne) {
    const auto good = ReadFileBytes(FixturePath("flacogg/vorbis.ogg"));
    TOpusTag probe;
    ASSERT_EQ(probe.LoadFromFile(FixturePath("flacogg/vorbis.ogg")), 0);
    const auto spage = static_cast<std::size_t>(probe.Info.SPagePos);
    TMemoryStream s(good);
    TOggHeader page;
    ASSERT_TRUE(ReadOggPageHeader(s, static_cast<std::int64_t>(spage), page));
    // The item count behind the vendor text, made far too large.
    const std::size_t vendorLength = spage + static_cast<std::size_t>(page.HeaderSize()) + 7;
    const std::size_t count = vendorLength + 4 + (good[vendorLength] | good[vendorLength + 1] << 8);
    auto broken = good;
    std::fill_n(broken.begin() + static_cast<std::ptrdiff_t>(count), 4, 0x7F);
    std::vector<std::uint8_t> bytes(broken.begin() + static_cast<std::ptrdiff_t>(spage),
                                    broken.begin() + static_cast<std::ptrdiff_t>(spage + page.PageSize()));
    SetOggPageChecksum(bytes);
    std::copy(bytes.begin(), bytes.end(), broken.begin() + static_cast<std::ptrdiff_t>(spage));
    TempCopy f("broken.ogg", broken);
    TOpusTag loaded;
    ASSERT_EQ(loaded.LoadFromFile(f.Path()), oggBrokenComment);

    EXPECT_EQ(RemoveTagFromFile(f.Path(), ttOpusVorbis), 0);
    TOpusTag back;
    ASSERT_EQ(back.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(back.Count(), 0);
    EXPECT_EQ(back.VendorString, probe.VendorString);
    EXPECT_EQ(AudioPacketChecksums(f.Path()), AudioPacketChecksums(FixturePath("flacogg/vorbis.ogg")));
    EXPECT_EQ(RunMutagen("import sys, mutagen\nprint(len(mutagen.File(sys.argv[1]).tags))", f.Path()), "0\n");

    TempDir dir;
    EXPECT_EQ(RemoveOpusVorbisTagFromFile(dir / "missing.ogg", 0, false), oggUnexpected);
    TempCopy unknown("unknown.bin", BytesOf("neither Ogg nor anything else"));
    EXPECT_EQ(RemoveOpusVorbisTagFromFile(unknown.Path(), 0, false), oggUnexpected);
    EXPECT_EQ(RemoveTagFromFile(unknown.Path(), ttOpusVorbis), tagsWrongKind);
    EXPECT_EQ(RemoveTagFromFile(unknown.Path(), ttAutomatic), 0);
    EXPECT_EQ(ReadFileBytes(unknown.Path()), BytesOf("neither Ogg nor anything else"));
}
