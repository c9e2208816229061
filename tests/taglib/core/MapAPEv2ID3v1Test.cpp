/*
 * Checks how TTags merges an APEv2 tag and an ID3v1 tag into its items and pictures, and how it
 * turns those back into codec fields. Many tests build a tag with the codec class, put it behind
 * fake audio and load the stream through TTags. Several then save and read the result with the
 * codec alone, so that an error in one direction cannot be hidden by the other. Others skip the
 * stream and call a merge or prepare step straight on the codec objects that TTags holds beside
 * its items.
 */
#include "taglib/core/Tags.h"
#include "taglib/core/MappingHelpers.h"

#include "platform/rtl/Text.h"
#include "support/SafetyChecks.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace testsupport;
using Bytes = std::vector<std::uint8_t>;

namespace {
// Audio followed by the tag that `fill` builds.
TMemoryStream WithAPEv2(const std::function<void(TAPEv2Tag&)>& fill) {
    TMemoryStream s(FakeAudio(600));
    TAPEv2Tag tag;
    fill(tag);
    // EXPECT and not ASSERT, because the fatal macros return without a value and cannot stand in a
    // function that returns one. After a failed save the stream is still handed back.
    EXPECT_EQ(tag.SaveToStream(s), 0);
    return s;
}

TMemoryStream Picture(const std::string& fixture) { return TMemoryStream(ReadFileBytes(FixturePath(fixture))); }

// Item order is part of the result, so one comparison covers names, values, duplicates and
// position.
std::vector<std::u16string> Names(const TTags& tags) {
    std::vector<std::u16string> names;
    for (const auto& t : tags.Tags) names.push_back(t->Name + u"=" + t->Value);
    return names;
}
}  // namespace

TEST(MapAPEv2, TrackAndDiscPairs) {
    TMemoryStream s = WithAPEv2([](TAPEv2Tag& t) {
        // The key "Track" becomes the item TRACKNUMBER, and the slash splits its value into number
        // 5 and total 9.
        t.AddTextFrame(u"Track", u"5/9");
        t.AddTextFrame(u"DiscNumber", u"1/2");
    });
    TTags tags;
    ASSERT_EQ(tags.LoadFromStream(s), 0);
    EXPECT_EQ(tags.GetText(u"TRACKNUMBER"), u"5");
    EXPECT_EQ(tags.GetText(u"TOTALTRACKS"), u"9");
    // Only the track is split for APEv2. The disc value stays whole, so no TOTALDISCS item may
    // appear; ID3v2 disc frames, in contrast, are split.
    EXPECT_EQ(tags.GetText(u"DISCNUMBER"), u"1/2");
    EXPECT_EQ(tags.Exists(u"TOTALDISCS"), -1);

    // An empty file name together with a stream selects the stream route. The file route passes a
    // path and nullptr.
    ASSERT_EQ(tags.SaveAPEv2Tag({}, &s), 0);
    TAPEv2Tag back;
    ASSERT_EQ(back.LoadFromStream(s), 0);
    // The two items are joined into one frame again. A count of 2 would mean that the loaded
    // "Track" frame was left beside the newly written one.
    EXPECT_EQ(back.FrameTypeCount(u"TRACK"), 1);
    EXPECT_EQ(back.GetText(u"TRACK"), u"5/9");
    EXPECT_EQ(back.GetText(u"DISCNUMBER"), u"1/2");

    // A total without a number: "0/9" when the number is empty, nothing when it is missing.
    TTags empty;
    AddItem(empty, u"TRACKNUMBER", u"");
    AddItem(empty, u"TOTALTRACKS", u"9");
    empty.PrepareAPEv2Tag();
    EXPECT_EQ(empty.APEv2Tag.GetText(u"TRACK"), u"0/9");
    TTags none;
    AddItem(none, u"TOTALTRACKS", u"9");
    none.PrepareAPEv2Tag();
    EXPECT_EQ(none.APEv2Tag.FrameTypeCount(u"TRACK"), 0);
}

TEST(MapAPEv2, BinaryItemsStayAsTheyAre) {
    TMemoryStream s = WithAPEv2([](TAPEv2Tag& t) {
        TMemoryStream data(BytesOf("\x01\x02\x03"));
        t.AddBinaryFrame(u"Data", data, 3);
        t.AddTextFrame(u"Title", u"x");
    });
    TTags tags;
    ASSERT_EQ(tags.LoadFromStream(s), 0);
    EXPECT_EQ(tags.Exists(u"Data"), -1);  // binary items that are no picture are not items
    // A text item now has the key of the binary frame. Preparing the tag must not write its 13
    // characters over the three data bytes, which is why both the format and the size are checked
    // below.
    AddItem(tags, u"Data", u"BINARY 3 Byte");
    tags.PrepareAPEv2Tag();
    // FrameExists gives an index, or -1 when there is no such key, so it has to be checked before
    // it is used as a subscript.
    const int i = tags.APEv2Tag.FrameExists(u"Data");
    ASSERT_GE(i, 0);
    EXPECT_EQ(tags.APEv2Tag.Frames[static_cast<std::size_t>(i)]->Format, TAPEv2FrameFormat::ffBinary);
    EXPECT_EQ(tags.APEv2Tag.Frames[static_cast<std::size_t>(i)]->Value().size(), 3u);
}

TEST(MapAPEv2, PicturesKeepTheirTypesAndKeys) {
    TTags tags;
    TMemoryStream jpeg = Picture("apev2/cover.jpg");
    TMemoryStream png = Picture("apev2/cover.png");
    // The names a to d do not reach the tag: the keys expected below follow from CoverType, which
    // is set on the returned object after the picture was added.
    TCoverArt* front1 = tags.AddCoverArt(u"a", jpeg, u"image/jpeg");
    front1->CoverType = 3;
    front1->Description = u"first";
    TCoverArt* front2 = tags.AddCoverArt(u"b", png, u"image/png");
    front2->CoverType = 3;
    TCoverArt* back = tags.AddCoverArt(u"c", jpeg, u"image/jpeg");
    back->CoverType = 4;
    TCoverArt* odd = tags.AddCoverArt(u"d", png, u"image/png");
    // No key stands for type 99. The picture is written under the "Other" key, and since the type
    // is read back from the key, it returns as 0.
    odd->CoverType = 99;
    TMemoryStream s(FakeAudio(300));
    ASSERT_EQ(tags.SaveAPEv2Tag({}, &s), 0);

    TAPEv2Tag written;
    ASSERT_EQ(written.LoadFromStream(s), 0);
    ASSERT_EQ(written.Count(), 4);
    // Keys are upper-cased by the container's default; APEv2 keys ignore case.
    EXPECT_EQ(written.Frames[0]->Name, u"COVER ART (FRONT)");
    // Both pictures are front covers, and keys have to differ within a tag, so the second gets the
    // suffix 2. On loading, the suffix must not hide the type: entry 1 of the types below is 3
    // again.
    EXPECT_EQ(written.Frames[1]->Name, u"COVER ART (FRONT) 2");
    EXPECT_EQ(written.Frames[2]->Name, u"COVER ART (BACK)");
    EXPECT_EQ(written.Frames[3]->Name, u"COVER ART (OTHER)");

    TTags loaded;
    ASSERT_EQ(loaded.LoadFromStream(s), 0);
    ASSERT_EQ(loaded.CoverArtCount(), 4);
    const std::uint32_t types[] = {3, 3, 4, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(loaded.CoverArts[static_cast<std::size_t>(i)]->CoverType, types[i]) << i;
    EXPECT_EQ(loaded.CoverArts[0]->Description, u"first");
    EXPECT_EQ(loaded.CoverArts[0]->Stream.Bytes(), jpeg.Bytes());
    EXPECT_EQ(loaded.CoverArts[0]->MIMEType, u"image/jpeg");
    EXPECT_EQ(loaded.CoverArts[1]->PictureFormat, tpfPNG);
    EXPECT_EQ(loaded.CoverArts[1]->Stream.Bytes(), png.Bytes());
    EXPECT_EQ(loaded.CoverArts[2]->Name, u"COVER ART (BACK)");
    // The same pictures are saved again over the tag in s, this time with the keys in their
    // mixed-case spelling.
    tags.UpperCaseFieldNamesToWrite = false;
    ASSERT_EQ(tags.SaveAPEv2Tag({}, &s), 0);
    ASSERT_EQ(written.LoadFromStream(s), 0);
    EXPECT_EQ(written.Frames[1]->Name, u"Cover Art (Front) 2");

    // Saving what was loaded gives the same tag.
    ASSERT_EQ(loaded.LoadFromStream(s), 0);
    // The setting belongs to the object and is not learned from the loaded tag. Without this line
    // the keys would be upper-cased and the byte comparison would fail.
    loaded.UpperCaseFieldNamesToWrite = false;
    TMemoryStream again(FakeAudio(300));
    ASSERT_EQ(loaded.SaveAPEv2Tag({}, &again), 0);
    EXPECT_EQ(again.Bytes(), s.Bytes());
}

TEST(MapAPEv2, PictureTypeFromTheItemName) {
    TMemoryStream jpeg = Picture("apev2/cover.jpg");
    TMemoryStream s = WithAPEv2([&](TAPEv2Tag& t) {
        // The type is found in a key other than the usual "Cover Art (Back)" too: "Cover (back)"
        // gives 4. "Some Picture" names no type and gives 0.
        t.AddCoverArtFrame(u"Cover (back)", jpeg, u"d");
        t.AddCoverArtFrame(u"Some Picture", jpeg, u"d");
    });
    TTags tags;
    ASSERT_EQ(tags.LoadFromStream(s), 0);
    ASSERT_EQ(tags.CoverArtCount(), 2);
    EXPECT_EQ(tags.CoverArts[0]->Name, u"Cover (back)");
    EXPECT_EQ(tags.CoverArts[0]->CoverType, 4u);
    EXPECT_EQ(tags.CoverArts[1]->CoverType, 0u);

    // LoadAPEv2CoverArts appends, whatever ParseCoverArts says.
    tags.ParseCoverArts = false;
    // The codec object still holds the two pictures of the load, so appending them again makes
    // four. The result tells whether the tag had pictures, hence false for the empty tag below.
    EXPECT_TRUE(tags.LoadAPEv2CoverArts(tags.APEv2Tag));
    EXPECT_EQ(tags.CoverArtCount(), 4);
    TAPEv2Tag none;
    EXPECT_FALSE(tags.LoadAPEv2CoverArts(none));
}

TEST(MapAPEv2, OnlyPicturesWhenAsked) {
    TMemoryStream jpeg = Picture("apev2/cover.jpg");
    TMemoryStream s = WithAPEv2([&](TAPEv2Tag& t) {
        t.AddTextFrame(u"Title", u"ape");
        t.AddCoverArtFrame(u"Cover Art (Front)", jpeg, u"ape picture");
    });
    TTags tags;
    // Loads the codec object alone and merges nothing yet, so that an item and a picture can be
    // put in place before LoadAPEv2Tags runs.
    ASSERT_EQ(tags.APEv2Tag.LoadFromStream(s), 0);
    AddItem(tags, u"TITLE", u"earlier");
    tags.AddCoverArt(u"earlier");
    tags.OnlyParseCoverArts = true;
    tags.LoadAPEv2Tags();
    // The title of the tag was not merged, so the earlier one stands. The earlier picture,
    // however, gave way to the one from the tag.
    EXPECT_EQ(Names(tags), (std::vector<std::u16string>{u"TITLE=earlier"}));
    ASSERT_EQ(tags.CoverArtCount(), 1);
    EXPECT_EQ(tags.CoverArts[0]->Description, u"ape picture");
}

TEST(MapAPEv2, PairListsRoundTrip) {
    TMemoryStream s = WithAPEv2([](TAPEv2Tag& t) { t.SetList(u"TIPL", TStringList{u"producer=Ann", u"mixer=Bob"}); });
    TTags tags;
    ASSERT_EQ(tags.LoadFromStream(s), 0);
    // Each pair is one line, and the last line ends in a line break too. The save has to take this
    // text apart into the same two pairs.
    EXPECT_EQ(tags.GetText(u"TIPL"), u"producer=Ann\r\nmixer=Bob\r\n");
    ASSERT_EQ(tags.SaveAPEv2Tag({}, &s), 0);
    TTags again;
    ASSERT_EQ(again.LoadFromStream(s), 0);
    EXPECT_EQ(again.GetText(u"TIPL"), u"producer=Ann\r\nmixer=Bob\r\n");
}

TEST(MapAPEv2, APEv2TrackWinsOverID3v1) {
    TMemoryStream s = WithAPEv2([](TAPEv2Tag& t) {
        t.AddTextFrame(u"Title", u"ape title");
        t.AddTextFrame(u"Track", u"5");
    });
    TID3v1Tag v1;
    v1.Title = u"v1 title";
    v1.Genre = u"Jazz";
    v1.Track = 7;
    // Saved after the APEv2 tag, so the ID3v1 tag comes last in the stream, where readers look for
    // it.
    ASSERT_EQ(v1.SaveToStream(s, false), 0);

    TTags tags;
    ASSERT_EQ(tags.LoadFromStream(s), 0);
    // Both tags carry a track number. The 5 has to replace the 7 and not stand beside it, while
    // GENRE, which only ID3v1 has, stays.
    EXPECT_EQ(tags.TypeCount(u"TRACKNUMBER"), 1);
    EXPECT_EQ(tags.GetText(u"TRACKNUMBER"), u"5");
    EXPECT_EQ(tags.GetText(u"TITLE"), u"ape title");
    EXPECT_EQ(tags.GetText(u"GENRE"), u"Jazz");
    // An ID3v1 tag has a fixed size of 128 bytes.
    EXPECT_EQ(tags.Size(), tags.APEv2Tag.CalculateTagSize() + 128);

    // A load and save change no number.
    ASSERT_EQ(tags.SaveAPEv2Tag({}, &s), 0);
    ASSERT_EQ(tags.SaveID3v1Tag({}, &s), 0);
    TTags again;
    ASSERT_EQ(again.LoadFromStream(s), 0);
    EXPECT_EQ(again.APEv2Tag.GetText(u"Track"), u"5");
    // The ID3v1 tag is filled from the merged items, so its old track 7 has become the 5 of the
    // APEv2 tag.
    EXPECT_EQ(again.ID3v1Tag.Track, 5);
}

TEST(MapAPEv2, DeletingAnItemDeletesItsFields) {
    TMemoryStream s = WithAPEv2([](TAPEv2Tag& t) {
        t.AddTextFrame(u"Album", u"X");
        t.AddTextFrame(u"Artist", u"X");
        t.AddTextFrame(u"ALBUM", u"Y");
        t.AddTextFrame(u"Track", u"5/9");
    });
    TTags tags;
    ASSERT_EQ(tags.LoadFromStream(s), 0);
    ASSERT_GE(tags.Exists(u"ALBUM"), 0);
    tags.APEv2Tag.AddTextFrame(u"Album", u"x");  // same value in another letter case
    TTag probe(&tags);
    EXPECT_TRUE(tags.Delete(tags.Exists(u"ALBUM")));
    // The item deleted had the value X. Of the three album frames X, Y and x, the two that equal
    // it without regard to case are gone. The artist frame also holds X but stays, so name and
    // value both have to match.
    EXPECT_EQ(tags.APEv2Tag.FrameTypeCount(u"Album"), 1);
    EXPECT_EQ(tags.APEv2Tag.GetText(u"ALBUM"), u"Y");
    EXPECT_EQ(tags.APEv2Tag.GetText(u"Artist"), u"X");
    EXPECT_FALSE(tags.Delete(-1));
    // The index one past the last item, the nearest invalid one at the upper end; -1 above is what
    // Exists gives for an unknown name.
    EXPECT_FALSE(tags.Delete(tags.Count()));

    // Clearing the track number removes the "5/9" item, so it stays gone.
    EXPECT_EQ(tags.SetText(u"TRACKNUMBER", u""), -1);
    // The item held "5" and the frame "5/9", so a plain comparison of the two texts would have
    // left the frame behind.
    EXPECT_EQ(tags.APEv2Tag.FrameTypeCount(u"Track"), 0);
    ASSERT_EQ(tags.SaveAPEv2Tag({}, &s), 0);
    TTags again;
    ASSERT_EQ(again.LoadFromStream(s), 0);
    EXPECT_EQ(again.Exists(u"TRACKNUMBER"), -1);
}

TEST(MapID3v1, LoadsOnlyFieldsThatHoldSomething) {
    TTags tags;
    // The codec's Title is empty, so this item must survive the merge. ARTIST is replaced, and
    // TRACK gives way to a TRACKNUMBER item although the names differ.
    AddItem(tags, u"TITLE", u"kept");
    AddItem(tags, u"ARTIST", u"replaced");
    AddItem(tags, u"TRACK", u"2");
    tags.ID3v1Tag.Artist = u"A";
    tags.ID3v1Tag.Track = 4;
    tags.LoadID3v1Tags();
    EXPECT_EQ(Names(tags), (std::vector<std::u16string>{u"TITLE=kept", u"ARTIST=A", u"TRACKNUMBER=4"}));
}

TEST(MapID3v1, PreparesTheFieldsFromItems) {
    struct Case {
        std::vector<std::pair<std::u16string, std::u16string>> Items;
        std::u16string Year;
        std::uint8_t Track;
    };
    // The year comes from the first date item that is not empty, uncut. The track is kept in eight
    // bits, so 300 gives 300 - 256 = 44. A TRACKNUMBER that is no number is passed over for TRACK,
    // and with no usable number the track is 0.
    const std::vector<Case> cases = {
        {{{u"RELEASEDATE", u"2020-05-01"}, {u"RECORDINGDATE", u"1999"}}, u"2020-05-01", 0},
        {{{u"YEAR", u""}, {u"RECORDINGDATE", u"1999"}}, u"1999", 0},
        {{{u"TRACKNUMBER", u"300"}}, u"", 44},
        {{{u"TRACKNUMBER", u"x"}, {u"TRACK", u"3"}}, u"", 3},
        {{{u"TRACK", u"three"}}, u"", 0},
    };
    for (const auto& c : cases) {
        TTags tags;
        for (const auto& [n, v] : c.Items) AddItem(tags, n, v);
        tags.PrepareID3v1Tag();
        EXPECT_EQ(tags.ID3v1Tag.Year, c.Year);
        EXPECT_EQ(tags.ID3v1Tag.Track, c.Track);
        EXPECT_TRUE(tags.ID3v1Tag.Revision1);
    }
    TTags tags;
    AddItem(tags, u"RELEASEDATE", u"2020-05-01");
    TMemoryStream s;
    ASSERT_EQ(tags.SaveID3v1Tag({}, &s), 0);
    // The stream was empty, so the tag starts at 0. The year follows "TAG" and three fields of 30
    // bytes, at 3 + 90 = 93, and is four bytes long. The full date is therefore cut to 2020 only
    // when written.
    EXPECT_EQ(Bytes(s.Bytes().begin() + 93, s.Bytes().begin() + 97), BytesOf("2020"));
}

TEST(MapID3v1, DeletingEmptiesTheField) {
    TMemoryStream s(FakeAudio(200));
    TID3v1Tag v1;
    v1.Title = u"T";
    v1.Artist = u"A";
    v1.Track = 3;
    ASSERT_EQ(v1.SaveToStream(s, false), 0);
    TTags tags;
    ASSERT_EQ(tags.LoadFromStream(s), 0);
    EXPECT_TRUE(tags.Delete(u"artist"));
    EXPECT_TRUE(tags.Delete(u"TRACKNUMBER"));
    EXPECT_TRUE(tags.ID3v1Tag.Artist.empty());
    EXPECT_EQ(tags.ID3v1Tag.Track, 0);
    EXPECT_EQ(tags.ID3v1Tag.Title, u"T");
    // Merging the codec objects again does not bring them back.
    tags.DeleteAllTags();
    // Merges from the codec objects in memory without reading the stream again. Title was not
    // deleted there and comes back; the artist and track were emptied by the deletes and do not.
    tags.LoadTags();
    // An empty genre is stored as 255, none.
    EXPECT_EQ(Names(tags), (std::vector<std::u16string>{u"TITLE=T"}));
}

TEST(MapAPEv2ID3v1, FileWithAPEv2Lyrics3AndID3v1) {
    const Bytes base = ReadFileBytes(FixturePath("apev2/base.mp3"));
    // The layered file begins with the bytes of the base file, so hashing that many bytes after
    // each step shows whether a save touched the audio.
    const std::uint64_t audioHash = HashPrefix(base, base.size());
    TempCopy f("apev2/layered.mp3");
    auto audioUnchanged = [&] { return HashPrefix(ReadFileBytes(f.Path()), base.size()) == audioHash; };

    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
    EXPECT_TRUE(tags.APEv2Tag.Loaded);
    EXPECT_TRUE(tags.ID3v1Tag.Loaded);
    EXPECT_EQ(tags.GetText(u"TITLE"), u"Mutagen Title");  // APEv2 is merged after ID3v1
    EXPECT_EQ(tags.GetText(u"GENRE"), u"Rock");
    EXPECT_EQ(tags.GetText(u"TRACKNUMBER"), u"5");
    EXPECT_EQ(tags.GetText(u"TOTALTRACKS"), u"9");
    EXPECT_EQ(tags.GetText(u"COMMENT"), u"");
    EXPECT_EQ(tags.CoverArtCount(), 2);
    // The Lyrics3 text is reached through the ID3v1 codec object.
    EXPECT_EQ(tags.ID3v1Tag.GetLyrics(), u"[00:01]Hello world");

    // Larger: more items in both formats.
    tags.SetText(u"COMMENT", u"a comment that makes the APEv2 tag larger than before");
    tags.SetText(u"TITLE", u"New Title");
    ASSERT_EQ(tags.SaveAPEv2Tag(f.Path(), nullptr), 0);
    // Rewriting the ID3v1 tag must carry the lyrics along, as the reload below checks.
    ASSERT_EQ(tags.SaveID3v1Tag(f.Path(), nullptr), 0);
    EXPECT_TRUE(audioUnchanged());
    TTags larger;
    ASSERT_EQ(larger.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(larger.GetText(u"TITLE"), u"New Title");
    EXPECT_EQ(larger.ID3v1Tag.Title, u"New Title");
    EXPECT_EQ(larger.ID3v1Tag.GetLyrics(), u"[00:01]Hello world");
    EXPECT_EQ(larger.CoverArtCount(), 2);
    // The sum accepts front (3) and back (4) in either order.
    EXPECT_EQ(larger.CoverArts[0]->CoverType + larger.CoverArts[1]->CoverType, 3u + 4u);

    // Smaller: pictures and most items gone.
    larger.DeleteAllCoverArts();
    for (const char16_t* name : {u"COMMENT", u"ARTIST", u"ALBUM", u"COMPOSER", u"DISC", u"YEAR", u"GENRE"})
        larger.Clear(name);
    const auto before = ReadFileBytes(f.Path()).size();
    // Only the APEv2 tag is saved here. The ID3v1 tag in the file keeps the values of the save
    // before, although the items were cleared.
    ASSERT_EQ(larger.SaveAPEv2Tag(f.Path(), nullptr), 0);
    EXPECT_LT(ReadFileBytes(f.Path()).size(), before);
    EXPECT_TRUE(audioUnchanged());
    TTags smaller;
    ASSERT_EQ(smaller.LoadFromFile(f.Path()), 0);
    EXPECT_EQ(smaller.CoverArtCount(), 0);
    // The artist is gone from APEv2 but still reaches the items through ID3v1. Its question marks
    // stand for characters that the one-byte text of ID3v1 could not hold.
    EXPECT_EQ(smaller.APEv2Tag.FrameTypeCount(u"Artist"), 0);
    // From the ID3v1 tag now, which the first save filled from the merged items.
    EXPECT_EQ(smaller.GetText(u"ARTIST"), u"\u00c4rtist ??");
    EXPECT_EQ(smaller.ID3v1Tag.GetLyrics(), u"[00:01]Hello world");

    // The stream route writes the same bytes as the file route.
    TMemoryStream copy(ReadFileBytes(f.Path()));
    // The copy was taken before either save, so both routes start from the same bytes.
    ASSERT_EQ(smaller.SaveAPEv2Tag({}, &copy), 0);
    ASSERT_EQ(smaller.SaveAPEv2Tag(f.Path(), nullptr), 0);
    EXPECT_EQ(copy.Bytes(), ReadFileBytes(f.Path()));

    ASSERT_EQ(RemoveAPEv2FromFile(f.Path(), false), 0);
    EXPECT_TRUE(audioUnchanged());
    ASSERT_EQ(RemoveID3v1FromFile(f.Path(), false), 0);
    // Equality with the base file also means that the Lyrics3 block went with the tags and that no
    // padding was left.
    EXPECT_EQ(ReadFileBytes(f.Path()), base);
}
