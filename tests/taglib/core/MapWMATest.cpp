/*
 * Checks how TTags translates between WMA attributes and its own items, first through the two
 * name-mapping functions alone and then on whole tag objects. In memory, frames are placed in
 * WMATag, LoadWMATags merges them into items, a test edits the items, and PrepareWMATag carries
 * the edits back to the frames for inspection. The order matters: frames have to exist before the
 * merge, and edits show up in the frames only after PrepareWMATag, except for deletion, which
 * reaches them at once. The last test takes the same path through a real file on disk.
 */
#include "taglib/core/Tags.h"

#include "platform/rtl/Text.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// A TTags whose WMA object holds the given string attributes, merged.
void LoadAttributes(TTags& tags, std::initializer_list<std::pair<std::u16string, std::u16string>> attributes) {
    // AddFrame runs once per pair, so a name given twice becomes two frames, which the deletion
    // test relies on. No file has been read, so Loaded is set by hand before the merge.
    for (const auto& [name, text] : attributes) tags.WMATag.AddFrame(name)->SetText(text);
    tags.WMATag.Loaded = true;
    tags.LoadWMATags();
}

// Keeps frame order and repeated names, so comparing with a full list also catches stray or
// duplicate attributes.
std::vector<std::u16string> AttributeNames(const TWMATag& wma) {
    std::vector<std::u16string> out;
    for (const auto& f : wma.Frames) out.push_back(f->Name);
    return out;
}

}  // namespace

TEST(MapWMA, NamesBothWays) {
    struct Case { std::u16string_view attribute, item; };
    // An empty item means the attribute is kept out of the items, while an unknown name such as
    // WM/Foo passes through unchanged.
    const Case loading[] = {
        {u"Author", u"ARTIST"}, {u"WM/Year", u"RECORDINGDATE"}, {u"Description", u"COMMENT"},
        {u"WM/AudioSourceURL", u"OFFICIALAUDIOSOURCEURL"}, {u"WM/Foo", u"WM/Foo"},
        {u"Duration", u""}, {u"WM/Picture", u""}, {u"IsVBR", u""},
    };
    for (const auto& c : loading) EXPECT_EQ(WMAAttributeToTagName(c.attribute), c.item) << U8(c.attribute);
    // Saving is many-to-one and accepts lower case for a known item: both "year" and RECORDINGDATE
    // lead to WM/Year. Names without a counterpart are written as they stand.
    const Case saving[] = {
        {u"WM/Year", u"year"}, {u"WM/Year", u"RECORDINGDATE"}, {u"WM/TrackNumber", u"TRACK"},
        {u"WM/TrackNumber", u"TRACKNUMBER"}, {u"WM/PartOfSet", u"DISC"}, {u"WM/Producer", u"Producer"},
        {u"MyField", u"MyField"}, {u"TOTALTRACKS", u"TOTALTRACKS"},
    };
    for (const auto& c : saving) EXPECT_EQ(TagNameToWMAAttribute(c.item), c.attribute) << U8(c.item);
}

TEST(MapWMA, AttributeNamesMatchExactly) {
    // Names of the same length as a known one, other case, the longest known
    // name, names longer than any known one, and the empty name.
    struct Case { std::u16string_view attribute, item; };
    // A near miss must come back as itself. "WM/Yeat" differs from WM/Year only in its last
    // letter, and "Durxtion" only in the middle of Duration, so a lookup that compared just the
    // length or the ends would wrongly return RECORDINGDATE or an empty name.
    const Case cases[] = {
        {u"WM/Yeat", u"WM/Yeat"},
        {u"author", u"author"},
        {u"AUTHOR", u"AUTHOR"},
        {u"Title", u"TITLE"},
        {u"Rating", u"Rating"},
        {u"WM/ContentGroupDescription", u"GROUPING"},
        {u"WM/ContentGroupDescriptioN", u"WM/ContentGroupDescriptioN"},
        {u"WM/AlbumArtistSortOrder", u"ALBUMARTISTSORT"},
        {u"WM/HasArbitraryDataStream_and_a_much_longer_tail", u"WM/HasArbitraryDataStream_and_a_much_longer_tail"},
        {u"HasArbitraryDataStream", u""},
        {u"ASFLeakyBucketPairs", u""},
        {u"WM/Track", u"TRACK"},
        {u"WM/Playcount", u"PLAYCOUNT"},
        // The first, middle and last units of a known name, another one between.
        {u"WM/Genre", u"GENRE"},
        {u"WM/Xenre", u"WM/Xenre"},
        {u"Durxtion", u"Durxtion"},
        {u"X", u"X"},
        {u"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(WMAAttributeToTagName(c.attribute), c.item) << U8(c.attribute);
    // Every attribute a save writes reads back as the same item.
    for (const std::u16string_view item :
         {u"ARTIST", u"TITLE", u"ALBUMARTIST", u"COMPOSER", u"SUBTITLE", u"MIXARTIST", u"ALBUM", u"COPYRIGHT",
          u"GROUPING", u"GENRE", u"RELEASEDATE", u"RECORDINGDATE", u"TRACKNUMBER", u"DISCNUMBER", u"BPM", u"KEY",
          u"CONDUCTOR", u"LYRICIST", u"PRODUCED", u"STUDIO", u"PUBLISHER", u"ENCODEDBY", u"SOFTWARESETTINGS",
          u"ISRC", u"CATALOGNUMBER", u"DISCSUBTITLE", u"PARTOFSERIES", u"LANGUAGE", u"MEDIA", u"PRODUCER",
          u"ARRANGER", u"ENGINEER", u"DJMIXER", u"MIXER", u"TIPL", u"TMCL", u"RATING", u"POPULARITY", u"QUALITY",
          u"MOOD", u"SITUATION", u"PREFERENCE", u"COMMENT", u"LYRICS", u"TEMPO", u"ARTISTSORT", u"TITLESORT",
          u"ALBUMARTISTSORT", u"ALBUMSORT", u"ORIGINALARTIST", u"ORIGINALTITLE", u"ORIGINALLYRICIST",
          u"ORIGINALFILENAME", u"ORIGINALRELEASEDATE", u"URL", u"ARTISTURL", u"AUDIOFILEURL", u"BUYCDURL",
          u"PUBLISHERURL", u"RADIOSTATIONURL", u"COPYRIGHTURL", u"OFFICIALAUDIOSOURCEURL", u"PAYMENTURL",
          u"FILEOWNER", u"RADIOSTATIONNAME", u"RADIOSTATIONOWNER", u"PLAYCOUNT"}) {
        const std::u16string attribute = TagNameToWMAAttribute(item);
        // Without this check, an item missing from the mapping would pass through unchanged in
        // both directions, and the round trip below would succeed without proving anything.
        EXPECT_NE(attribute, item) << U8(item);
        EXPECT_EQ(WMAAttributeToTagName(attribute), item) << U8(item);
    }
}

TEST(MapWMA, TrackNumbersLoadAndSaveAsTheFormatHoldsThem) {
    {
        TTags tags;
        LoadAttributes(tags, {{u"WM/Track", u"4"}});
        // WM/Track counts from zero and the item from one, so a stored 4 is read as 5.
        EXPECT_EQ(tags.GetText(u"TRACKNUMBER"), u"5");
        // Untouched, the attributes stay as they are; a new number writes both.
        tags.PrepareWMATag();
        EXPECT_EQ(AttributeNames(tags.WMATag), std::vector<std::u16string>{u"WM/Track"});
        tags.SetText(u"TRACKNUMBER", u"6");
        tags.PrepareWMATag();
        // The same offset in reverse: item 6 is stored as 5 in WM/Track, but as 6 in
        // WM/TrackNumber, which counts from one.
        EXPECT_EQ(tags.WMATag.GetText(u"WM/Track"), u"5");
        EXPECT_EQ(tags.WMATag.GetText(u"WM/TrackNumber"), u"6");
    }
    {
        TTags tags;
        LoadAttributes(tags, {{u"WM/TrackNumber", u"5/12"}, {u"WM/PartOfSet", u"1/2"}});
        // A "number/total" text is split into two items on loading, so 5/12 gives track 5 of 12.
        EXPECT_EQ(tags.GetText(u"TRACKNUMBER"), u"5");
        EXPECT_EQ(tags.GetText(u"TOTALTRACKS"), u"12");
        EXPECT_EQ(tags.GetText(u"DISCNUMBER"), u"1");
        EXPECT_EQ(tags.GetText(u"TOTALDISCS"), u"2");
        tags.PrepareWMATag();
        // The split totals must not appear as attributes of their own while nothing has been
        // edited.
        EXPECT_EQ(AttributeNames(tags.WMATag), (std::vector<std::u16string>{u"WM/TrackNumber", u"WM/PartOfSet"}));
        EXPECT_EQ(tags.WMATag.GetText(u"WM/TrackNumber"), u"5/12");
        EXPECT_EQ(tags.WMATag.GetText(u"WM/PartOfSet"), u"1/2");
        // A new total goes with the number, and (having no pair) as an
        // attribute of its own name.
        tags.SetText(u"TOTALTRACKS", u"13");
        tags.PrepareWMATag();
        // The number was not touched, so the stored pair is rebuilt from the old 5 and the new 13.
        EXPECT_EQ(tags.WMATag.GetText(u"WM/TrackNumber"), u"5/13");
        EXPECT_EQ(tags.WMATag.GetText(u"TOTALTRACKS"), u"13");
    }
    {
        TTags tags;
        tags.SetText(u"TRACKNUMBER", u"x");
        tags.PrepareWMATag();
        // Text that is not a number gives 0 here, not a value below zero from the one-based
        // conversion.
        EXPECT_EQ(tags.WMATag.GetText(u"WM/Track"), u"0");
    }
}

TEST(MapWMA, TechnicalAttributesStayOutAndUnknownOnesTravel) {
    TTags tags;
    // Added before the helper runs, because the helper also performs the merge and this frame has
    // to take part in it.
    tags.WMATag.AddFrame(u"Duration")->SetInteger(10000000, WMT_TYPE_QWORD);
    LoadAttributes(tags, {{u"MyField", u"mine"}, {u"WM/Year", u"2001"}});
    // Exists returns -1 for an item that is not there.
    EXPECT_EQ(tags.Exists(u"Duration"), -1);
    EXPECT_EQ(tags.GetText(u"MyField"), u"mine");
    EXPECT_EQ(tags.GetText(u"RECORDINGDATE"), u"2001");
    tags.SetText(u"YEAR", u"2002");
    tags.PrepareWMATag();
    EXPECT_EQ(tags.WMATag.GetText(u"MyField"), u"mine");
    int years = 0;
    for (const auto& f : tags.WMATag.Frames) years += f->Name == u"WM/Year";
    // YEAR is set beside the loaded RECORDINGDATE instead of replacing it. Both map to WM/Year, so
    // two frames of that name are written.
    EXPECT_EQ(years, 2);
}

TEST(MapWMA, OnlyCoverArtsAndPictureTypes) {
    TTags tags;
    // Has to be set before the merge, which then takes the picture and leaves the Title attribute
    // out of the items.
    tags.OnlyParseCoverArts = true;
    TMemoryStream jpeg(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3});
    tags.WMATag.AddCoverArtFrame(&jpeg, u"", 3, u"front");
    LoadAttributes(tags, {{u"Title", u"Not taken"}});
    EXPECT_EQ(tags.Count(), 0);
    ASSERT_EQ(tags.CoverArtCount(), 1);
    EXPECT_EQ(tags.CoverArts[0]->PictureFormat, tpfJPEG);
    EXPECT_EQ(tags.CoverArts[0]->Name, u"Cover art 1");

    // Type 259 is written with its low eight bits; a missing MIME type comes
    // from the picture's first bytes.
    tags.CoverArts[0]->CoverType = 259;
    tags.CoverArts[0]->MIMEType.clear();
    tags.PrepareWMATag();
    TMemoryStream out;
    std::u16string mime, description;
    std::uint8_t type = 0;
    // Pictures share the frame list with text attributes, so the cover art index is first
    // converted to a frame index.
    ASSERT_TRUE(tags.WMATag.GetCoverArtFromFrame(tags.WMATag.GetFrameIndexOfCoverArtIndex(0), out, mime, type, description));
    // 259 is 256 + 3, so its low eight bits leave 3.
    EXPECT_EQ(type, 3);
    EXPECT_EQ(mime, u"image/jpeg");
}

TEST(MapWMA, NumericAttributesKeepTheirType) {
    TTags tags;
    tags.WMATag.AddFrame(u"WM/SharedUserRating")->SetInteger(75, WMT_TYPE_DWORD);
    // The empty list adds no frames; the call only marks the tag as loaded and merges the numeric
    // frame added above.
    LoadAttributes(tags, {});
    EXPECT_EQ(tags.GetText(u"RATING"), u"75");
    tags.SetText(u"RATING", u"50");
    tags.PrepareWMATag();
    const int i = tags.WMATag.FrameExists(u"WM/SharedUserRating");
    // A result of -1 would turn into a huge index in the cast below, so the test stops here if the
    // attribute is gone.
    ASSERT_GE(i, 0);
    // The item was set as text, yet the frame keeps its DWORD type and the text 50 is stored as a
    // number.
    EXPECT_EQ(tags.WMATag.Frames[static_cast<std::size_t>(i)]->Format, WMT_TYPE_DWORD);
    EXPECT_EQ(tags.WMATag.GetInteger(u"WM/SharedUserRating"), 50);
}

TEST(MapWMA, DeletingAnItemDeletesEveryAttributeOfItsName) {
    TTags tags;
    LoadAttributes(tags, {{u"WM/Producer", u"A"}, {u"WM/Producer", u"B"}, {u"Title", u"T"}});
    // The frames change without a PrepareWMATag call. Both WM/Producer frames go, and the item is
    // found although it is spelled in mixed case.
    ASSERT_TRUE(tags.Delete(u"Producer"));
    EXPECT_EQ(AttributeNames(tags.WMATag), std::vector<std::u16string>{u"Title"});
}

TEST(MapWMA, FileRoundTripThroughTheContainer) {
    TempCopy file("wma/mutagen.wma");
    {
        // This object ends with its block, so the checks after it read what was saved to the file,
        // not values left in memory.
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(file.Path()), tagsSuccess);
        EXPECT_EQ(tags.GetText(u"TITLE"), u"Mutagen Title");
        EXPECT_EQ(tags.GetText(u"ARTIST"), u"Mutagen Artist");
        EXPECT_EQ(tags.GetText(u"ALBUM"), u"Album ü");
        EXPECT_EQ(tags.GetText(u"TRACKNUMBER"), u"5");
        EXPECT_EQ(tags.GetText(u"TOTALTRACKS"), u"12");
        EXPECT_EQ(tags.GetText(u"RECORDINGDATE"), u"1999");
        EXPECT_EQ(tags.GetText(u"LYRICS"), u"Les paroles");
        EXPECT_EQ(tags.CoverArtCount(), 2);
        tags.SetText(u"TITLE", u"Edited");
        tags.SetText(u"COMPOSER", u"Someone");
        ASSERT_EQ(tags.SaveToFile(file.Path()), tagsSuccess);
    }
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(file.Path()), tagsSuccess);
    EXPECT_EQ(tags.GetText(u"TITLE"), u"Edited");
    EXPECT_EQ(tags.GetText(u"COMPOSER"), u"Someone");
    // Not edited, so it has to survive the save unchanged, including its non-ASCII letter.
    EXPECT_EQ(tags.GetText(u"ALBUM"), u"Album ü");
    EXPECT_EQ(tags.CoverArtCount(), 2);
    // In the order they were given.
    EXPECT_EQ(tags.CoverArts[0]->Stream.Size(), 206);
    // Larger than 65535 bytes, so this picture's size does not fit in 16 bits.
    EXPECT_EQ(tags.CoverArts[1]->Stream.Size(), 70008);

    ASSERT_EQ(RemoveTagFromFile(file.Path(), ttWMA), tagsSuccess);
    // A fresh object is used so that nothing from the earlier load can hide or imitate what is
    // left in the file.
    TTags empty;
    empty.LoadFromFile(file.Path());
    EXPECT_EQ(empty.Exists(u"TITLE"), -1);
    EXPECT_EQ(empty.CoverArtCount(), 0);
}
