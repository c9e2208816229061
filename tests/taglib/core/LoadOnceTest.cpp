// A load opens the file once and hands that stream to every codec; what it
// reads does not grow with the audio.
#include "taglib/core/Tags.h"
#include "platform/rtl/Text.h"
#include "taglib/core/TagFormats.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace testsupport;

namespace {

// Bytes that read calls returned during one load (the counter's own file
// is read the same way before and after).
std::uint64_t BytesReadByLoad(const std::filesystem::path& p, bool covers) {
    TTags tags;
    // This has to be set before the load, which decides then whether to read the picture bytes.
    tags.ParseCoverArts = covers;
    const std::uint64_t before = BytesReadSoFar();
    EXPECT_EQ(tags.LoadFromFile(p), 0);
    const std::uint64_t after = BytesReadSoFar();
    // A load that missed the tag would read very little and pass the upper limits for the wrong
    // reason.
    EXPECT_TRUE(tags.ID3v2Tag.Loaded);
    return after - before;
}

// An ID3v2.3 tag with a title and a front cover of `pictureSize` bytes.
std::vector<std::uint8_t> TagWithPicture(std::size_t pictureSize) {
    auto frame = [](const char* id, const std::vector<std::uint8_t>& payload) {
        std::vector<std::uint8_t> f(id, id + 4);
        // Version 2.3 frame sizes are plain big-endian: a payload of 300 bytes gives 0, 0, 1, 44.
        for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<std::uint8_t>(payload.size() >> shift));
        f.push_back(0);
        f.push_back(0);
        f.insert(f.end(), payload.begin(), payload.end());
        return f;
    };
    // Encoding, MIME type with its zero, picture type 3 and an empty description take 1 + 10 + 3 =
    // 14 bytes. The picture starts at FF D8, hence the 14 added to the size in the loop.
    std::vector<std::uint8_t> apic = Concat({{0}, BytesOf("image/jpeg"), {0, 3, 0, 0xFF, 0xD8, 0xFF, 0xE0}});
    while (apic.size() < pictureSize + 14) apic.push_back(static_cast<std::uint8_t>(apic.size() * 13));
    const auto frames = Concat({frame("TIT2", Concat({{0}, BytesOf("Title")})), frame("APIC", apic),
                                std::vector<std::uint8_t>(512, 0)});
    std::vector<std::uint8_t> tag = {'I', 'D', '3', 3, 0, 0};
    // The tag size holds 7 bits in each byte. For a 20000-byte picture the frames and padding take
    // 20552 bytes, written as 0, 1, 32, 72.
    for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<std::uint8_t>((frames.size() >> shift) & 0x7F));
    return Concat({tag, frames});
}

}  // namespace

TEST(LoadOnce, EveryCodecReadsFromTheOneStream) {
    const auto path = FixturePath("mp3/v1v2ape.mp3");
    TTags fromFile;
    ASSERT_EQ(fromFile.LoadFromFile(path), 0);
    EXPECT_TRUE(fromFile.ID3v2Tag.Loaded);
    EXPECT_TRUE(fromFile.APEv2Tag.Loaded);
    EXPECT_TRUE(fromFile.ID3v1Tag.Loaded);
    // The codecs are handed a stream, yet each must still know the name of the file it came from.
    EXPECT_EQ(fromFile.ID3v2Tag.SourceFileName, path);
    EXPECT_EQ(fromFile.APEv2Tag.FileName, path);
    EXPECT_EQ(fromFile.ID3v1Tag.SourceFileName, path);

    // The same items and pictures as a load from the file's bytes.
    const auto bytes = ReadFileBytes(path);
    TTags fromMemory;
    ASSERT_EQ(fromMemory.LoadFromMemory(bytes.data(), static_cast<std::int64_t>(bytes.size())), 0);
    // Two loads without pictures would also compare equal, so there has to be at least one.
    ASSERT_GT(fromFile.CoverArtCount(), 0);
    ExpectSameItemsAndPictures(fromFile, fromMemory);
}

TEST(LoadOnce, ContainerCodecsReadFromTheOneStreamToo) {
    struct TCase {
        const char* Fixture;
        // Function pointers hide that Loaded is a field in some codecs and a method in the MP4
        // one.
        bool (*Loaded)(const TTags&);
        // The lambdas for this field spell out their return type. Without it they would return the
        // path by value and not convert to this pointer type.
        const std::filesystem::path& (*FileName)(const TTags&);
    };
    const TCase cases[] = {
        {"flacogg/tagged.flac", [](const TTags& t) { return t.FlacTag.Loaded; },
         [](const TTags& t) -> const std::filesystem::path& { return t.FlacTag.FileName; }},
        {"flacogg/id3v2.flac", [](const TTags& t) { return t.FlacTag.Loaded; },
         [](const TTags& t) -> const std::filesystem::path& { return t.FlacTag.FileName; }},
        {"flacogg/vorbis.ogg", [](const TTags& t) { return t.OggVorbisAndOpusTag.Loaded; },
         [](const TTags& t) -> const std::filesystem::path& { return t.OggVorbisAndOpusTag.FileName; }},
        {"flacogg/opus.opus", [](const TTags& t) { return t.OggVorbisAndOpusTag.Loaded; },
         [](const TTags& t) -> const std::filesystem::path& { return t.OggVorbisAndOpusTag.FileName; }},
        {"mp4/mutagen.m4a", [](const TTags& t) { return t.MP4Tag.Loaded(); },
         [](const TTags& t) -> const std::filesystem::path& { return t.MP4Tag.FileName; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Fixture);
        const auto path = FixturePath(c.Fixture);
        TTags fromFile;
        ASSERT_EQ(fromFile.LoadFromFile(path), 0);
        EXPECT_TRUE(c.Loaded(fromFile));
        EXPECT_EQ(c.FileName(fromFile), path);
        const auto bytes = ReadFileBytes(path);
        TTags fromMemory;
        ASSERT_EQ(fromMemory.LoadFromMemory(bytes.data(), static_cast<std::int64_t>(bytes.size())), 0);
        // A load from memory must reach the same codec, with no file name to go by.
        EXPECT_TRUE(c.Loaded(fromMemory));
        ASSERT_GT(fromFile.Count(), 0);
        ExpectSameItemsAndPictures(fromFile, fromMemory);
    }
}

TEST(LoadOnce, FoldersAndMissingNamesGiveFive) {
    TempDir dir;
    TTags t;
    // A folder exists but cannot be loaded as a file, so it gives the same 5 as an empty or
    // missing name.
    EXPECT_EQ(t.LoadFromFile(dir.Path()), 5);
    EXPECT_FALSE(t.Loaded);
    EXPECT_EQ(t.LoadFromFile(""), 5);
    EXPECT_EQ(t.LoadFromFile(dir / "missing.mp3"), 5);
}


TEST(LoadOnce, AReusedObjectLoadsWhatAFreshOneLoads) {
    // Each load starts from nothing: what an earlier file left in the codec
    // objects is gone, whichever formats the next file holds or lacks.
    const std::vector<std::string> files = {"mp3/v1v2ape.mp3", "wav/broadcast.wav", "flacogg/id3v2.flac",
                                            "mp4/mutagen.m4a", "flacogg/vorbis.ogg", "wma/mutagen.wma",
                                            "flacogg/tagged.flac", "wav/leading-id3.wav", "mp3/v1v2ape.mp3"};
    // Writes the state of an object as one text, so that any leftover shows up as a difference.
    // With mp4Name off, the MP4 file name is left blank.
    auto describe = [](const TTags& t, bool mp4Name = true) {
        std::string d = std::to_string(t.Loaded) + " " + t.FileName.string() + "\n";
        // Going through the format table covers the loaded state and size of every format it
        // lists.
        for (const TTagFormat& f : TagFormats())
            d += std::to_string(f.Type) + ":" + std::to_string(f.Loaded(t)) + "/" + std::to_string(f.Size(t)) + " ";
        d += "\n" + t.ID3v2Tag.SourceFileName.string() + "|" + t.FlacTag.FileName.string() + "|" +
             (mp4Name ? t.MP4Tag.FileName.string() : "") + "|" + t.WAVTag.FileName.string() + "|" + t.WMATag.FileName.string() + "|" +
             t.OggVorbisAndOpusTag.FileName.string() + "|" + t.APEv2Tag.FileName.string() + "|" +
             t.ID3v1Tag.SourceFileName.string() + "\n";
        d += std::to_string(t.ID3v2Tag.Frames.size()) + " " + std::to_string(t.WAVTag.Frames.size()) + " " +
             std::to_string(t.ID3v2Tag.SourceFileType()) + " " + std::to_string(t.ID3v2Tag.PlayTime()) + "\n";
        for (const auto& item : t.Tags) d += U8(item->Name) + "=" + U8(item->Value) + "\n";
        return d;
    };
    // This object lives through the whole loop, while a fresh one is made for each file. The first
    // file comes again at the end, so it is also loaded after all the other formats.
    TTags reused;
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        TTags fresh;
        ASSERT_EQ(fresh.LoadFromFile(FixturePath(name)), 0);
        ASSERT_EQ(reused.LoadFromFile(FixturePath(name)), 0);
        EXPECT_TRUE(reused.Loaded);
        EXPECT_EQ(describe(reused), describe(fresh));
    }
    // A name that cannot be loaded leaves nothing of the last file behind
    // (but the MP4 codec's file name, which only its own load sets).
    TempDir dir;
    // Taken with the MP4 name included, this still matches the blanked texts below, as a new
    // object has no name there.
    const std::string empty = describe(TTags());
    EXPECT_EQ(reused.LoadFromFile(dir / "missing.mp3"), 5);
    EXPECT_EQ(describe(reused, false), empty);
    // Loading a real file again gives the folder case something to clear as well.
    ASSERT_EQ(reused.LoadFromFile(FixturePath("wav/broadcast.wav")), 0);
    reused.LoadFromFile(dir.Path());
    EXPECT_EQ(describe(reused, false), empty);
}

TEST(LoadOnce, BytesReadDoNotGrowWithTheAudioAndSkipUnparsedPictures) {
    const auto tag = TagWithPicture(20000);
    const auto audio = ReadFileBytes(FixturePath("mp3/base.mp3"));
    std::vector<std::uint8_t> longAudio;
    // Both files carry the same tag, and the second has a hundred times the audio, so any reading
    // that follows the audio's length would show.
    for (int i = 0; i < 100; ++i) longAudio.insert(longAudio.end(), audio.begin(), audio.end());
    TempCopy shortFile("short.mp3", Concat({tag, audio}));
    TempCopy longFile("long.mp3", Concat({tag, longAudio}));

    const std::uint64_t shortRead = BytesReadByLoad(shortFile.Path(), true);
    const std::uint64_t longRead = BytesReadByLoad(longFile.Path(), true);
    // A few digits of the counter file may differ between the two readings.
    EXPECT_LT(longRead, shortRead + 64);
    // The tag is 20562 bytes, so the limit is 28754, far below the audio size checked next.
    EXPECT_LT(longRead, tag.size() + 8192);
    EXPECT_GT(longAudio.size(), 400u * 1024);

    // Without cover arts, the picture bytes are skipped, not read.
    TTags probe;
    ASSERT_EQ(probe.LoadFromFile(longFile.Path()), 0);
    ASSERT_EQ(probe.CoverArtCount(), 1);
    // The stream holds the picture alone, without the 14 bytes of fields before it.
    EXPECT_EQ(probe.CoverArts[0]->Stream.Size(), 20000);
    const std::uint64_t withoutCovers = BytesReadByLoad(longFile.Path(), false);
    EXPECT_LT(withoutCovers, 8192u);
    // Leaving out covers must save the whole picture, give or take the 64 bytes allowed for the
    // counter.
    EXPECT_LE(withoutCovers + 20000, longRead + 64);
}

TEST(TagFormatTable, EveryTypeFindsItsOwnRowAndOthersNone) {
    for (const TTagFormat& row : TagFormats()) {
        SCOPED_TRACE(row.Type);
        // Comparing addresses also catches two rows with the same type, since one of them would
        // find the other.
        EXPECT_EQ(FindTagFormat(row.Type), &row);
    }
    // Besides types that have no row, the list holds values outside the table on both sides, which
    // must give null too.
    for (const TTagType other : {ttNone, ttAutomatic, ttMP4Xtra, ttLyrics2, static_cast<TTagType>(-1),
                                 static_cast<TTagType>(1000)}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(FindTagFormat(other), nullptr);
    }
}
