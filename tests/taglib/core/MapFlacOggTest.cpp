// Between the generic items and the FLAC and Ogg comment codecs.
#include "taglib/core/Tags.h"
#include "taglib/core/MappingHelpers.h"
#include "taglib/core/MapVorbisComments.h"

#include "platform/rtl/Text.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace testsupport;
using Bytes = std::vector<std::uint8_t>;

namespace {
// Gives the values of every item with this name, ignoring ASCII case, in item order. The tests use
// it where GetText, which returns a single text, could not show duplicates or leftovers.
std::vector<std::u16string> Values(TTags& tags, std::u16string_view name) {
    std::vector<std::u16string> out;
    for (const auto& t : tags.Tags)
        if (SameTextAscii(t->Name, name)) out.push_back(t->Value);
    return out;
}

// The signature at the start is enough for the type to be recognised. The tests also compare these
// bytes after a round trip.
const Bytes kGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
}  // namespace

TEST(MapFlacOgg, TrackPairsSeveralValuesAndCase) {
    // Runs the same steps through two codecs, as FLAC and Ogg Vorbis files fill different codec
    // objects.
    for (const char* fixture : {"flacogg/tagged.flac", "flacogg/vorbis.ogg"}) {
        SCOPED_TRACE(fixture);
        TempCopy file(fixture);
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
        const bool flac = std::string(fixture).ends_with(".flac");
        // The fixture decides which codec object must have been filled, and the expected numbers
        // below depend on it too.
        EXPECT_TRUE(flac ? tags.FlacTag.Loaded : tags.OggVorbisAndOpusTag.Loaded);
        EXPECT_EQ(tags.GetText(u"TRACKNUMBER"), flac ? u"3" : u"4");
        EXPECT_EQ(tags.GetText(u"TOTALTRACKS"), flac ? u"12" : u"10");
        if (flac) {
            // Disc numbers are not split; two ARTIST comments are two items.
            EXPECT_EQ(tags.GetText(u"DISCNUMBER"), u"1/2");
            EXPECT_EQ(Values(tags, u"ARTIST"), (std::vector<std::u16string>{u"First", u"Second"}));
        }
        // Added in lower case beside the upper-case artists. It must be saved as a further value,
        // neither replacing the others nor being dropped as a duplicate name.
        AddItem(tags, u"artist", u"Third");
        ASSERT_EQ(tags.SaveToFile(file.Path()), 0);

        TTags back;
        ASSERT_EQ(back.LoadFromFile(file.Path()), 0);
        // Saved back as TRACKNUMBER and TOTALTRACKS comments.
        if (flac) {
            // Reads the codec object and not the items, because merging would split a pair again
            // and hide a comment that was saved as "3/12".
            EXPECT_EQ(back.FlacTag.GetText(u"TRACKNUMBER"), u"3");
            EXPECT_EQ(back.FlacTag.GetText(u"TOTALTRACKS"), u"12");
        } else {
            EXPECT_EQ(back.OggVorbisAndOpusTag.GetText(u"TRACKNUMBER"), u"4");
            EXPECT_EQ(back.OggVorbisAndOpusTag.GetText(u"TOTALTRACKS"), u"10");
        }
        const auto artists = Values(back, u"ARTIST");
        // The added artist comes last. The FLAC file had two artists and now has three, the Ogg
        // file had one and now has two.
        EXPECT_EQ(artists.back(), u"Third");
        EXPECT_EQ(artists.size(), flac ? 3u : 2u);
    }
}

TEST(MapFlacOgg, FlacAndOggPicturesAreNamedTheirWay) {
    TTags flac;
    ASSERT_EQ(flac.LoadFromFile(FixturePath("flacogg/tagged.flac")), 0);
    ASSERT_EQ(flac.CoverArtCount(), 1);
    // This picture gets a numbered name, while the Opus one below is named after the comment that
    // carries it.
    EXPECT_EQ(flac.CoverArts[0]->Name, u"Cover art 1");
    EXPECT_EQ(flac.CoverArts[0]->PictureFormat, tpfJPEG);
    EXPECT_EQ(flac.CoverArts[0]->CoverType, 3u);
    EXPECT_EQ(flac.CoverArts[0]->Description, u"Front");

    TTags ogg;
    ASSERT_EQ(ogg.LoadFromFile(FixturePath("flacogg/opus.opus")), 0);
    ASSERT_EQ(ogg.CoverArtCount(), 1);
    EXPECT_EQ(ogg.CoverArts[0]->Name, u"METADATA_BLOCK_PICTURE");
    EXPECT_EQ(ogg.CoverArts[0]->PictureFormat, tpfPNG);
    EXPECT_EQ(ogg.CoverArts[0]->MIMEType, u"image/png");
    // The picture item is no text item.
    EXPECT_EQ(ogg.Exists(u"METADATA_BLOCK_PICTURE"), -1);

    // Without picture parsing, the FLAC pictures still replace the ones
    // merged before and add none.
    TTags none;
    none.ParseCoverArts = false;
    none.AddCoverArt(u"earlier");
    // Fills only the codec object. The earlier picture is still there when LoadFlacTags merges,
    // which is the situation under test.
    none.FlacTag.LoadFromFile(FixturePath("flacogg/tagged.flac"));
    none.LoadFlacTags();
    EXPECT_EQ(none.CoverArtCount(), 0);
    // Called directly, this reads the pictures although ParseCoverArts is off. The setting only
    // governs the merge in LoadFlacTags.
    EXPECT_TRUE(none.LoadFlacCoverArts(none.FlacTag));
    EXPECT_EQ(none.CoverArtCount(), 1);
}

TEST(MapFlacOgg, PictureWithoutMIMETypeGetsOneFromItsBytes) {
    for (const char* fixture : {"flacogg/plain.flac", "flacogg/opus.opus"}) {
        SCOPED_TRACE(fixture);
        TempCopy file(fixture);
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
        // Removes any picture the fixture has, so that the count of 1 after the reload can only be
        // the GIF.
        tags.DeleteAllCoverArts();
        TMemoryStream gif(kGif);
        // The empty MIME type is the point of the test: nothing but the bytes tells what the
        // picture is.
        TCoverArt* picture = tags.AddCoverArt(u"gif", gif, u"");
        ASSERT_NE(picture, nullptr);
        picture->CoverType = 4;
        ASSERT_EQ(tags.SaveToFile(file.Path()), 0);
        // The save fills in the missing type on the container's own picture, not just in the file,
        // so the pointer from AddCoverArt shows it.
        EXPECT_EQ(picture->MIMEType, u"image/gif");
        EXPECT_EQ(picture->PictureFormat, tpfGIF);
        TTags back;
        ASSERT_EQ(back.LoadFromFile(file.Path()), 0);
        ASSERT_EQ(back.CoverArtCount(), 1);
        // The type was stored in the file as well, and the cover type and the bytes came through
        // unchanged.
        EXPECT_EQ(back.CoverArts[0]->MIMEType, u"image/gif");
        EXPECT_EQ(back.CoverArts[0]->CoverType, 4u);
        EXPECT_EQ(back.CoverArts[0]->Stream.Bytes(), kGif);
    }
}

TEST(MapFlacOgg, DeletingAnItemDeletesTheMatchingComments) {
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(FixturePath("flacogg/tagged.flac")), 0);
    // Exists gives the index of the first ARTIST item, "First". Delete by index must take that one
    // comment and leave the other artist.
    const int first = tags.Exists(u"ARTIST");
    ASSERT_GE(first, 0);
    EXPECT_TRUE(tags.Delete(first));
    TStringList left;
    // Asks the codec object, since the items alone would not show whether the comment itself was
    // removed.
    tags.FlacTag.GetMultipleValues(u"ARTIST", left);
    EXPECT_EQ(left.Items(), (std::vector<std::u16string>{u"Second"}));
}

TEST(MapFlacOgg, ListItemsTravelAsPairs) {
    TempCopy file("flacogg/vorbis.ogg");
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
    // Mixes all three kinds of line break on purpose. Each ends a line, which gives producer,
    // Someone, mixer and Other. The lines are then taken two at a time as role and name.
    AddItem(tags, u"TIPL", u"producer\nSomeone\r\nmixer\rOther");
    ASSERT_EQ(tags.SaveToFile(file.Path()), 0);
    TTags back;
    ASSERT_EQ(back.LoadFromFile(file.Path()), 0);
    // Read back, every pair is one line with an equals sign, and the last line is ended too. This
    // differs from the text that was set, so only later round trips leave it unchanged.
    EXPECT_EQ(back.GetText(u"TIPL"), u"producer=Someone\r\nmixer=Other\r\n");
}

TEST(MapFlacOgg, StreamSaves) {
    TTags tags;
    AddItem(tags, u"TITLE", u"Stream");
    // One container that never loaded a file is saved into three kinds of stream: FLAC, FLAC in
    // Ogg, and Opus.
    for (const char* fixture : {"flacogg/tagged.flac", "flacogg/oggflac.oga", "flacogg/opus.opus"}) {
        SCOPED_TRACE(fixture);
        TMemoryStream s(ReadFileBytes(FixturePath(fixture)));
        // With ttAutomatic the caller names no format, so the kind of tag has to follow from what
        // the stream holds.
        EXPECT_EQ(tags.SaveToStream(s, true, ttAutomatic), 0);
        TTags back;
        ASSERT_EQ(back.LoadFromStream(s), 0);
        EXPECT_EQ(back.GetText(u"TITLE"), u"Stream");
    }
}

// Items merged before the FLAC comments (an APEv2 tag at the file's end) give
// way to comments of their names, whatever their case; the others stay.
TEST(MapFlacOgg, FlacCommentsReplaceEarlierItemsOfTheirNames) {
    TempCopy file("flacogg/tagged.flac");
    TAPEv2Tag ape;
    // Lower case, to show that the upper-case TITLE comment still finds and replaces it.
    ape.SetText(u"title", u"ape title");
    ape.SetText(u"ALBUM", u"ape album");
    // The APEv2 merge turns this key into a TRACKNUMBER item, so the FLAC comment of that name can
    // replace the 7 with its 3.
    ape.SetText(u"TRACK", u"7");
    // Replaced as well, although the FLAC file has no comment of this name: the 12 is the second
    // half of its "3/12".
    ape.SetText(u"TOTALTRACKS", u"9");
    ASSERT_EQ(ape.SaveToFile(file.Path()), 0);
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
    ASSERT_TRUE(tags.APEv2Tag.Loaded);
    EXPECT_EQ(Values(tags, u"TITLE"), (std::vector<std::u16string>{u"Flac Title"}));
    // No FLAC comment is called ALBUM, so the APEv2 value stays.
    EXPECT_EQ(Values(tags, u"ALBUM"), (std::vector<std::u16string>{u"ape album"}));
    EXPECT_EQ(Values(tags, u"TRACK"), (std::vector<std::u16string>{}));
    EXPECT_EQ(Values(tags, u"TRACKNUMBER"), (std::vector<std::u16string>{u"3"}));
    EXPECT_EQ(Values(tags, u"TOTALTRACKS"), (std::vector<std::u16string>{u"12"}));
    EXPECT_EQ(Values(tags, u"ARTIST"), (std::vector<std::u16string>{u"First", u"Second"}));
    // The comments stay as they were read.
    EXPECT_EQ(tags.FlacTag.GetText(u"TRACKNUMBER"), u"3/12");
    // The title stood before the album in the APEv2 tag. It was taken out and its replacement
    // added behind, while the album kept its place and so moved to the front.
    EXPECT_EQ(tags.Tags.front()->Name, u"ALBUM");
}

// The names a comment is taken as a track number or a list by: ASCII letters
// in either case, nothing else of the same length.
TEST(MapFlacOgg, TrackAndListNamesInEitherCase) {
    // The near misses have the right length but a wrong letter, or the right start but one letter
    // more. In two rows the last character is outside ASCII with a low byte equal to the expected
    // letter: 0x0152 ends in 0x52, R, and 0x014C in 0x4C, L. A comparison that dropped the high
    // byte would accept both.
    const struct {
        std::u16string_view Name;
        bool Track;
        bool List;
    } rows[] = {
        {u"TRACKNUMBER", true, false}, {u"tracknumber", true, false}, {u"TrackNumbeR", true, false},
        {u"TRACK", true, false},       {u"track", true, false},       {u"TRACKNUMBEX", false, false},
        {u"ALBUMARTIST", false, false}, {u"TRACX", false, false},     {u"TITLE", false, false},
        {u"TRACKNUMBE\u0152", false, false}, {u"TIPL", false, true}, {u"tmcl", false, true},
        {u"TmcL", false, true},        {u"DATE", false, false},       {u"TIPX", false, false},
        {u"TIP\u014C", false, false},  {u"TRACKS", false, false},     {u"TIPLS", false, false},
    };
    for (const auto& row : rows) {
        // Narrowing to char keeps the low byte, so in the trace the two names outside ASCII read
        // like plain TRACKNUMBER and TIPL.
        SCOPED_TRACE(std::string(row.Name.begin(), row.Name.end()));
        EXPECT_EQ(vorbismap::IsTrackName(row.Name), row.Track);
        EXPECT_EQ(vorbismap::IsPairListName(row.Name), row.List);
    }
}

// Merging comments as they are read gives the items that reading the fields
// first and merging them gives, for lists that take either way.
TEST(MapFlacOgg, DirectMergeMatchesFieldMerge) {
    using TComments = std::vector<std::pair<std::u16string, std::u16string>>;
    // The lists cover the places where order or spelling could make the two ways differ: a total
    // before or after the pair, a pair with one half empty, several pairs in one list, names that
    // are nearly track names, and mixed case.
    const std::vector<TComments> cases = {
        {{u"TITLE", u"t"}, {u"ALBUMARTIST", u"Long album artist"}, {u"TRACKNUMBER", u"1/14"}, {u"DATE", u"1960"}},
        {{u"track", u"7/"}, {u"Genre", u"\u00e9l\u00e9ctro"}, {u"tipl", u"producer=A"}},
        {{u"TRACKNUMBER", u"/9"}, {u"TRACKNUMBERS", u"2/3"}, {u"TOTALTRACK", u"5"}},
        {{u"TRACKNUMBER", u"3"}, {u"TMCL", u"piano=B"}, {u"TOTALTRACKS", u"12"}},
        {{u"TOTALTRACKS", u"12"}, {u"TRACKNUMBER", u"3/10"}, {u"ARTIST", u"a"}},
        {{u"TRACKNUMBER", u"1/2"}, {u"TRACK", u"3/4"}, {u"TRACKNUMBER", u"5/6"}},
        {{u"totaltracks", u"2"}, {u"tracknumber", u"1/2"}, {u"totalTracks", u"3"}},
    };
    // Each list runs once on an empty container and once over items merged before, of which
    // TOTALTRACKS can be replaced while COMMENT has no counterpart in the lists.
    for (const bool earlierItems : {false, true}) {
        for (const auto& comments : cases) {
            // The loop variable is a reference into the vector, so the distance from its first
            // element is the case number. A copy would make this subtraction meaningless.
            SCOPED_TRACE(testing::Message() << "case " << (&comments - cases.data()) << " earlier " << earlierItems);
            TTags direct;
            TTags fields;
            // Both containers get identical items and comments, so a difference can only come from
            // the way of merging.
            for (TTags* tags : {&direct, &fields}) {
                if (earlierItems) {
                    AddItem(*tags, u"TOTALTRACKS", u"99");
                    AddItem(*tags, u"COMMENT", u"kept");
                }
                for (const auto& [name, value] : comments) tags->FlacTag.AddTextTag(name, value);
                // One comment of another format, left out either way.
                tags->FlacTag.AddTag(u"BINARY")->Format = vcfBinary;
            }
            // Goes straight from the comments to the items. The next call first collects the text
            // comments as fields and then merges those.
            vorbismap::MergeTextComments(direct, direct.FlacTag.Tags, vcfText);
            vorbismap::MergeFields(fields, vorbismap::TextFields(fields.FlacTag.Tags, vcfText));
            std::vector<std::pair<std::u16string, std::u16string>> a, b;
            for (const auto& t : direct.Tags) a.emplace_back(t->Name, t->Value);
            for (const auto& t : fields.Tags) b.emplace_back(t->Name, t->Value);
            // Compares position as well as name and value, since the order of items is part of
            // what must agree.
            EXPECT_EQ(a, b);
            // Two empty results would be equal too, so this makes sure that something was merged.
            EXPECT_FALSE(a.empty());
            // The comments kept in the codec objects must agree as well. The count is asserted
            // first because the loop uses it to index both lists.
            ASSERT_EQ(direct.FlacTag.Count(), fields.FlacTag.Count());
            for (int i = 0; i < direct.FlacTag.Count(); ++i) {
                EXPECT_EQ(direct.FlacTag.Tags[i]->Name, fields.FlacTag.Tags[i]->Name);
                EXPECT_EQ(direct.FlacTag.Tags[i]->GetText(), fields.FlacTag.Tags[i]->GetText());
            }
        }
    }
}

// Pictures of PICTURE blocks and of METADATA_BLOCK_PICTURE comments together:
// the blocks' first, then the comments'; a comment that holds no picture is
// neither a picture nor an item. A file with blocks gets every picture as a
// block on a save.
TEST(MapFlacOgg, PictureBlocksAndPictureCommentsTogether) {
    TempCopy file("flacogg/tagged.flac");
    {
        TFlacTag flac;
        ASSERT_EQ(flac.LoadFromFile(file.Path()), 0);
        ASSERT_EQ(flac.CoverArtCount(), 1);
        TMemoryStream gif(kGif);
        TFlacTagCoverArtInfo info;
        info.PictureType = 4;
        info.MIMEType = u"image/gif";
        info.Description = u"from a comment";
        // Taken before the call, because the expected index of the new comment is the old count,
        // which means it was added at the end.
        const int comments = flac.Count();
        ASSERT_EQ(flac.AddCoverArtComment(gif, info), comments);
        // Has the name of a picture comment, but its text does not decode to a picture.
        flac.AddTextTag(u"METADATA_BLOCK_PICTURE", u"not a picture");
        ASSERT_EQ(flac.SaveToFile(file.Path()), 0);
    }
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
    EXPECT_EQ(tags.Exists(u"METADATA_BLOCK_PICTURE"), -1);
    // One picture from the block and one from the comment. The undecodable comment adds none.
    ASSERT_EQ(tags.CoverArtCount(), 2);
    EXPECT_EQ(tags.CoverArts[0]->Name, u"Cover art 1");
    EXPECT_EQ(tags.CoverArts[0]->MIMEType, u"image/jpeg");
    EXPECT_EQ(tags.CoverArts[1]->Name, u"METADATA_BLOCK_PICTURE");
    // Type, description and format come from the picture data inside the comment, so they must
    // match the info it was built from.
    EXPECT_EQ(tags.CoverArts[1]->CoverType, 4u);
    EXPECT_EQ(tags.CoverArts[1]->Description, u"from a comment");
    EXPECT_EQ(tags.CoverArts[1]->PictureFormat, tpfGIF);
    EXPECT_EQ(tags.CoverArts[1]->Stream.Bytes(), kGif);

    // The container loaded both pictures and now writes them. The codec is read alone first,
    // because the merged view could not tell a block from a comment.
    ASSERT_EQ(tags.SaveToFile(file.Path()), 0);
    TFlacTag back;
    ASSERT_EQ(back.LoadFromFile(file.Path()), 0);
    EXPECT_EQ(back.CoverArtCount(), 2);
    // Had the picture comment stayed beside its new block, the GIF would be loaded twice.
    EXPECT_FALSE(back.HasCoverArtComments());
    TTags again;
    ASSERT_EQ(again.LoadFromFile(file.Path()), 0);
    ASSERT_EQ(again.CoverArtCount(), 2);
    // The GIF is still the second picture, now that it comes from a block.
    EXPECT_EQ(again.CoverArts[1]->Stream.Bytes(), kGif);
    EXPECT_EQ(again.CoverArts[1]->Description, u"from a comment");
}

// A comment replaces the items of its own name only: TRACK=7 (metaflac)
// leaves the TRACKNUMBER 2 of the ID3v2 tag in front (mutagen), and both
// are there after a save; TITLE replaces the ID3v2 title.
TEST(MapFlacOgg, CommentsReplaceOnlyItemsOfTheirOwnName) {
    TempCopy file("flacogg/id3_track.flac");
    // Both rounds use the same file. The first saves what it loaded, so the checks of the second
    // show that the save kept the two track items apart.
    for (const char* step : {"load", "save and load"}) {
        SCOPED_TRACE(step);
        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(file.Path()), 0);
        ASSERT_TRUE(tags.ID3v2Tag.Loaded);
        ASSERT_TRUE(tags.FlacTag.Loaded);
        // The 2 is from ID3v2 and the 7 from the FLAC comment. TRACK has no slash here, so it
        // stays an item under its own name.
        EXPECT_EQ(Values(tags, u"TRACKNUMBER"), (std::vector<std::u16string>{u"2"}));
        EXPECT_EQ(Values(tags, u"TRACK"), (std::vector<std::u16string>{u"7"}));
        EXPECT_EQ(Values(tags, u"TITLE"), (std::vector<std::u16string>{u"Vorbis Title"}));
        ASSERT_EQ(tags.SaveToFile(file.Path()), 0);
    }
    // The same comments merged over such items: a track pair of the name
    // TRACK adds its number beside them and replaces the earlier total.
    TTags tags;
    AddItem(tags, u"TRACKNUMBER", u"2");
    AddItem(tags, u"TOTALTRACKS", u"10");
    AddItem(tags, u"TRACK", u"1");
    // The slash makes this a pair, so its number becomes a TRACKNUMBER item and no longer a TRACK
    // item as in the file above.
    tags.FlacTag.AddTextTag(u"TRACK", u"7/9");
    tags.LoadFlacTags();
    // The pair removes the items TRACK=1, its own name, and TOTALTRACKS=10, which its 9 replaces.
    // TRACKNUMBER=2 has another name than the comment and stays in front of the 7.
    EXPECT_EQ(Values(tags, u"TRACKNUMBER"), (std::vector<std::u16string>{u"2", u"7"}));
    EXPECT_EQ(Values(tags, u"TOTALTRACKS"), (std::vector<std::u16string>{u"9"}));
    EXPECT_EQ(Values(tags, u"TRACK"), (std::vector<std::u16string>{}));
}
