// A thread keeps the item lists, the long item names and the codec lists of
// finished containers for the next one, and codec objects start without a
// Clear of their own. A container made after others, and one cleared after a
// load, hold what a container made in a thread that never loaded anything
// holds; names made in a kept name's room are exactly the names asked for.
#include "taglib/core/Tags.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

// The state of the container and its codec objects that a load, a Clear or
// the constructor sets. The MP4 object's Clear keeps its file name.
std::string State(const TTags& t, bool mp4FileName = true) {
    std::string out;
    auto add = [&out](const char* name, auto value) { out += std::string(name) + "=" + std::to_string(value) + "\n"; };
    add("items", t.Tags.size());
    for (const auto& item : t.Tags) {
        out += U8(item->Name) + "=" + U8(item->Value) + "|" + U8(item->SortWith) + "|" + U8(item->Language) + "|" +
               U8(item->Description) + "\n";
        add("kind", static_cast<int>(item->ExtTagType));
        add("assigned", static_cast<int>(item->AssignedExtTagType));
        add("parent", item->Parent == &t);
        add("parsed", item->AlreadyParsed);
    }
    add("pictures", t.CoverArts.size());
    for (const auto& picture : t.CoverArts)
        out += U8(picture->Name) + "|" + U8(picture->Description) + "|" + U8(picture->MIMEType) + "|" +
               std::to_string(picture->Stream.Size()) + "|" + std::to_string(picture->Parent == &t) + "\n";
    add("loaded", t.Loaded);
    add("audio", t.SourceAudioAttributes != nullptr);

    const TID3v1Tag& v1 = t.ID3v1Tag;
    out += U8(v1.Title) + U8(v1.Artist) + U8(v1.Album) + U8(v1.Year) + U8(v1.Comment) + U8(v1.TrackString) +
           U8(v1.Genre) + v1.SourceFileName.string() + "\n";
    add("v1.loaded", v1.Loaded);
    add("v1.revision1", v1.Revision1);
    add("v1.track", v1.Track);
    add("v1.lyrics", v1.LyricsFrames.size());
    add("v1.lyricssize", v1.LyricsSize());
    add("v1.filesize", v1.FileSize());

    const TAPEv2Tag& ape = t.APEv2Tag;
    out += ape.FileName.string() + "\n";
    add("ape.frames", ape.Frames.size());
    add("ape.loaded", ape.Loaded);
    add("ape.version", ape.Version);
    add("ape.flags", ape.Flags);
    add("ape.size", ape.Size);
    add("ape.filesize", ape.FileSize());

    const TMP4Tag& mp4 = t.MP4Tag;
    if (mp4FileName) out += mp4.FileName.Path().string() + "\n";
    add("mp4.atoms", mp4.Atoms.size());
    add("mp4.xtras", mp4.Xtras.size());
    add("mp4.version", mp4.Version);
    add("mp4.flags", mp4.Flags);
    add("mp4.valid", mp4.Valid());
    add("mp4.loaded", mp4.Loaded());
    add("mp4.partly", mp4.PartlyRead());
    add("mp4.filesize", mp4.FileSize());
    add("mp4.mdat", mp4.mdatAtomPosition() + mp4.mdatAtomSize());
    add("mp4.moov", mp4.AtommoovPosition() + mp4.AtommoovSize());
    add("mp4.udta", mp4.AtomudtaPosition() + mp4.AtomudtaSize());
    add("mp4.meta", mp4.AtommetaPosition() + mp4.AtommetaSize());
    add("mp4.ilst", mp4.AtomilstPosition() + mp4.AtomilstSize());
    add("mp4.playtime", mp4.Playtime());
    add("mp4.audio", mp4.AudioChannelCount() + mp4.AudioResolution() + mp4.AudioSampleRate() + mp4.BitRate());
    add("mp4.video", mp4.VideoWidth() + mp4.VideoHeight());
    add("mp4.format", static_cast<int>(mp4.AudioFormat()));
    add("mp4.padding", mp4.PaddingToWrite);

    const TFlacTag& flac = t.FlacTag;
    add("flac.items", flac.Tags.size());
    add("flac.pictures", flac.MetaBlocksCoverArts.size());
    add("flac.other", flac.aMetaBlockOther.size());
    add("flac.loaded", flac.Loaded);
    add("flac.exists", flac.Exists());
    out += U8(flac.VendorString) + "\n";

    add("id3v2.frames", t.ID3v2Tag.Frames.size());
    add("id3v2.loaded", t.ID3v2Tag.Loaded);
    add("wav.frames", t.WAVTag.Frames.size());
    add("wma.frames", t.WMATag.Frames.size());
    return out;
}

std::string NewInFreshThread(bool mp4FileName = true) {
    std::string out;
    std::thread fresh([&] {
        TTags tags;
        out = State(tags, mp4FileName);
    });
    fresh.join();
    return out;
}

const char* const kFiles[] = {"id3v2/mutagen23.mp3", "apev2/ape_mutagen.mp3", "apev2/id3v1_mutagen.mp3",
                              "flacogg/tagged.flac", "mp4/mutagen.m4a",       "mp4/xtra.m4a",
                              "wav/ffmpeg-info.wav", "wma/mutagen.wma"};

}  // namespace

TEST(SpareItems, ANewOrClearedContainerHoldsWhatAFirstNewOneHolds) {
    const std::string first = NewInFreshThread();
    const std::string firstWithoutMP4Name = NewInFreshThread(false);
    // The fresh state has no trace of a load.
    EXPECT_NE(first.find("items=0\n"), std::string::npos);
    for (const char* name : kFiles) {
        SCOPED_TRACE(name);
        {
            TTags loaded;
            ASSERT_EQ(loaded.LoadFromFile(FixturePath(name)), 0);
            ASSERT_GT(loaded.Count(), 0);
            EXPECT_NE(State(loaded), first);
            loaded.Clear();
            EXPECT_EQ(State(loaded, false), firstWithoutMP4Name);
        }
        // Made after the loaded one was destroyed: takes what that one left.
        TTags next;
        EXPECT_EQ(State(next), first);
    }
}

TEST(SpareItems, LoadsAfterOthersGiveWhatAFirstLoadGives) {
    for (const char* name : kFiles) {
        SCOPED_TRACE(name);
        std::string alone;
        std::thread fresh([&] {
            TTags tags;
            tags.LoadFromFile(FixturePath(name));
            alone = State(tags);
        });
        fresh.join();
        // Twice, and with every other file loaded between.
        for (int round = 0; round < 2; ++round) {
            for (const char* other : kFiles) {
                TTags t;
                t.LoadFromFile(FixturePath(other));
            }
            TTags tags;
            tags.LoadFromFile(FixturePath(name));
            EXPECT_EQ(State(tags), alone);
        }
    }
}

TEST(SpareItems, NamesMadeInKeptRoomAreTheNamesAskedFor) {
    const std::vector<std::u16string> kept = {u"ALBUMARTIST", u"TRACKNUMBER", u"RECORDINGDATE", u"DISCNUMBER",
                                              u"A LONGER NAME THAN ANY KEPT ONE ABOVE"};
    {
        TTags before;
        for (const auto& name : kept) before.Add(name)->Value = u"a value longer than a short string";
        ASSERT_NE(before.AddCoverArt(u"Cover art 12"), nullptr);
    }
    // Shorter, equal, longer than the kept names, short ones, empty, and more
    // names than are kept.
    const std::vector<std::u16string> asked = {
        u"TOTALDISCS", u"ABCDEFGH", u"TOTALTRACKS", u"ALBUMARTISTSORT", u"", u"DATE", u"RECORDINGDATE",
        u"X",          u"EIGHTCHR", u"ORIGINALRELEASEDATE WITH MORE", u"COMMENT", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
        u"NINECHARS",  u"TENCHARS10", u"ELEVENCHARS"};
    TTags tags;
    for (const auto& name : asked) {
        TTag* item = tags.Add(name);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->Name, name);
        EXPECT_EQ(item->Name.size(), name.size());
        EXPECT_TRUE(item->Value.empty());
        EXPECT_TRUE(item->Language.empty());
        EXPECT_TRUE(item->Description.empty());
        EXPECT_TRUE(item->SortWith.empty());
        EXPECT_EQ(item->ExtTagType, ettUnknown);
        EXPECT_EQ(item->Parent, &tags);
        EXPECT_FALSE(item->AlreadyParsed);
    }
    ASSERT_EQ(tags.Count(), static_cast<int>(asked.size()));
    // Each item owns its name: changing one leaves the others.
    tags.Tags[0]->Name[0] = u'Z';
    for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_EQ(tags.Tags[i]->Name, asked[i]);
    TCoverArt* picture = tags.AddCoverArt(u"Cover art 1");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Name, u"Cover art 1");
    EXPECT_EQ(picture->Description, u"No description");
    EXPECT_EQ(tags.Exists(u"totaltracks"), 2);
    // Cleared and filled again within one container.
    tags.Clear();
    EXPECT_EQ(tags.Count(), 0);
    for (const auto& name : kept) EXPECT_EQ(tags.Add(name)->Name, name);
}
