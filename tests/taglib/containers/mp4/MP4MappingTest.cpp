// The container's MP4 mapping: items and pictures from the atoms and back,
// and MP4 files through loading, merging, saving and deletion in TTags.
#include "MP4TestFiles.h"
#include "support/TestSupport.h"
#include "taglib/core/Tags.h"

#include "platform/rtl/Text.h"

#include <gtest/gtest.h>

using namespace mp4test;
using namespace testsupport;

namespace {

// A failed load is reported with EXPECT because ASSERT returns without a value and cannot be used
// in a function that returns one. Callers get the tags either way.
std::unique_ptr<TTags> LoadedFrom(const Bytes& file) {
    auto tags = std::make_unique<TTags>();
    TMemoryStream stream(file);
    EXPECT_EQ(tags->LoadFromStream(stream, true), 0);
    return tags;
}

Bytes FileWith(const Bytes& ilstBody, const Bytes& extraUdta = {}) {
    return Build({"m", {"mdat", "moov"}}, MetaWithItems(ilstBody, extraUdta)).File;
}

// Pair(3, 12) gives 0 0 0 3 0 12 0 0. Discs use the same 8 bytes here, two more than SetDisc
// writes.
Bytes Pair(std::uint16_t number, std::uint16_t total) {
    TByteBuilder b;
    b.U16BE(0).U16BE(number).U16BE(total).U16BE(0);
    return b.Release();
}

}  // namespace

TEST(MP4Mapping, LoadsPairedAtomsFreeformAndSpecialItems) {
    TByteBuilder xtra;
    // Writes an Xtra entry with one value. The fixed 18 bytes are entry size, name length, value
    // count and value size at 4 each, plus 2 for the type. A name of 19 and a payload of 8 make an
    // entry of 45 and a value of 14.
    auto entry = [&](const std::string& name, std::uint16_t type, const Bytes& payload) {
        xtra.U32BE(static_cast<std::uint32_t>(18 + name.size() + payload.size())).U32BE(static_cast<std::uint32_t>(name.size()));
        xtra.Bytes(name).U32BE(1).U32BE(static_cast<std::uint32_t>(payload.size() + 6)).U16BE(type).Bytes(payload);
    };
    // The sizes and the type are big-endian, but the number in the payload is little-endian: 50
    // stands in its first byte.
    entry("WM/SharedUserRating", 19, {50, 0, 0, 0, 0, 0, 0, 0});
    entry("WM/Producer", 8, StringToUtf16LEBytes(u"Prod"));
    const Bytes file = FileWith(Cat({TextItem("\xA9nam", "Title"), TextItem("\xA9" "day", "2020"),
                                     Item("trkn", 0, Pair(0, 12)), Item("disk", 0, Pair(1, 2)), Item("gnre", 0, {0, 18}),
                                     Item("stik", 0, {1}), Item("cpil", 0, {1}), Item("tmpo", 0, {0, 99}),
                                     Freeform("com.apple.iTunes", "MOOD", "Calm"), TextItem("SErg", "4"),
                                     TextItem("TIPL", "producer\r\nAnn\r\n")}),
                                Atom("Xtra", xtra.Release()));
    auto tags = LoadedFrom(file);
    EXPECT_TRUE(tags->Loaded);
    EXPECT_EQ(tags->GetText(u"TITLE"), u"Title");
    EXPECT_EQ(tags->GetText(u"RELEASEDATE"), u"2020");
    // A track number of 0 means none is set, so no item is made for it, while the total from the
    // same atom still appears.
    EXPECT_EQ(tags->Exists(u"TRACKNUMBER"), -1);
    EXPECT_EQ(tags->GetText(u"TOTALTRACKS"), u"12");
    EXPECT_EQ(tags->GetText(u"DISCNUMBER"), u"1");
    EXPECT_EQ(tags->GetText(u"TOTALDISCS"), u"2");
    EXPECT_EQ(tags->GetText(u"GENRE"), u"Rock");
    EXPECT_EQ(tags->GetText(u"MEDIA"), u"Music");
    EXPECT_EQ(tags->GetText(u"PARTOFCOMPILATION"), u"1");
    EXPECT_EQ(tags->GetText(u"BPM"), u"99");
    EXPECT_EQ(tags->GetText(u"MOOD"), u"Calm");
    EXPECT_EQ(tags->GetText(u"RATING"), u"4");
    // Names and values lie on lines of their own in the atom and are joined into one line per
    // pair.
    EXPECT_EQ(tags->GetText(u"TIPL"), u"producer=Ann\r\n");
    // The Xtra entry is listed without its WM/ prefix.
    EXPECT_EQ(tags->GetText(u"Producer"), u"Prod");
    // 50 of 99, rounded to the 0..255 scale.
    EXPECT_EQ(tags->GetText(u"SharedUserRating"), u"129");
    EXPECT_GT(tags->Size(), 0);
}

TEST(MP4Mapping, SavesTrackDiscFlagsAndNames) {
    // The SErg rating is there for the rating row, which adds a second value to it; the title is
    // there for the row that deletes it.
    const Bytes base = FileWith(Cat({TextItem("\xA9nam", "Old"), TextItem("SErg", "2")}));
    struct Case {
        const char* Name;
        // Added to the loaded items in this order, beside those that have the same name.
        std::vector<std::pair<std::u16string, std::u16string>> Items;
        std::function<void(TMP4Tag&)> Check;
    };
    // A total written as n/m wins over a separate total item, so 12 is kept and 99 is not. Numbers
    // are cut to 16 bits: 70000 becomes 4464. An empty compilation value counts as true, while "0"
    // is stored as false and does not remove the atom.
    const Case cases[] = {
        {"n/m", {{u"TRACKNUMBER", u"3/12"}, {u"TOTALTRACKS", u"99"}},
         [](TMP4Tag& t) { EXPECT_EQ(t.GetTrack(), 3); EXPECT_EQ(t.GetTotalTracks(), 12); }},
        {"number and total", {{u"TRACKNUMBER", u"3"}, {u"TOTALTRACKS", u"12"}, {u"DISC", u"2"}, {u"DISCTOTAL", u"5"}},
         [](TMP4Tag& t) {
             EXPECT_EQ(t.GetTrack(), 3);
             EXPECT_EQ(t.GetTotalTracks(), 12);
             EXPECT_EQ(t.GetDisc(), 2);
             EXPECT_EQ(t.GetTotalDiscs(), 5);
         }},
        {"low 16 bits", {{u"TRACKNUMBER", u"70000"}}, [](TMP4Tag& t) { EXPECT_EQ(t.GetTrack(), 70000 & 0xFFFF); }},
        {"release date", {{u"Release Date", u"2001"}}, [](TMP4Tag& t) { EXPECT_EQ(t.GetText(u"\u00A9day"), u"2001"); }},
        {"compilation 0", {{u"PARTOFCOMPILATION", u"0"}},
         [](TMP4Tag& t) { ASSERT_NE(t.FindAtom(u"cpil"), nullptr); EXPECT_FALSE(t.GetBool(u"cpil")); }},
        {"compilation empty", {{u"PARTOFCOMPILATION", u""}}, [](TMP4Tag& t) { EXPECT_TRUE(t.GetBool(u"cpil")); }},
        {"two artists", {{u"ARTIST", u"A"}, {u"ARTIST", u"B"}},
         [](TMP4Tag& t) {
             TStringList l;
             t.GetMultipleValuesMultipleAtoms(u"\u00A9ART", l);
             EXPECT_EQ(l.Items(), (std::vector<std::u16string>{u"A", u"B"}));
         }},
        {"empty title deletes", {{u"TITLE", u""}}, [](TMP4Tag& t) { EXPECT_EQ(t.FindAtom(u"\u00A9nam"), nullptr); }},
        {"unpaired name", {{u"MOOD", u"Calm"}},
         [](TMP4Tag& t) { EXPECT_EQ(t.GetCommon(u"MOOD", u"com.apple.iTunes"), u"Calm"); }},
        // Beside the RATING loaded from SErg: both values, in one freeform atom.
        {"rating as freeform", {{u"RATING", u"5"}},
         [](TMP4Tag& t) {
             // The SErg atom must go, or the first rating would be stored twice.
             EXPECT_EQ(t.FindAtom(u"SErg"), nullptr);
             TMP4Atom* rating = t.FindAtomCommon(u"----", u"RATING", u"com.apple.iTunes");
             ASSERT_NE(rating, nullptr);
             ASSERT_EQ(rating->Count(), 2u);
             EXPECT_EQ(rating->Datas[0]->GetText(), u"2");
             EXPECT_EQ(rating->Datas[1]->GetText(), u"5");
         }},
        {"genre, media, country", {{u"GENRE", u"rock"}, {u"MEDIA", u"Audiobook"}, {u"PURCHASECOUNTRY", u"Japan"}},
         [](TMP4Tag& t) {
             // The genre is found without regard to case and stored as its number.
             EXPECT_EQ(t.GetInteger16(u"gnre"), 18);
             EXPECT_EQ(t.GetMediaType(), u"Audiobook");
             EXPECT_EQ(t.GetPurchaseCountry(), u"Japan");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto tags = LoadedFrom(base);
        // Add makes a new item even when the name exists already, which is how the rows with two
        // artists and two ratings come about.
        for (const auto& [name, value] : c.Items) tags->Add(name)->Value = value;
        // The loaded title "Old" has to be emptied too; the empty item added beside it would not
        // be enough to have the atom deleted.
        if (std::u16string_view(c.Items[0].first) == u"TITLE") tags->Tag(u"TITLE")->Value.clear();
        // The save goes into a new copy of the file, so each row starts from the same bytes.
        TMemoryStream stream(base);
        ASSERT_EQ(tags->SaveToStream(stream, true, ttMP4), 0);
        TMP4Tag back;
        ASSERT_EQ(back.LoadFromStream(stream, true), mp4Success);
        c.Check(back);
    }
}

TEST(MP4Mapping, PicturesAreWrittenWithTheDataTypeOfTheirFormat) {
    const Bytes jpeg = ReadFileBytes(FixturePath("apev2/cover.jpg"));
    const Bytes png = ReadFileBytes(FixturePath("apev2/cover.png"));
    // The two letters at the start are enough to have the data treated as a bitmap; the rest need
    // not be a valid picture.
    const Bytes bmp = Cat({Str("BM"), Bytes(60, 0)});
    auto tags = LoadedFrom(FileWith(TextItem("\xA9nam", "T")));
    // The order of this list fixes the indexes that the checks below use.
    for (const Bytes* picture : {&jpeg, &png, &bmp}) {
        TMemoryStream s(*picture);
        tags->AddCoverArt(u"x", s, u"");
    }
    TMemoryStream stream(FileWith(TextItem("\xA9nam", "T")));
    ASSERT_EQ(tags->SaveToStream(stream, true, ttMP4), 0);
    TMP4Tag back;
    ASSERT_EQ(back.LoadFromStream(stream, true), mp4Success);
    TMP4Atom* covr = back.FindAtom(u"covr");
    ASSERT_NE(covr, nullptr);
    // The pictures share one covr atom as three data children instead of getting an atom each.
    ASSERT_EQ(covr->Count(), 3u);
    // The data type tells the format: 13 for JPEG, 14 for PNG and 27 for BMP.
    EXPECT_EQ(covr->Datas[0]->DataType, 13u);
    EXPECT_EQ(covr->Datas[1]->DataType, 14u);
    EXPECT_EQ(covr->Datas[2]->DataType, 27u);
    // The picture's bytes are stored unchanged.
    EXPECT_EQ(covr->Datas[1]->Data, png);

    auto reloaded = LoadedFrom(stream.Bytes());
    ASSERT_EQ(reloaded->CoverArtCount(), 3);
    // The name "x" given above does not survive the file. Loaded pictures are named by their
    // place, counted from 1.
    EXPECT_EQ(reloaded->CoverArts[0]->Name, u"Cover art 1");
    EXPECT_EQ(reloaded->CoverArts[2]->Name, u"Cover art 3");
    EXPECT_EQ(reloaded->CoverArts[0]->MIMEType, u"image/jpeg");
    EXPECT_EQ(reloaded->CoverArts[1]->MIMEType, u"image/png");
    EXPECT_EQ(reloaded->CoverArts[2]->PictureFormat, tpfBMP);
    EXPECT_EQ(reloaded->CoverArts[1]->CoverType, 3u);

    TTags onlyPictures;
    // With this set before loading, the pictures arrive but the list of items stays empty,
    // although the file has a title.
    onlyPictures.OnlyParseCoverArts = true;
    TMemoryStream again(stream.Bytes());
    ASSERT_EQ(onlyPictures.LoadFromStream(again, true), 0);
    EXPECT_EQ(onlyPictures.CoverArtCount(), 3);
    EXPECT_EQ(onlyPictures.Count(), 0);
}

TEST(MP4Mapping, DeletingAnItemDeletesItsAtoms) {
    // The artist is stored twice, as a standard atom and as a freeform item, so that one deletion
    // has to find both.
    auto tags = LoadedFrom(FileWith(Cat({TextItem("\xA9" "ART", "X"), Freeform("com.apple.iTunes", "ARTIST", "Y"),
                                         Item("trkn", 0, Pair(3, 4))})));
    // Exists gives the index that Delete expects. It has to be asked again for the next item,
    // since a deletion moves the ones behind it.
    ASSERT_TRUE(tags->Delete(tags->Exists(u"ARTIST")));
    EXPECT_EQ(tags->MP4Tag.FindAtom(u"\u00A9ART"), nullptr);
    EXPECT_EQ(tags->MP4Tag.FindAtom(u"----"), nullptr);
    // Names without a pair in the saving map leave their atoms.
    ASSERT_TRUE(tags->Delete(tags->Exists(u"TRACKNUMBER")));
    EXPECT_NE(tags->MP4Tag.FindAtom(u"trkn"), nullptr);
    // The two directions are separate maps and need not mirror each other: year leads to an atom
    // that reads back as RELEASEDATE.
    EXPECT_EQ(TagNameToMP4AtomID(u"year"), u"\u00A9day");
    EXPECT_EQ(MP4AtomIDToTagName(u"\u00A9day"), u"RELEASEDATE");
    EXPECT_EQ(MP4AtomIDToTagName(u"TPUB"), u"PUBLISHER");
    // TPUB reads as PUBLISHER, yet the name has no atom to be saved to. An empty result stands for
    // that.
    EXPECT_EQ(TagNameToMP4AtomID(u"PUBLISHER"), u"");
}

TEST(MP4Mapping, FilesGoThroughLoadSaveAndRemovalOfTheContainer) {
    TempCopy copy("mp4/atomicparsley.m4a");
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(copy.Path()), 0);
    EXPECT_EQ(tags.GetText(u"TITLE"), u"AP Title");
    EXPECT_EQ(tags.GetText(u"TRACKNUMBER"), u"4");
    EXPECT_EQ(tags.GetText(u"TOTALTRACKS"), u"9");
    EXPECT_EQ(tags.GetText(u"GENRE"), u"Rock");
    EXPECT_EQ(tags.GetText(u"MOOD"), u"AP Mood");
    EXPECT_EQ(tags.CoverArtCount(), 1);
    // One item is changed, so the artist and the picture checked after the save must come through
    // untouched.
    tags.SetText(u"TITLE", u"Changed");
    EXPECT_EQ(tags.SaveToFile(copy.Path()), 0);

    TTags back;
    ASSERT_EQ(back.LoadFromFile(copy.Path()), 0);
    EXPECT_EQ(back.GetText(u"TITLE"), u"Changed");
    EXPECT_EQ(back.GetText(u"ARTIST"), u"AP Artist");
    EXPECT_EQ(back.CoverArtCount(), 1);

    // A file without items takes MP4 from its content.
    TempCopy plain("mp4/aac.m4a");
    TTags fresh;
    ASSERT_EQ(fresh.LoadFromFile(plain.Path()), 0);
    // The load returned 0 all the same: a file without items is not an error.
    EXPECT_FALSE(fresh.Loaded);
    fresh.SetText(u"ALBUM", u"New Album");
    EXPECT_EQ(fresh.SaveToFile(plain.Path()), 0);
    TTags check;
    ASSERT_EQ(check.LoadFromFile(plain.Path()), 0);
    EXPECT_EQ(check.GetText(u"ALBUM"), u"New Album");

    // Removal works on the file itself. What remains must still load without an error, but with
    // neither items nor pictures.
    EXPECT_EQ(RemoveTagFromFile(copy.Path(), ttMP4), 0);
    TTags removed;
    ASSERT_EQ(removed.LoadFromFile(copy.Path()), 0);
    EXPECT_EQ(removed.Count(), 0);
    EXPECT_EQ(removed.CoverArtCount(), 0);
}

TEST(MP4Mapping, NumbersGenreAndCountryReplaceEarlierAndFreeformItems) {
    // Freeform items named like what the number and genre atoms give are
    // replaced by those.
    {
        // The freeform items come before the number and genre atoms in the list, so their values
        // are already loaded when those are read. "Disc" has to be recognised as another name for
        // DISCNUMBER.
        auto tags = LoadedFrom(FileWith(Cat({TextItem("\xA9nam", "Title"), Freeform("com.apple.iTunes", "GENRE", "Free"),
                                             Freeform("com.apple.iTunes", "Disc", "9"), Item("gnre", 0, {0, 18}),
                                             Item("disk", 0, Pair(1, 2))})));
        std::vector<std::u16string> items;
        // The whole list is compared, so a leftover "Free" or "9" would fail the test even if the
        // right values were there too.
        for (const auto& t : tags->Tags) items.push_back(t->Name + u"=" + t->Value);
        EXPECT_EQ(items, (std::vector<std::u16string>{u"TITLE=Title", u"GENRE=Rock", u"DISCNUMBER=1", u"TOTALDISCS=2"}));
    }
    // An ID3v1 tag behind the file merges first; the MP4 items replace its
    // own and leave the rest.
    {
        // Fields of an ID3v1 tag have fixed widths, so short texts are filled up with zeros.
        auto field = [](const std::string& text, std::size_t size) {
            Bytes b = Str(text);
            b.resize(size, 0);
            return b;
        };
        // The parts add up to the fixed 128 bytes: 3 + 30 + 30 + 30 + 4 + 28 + 3. The zero after
        // the comment marks the next byte as a track number, here 7, and the last byte is the
        // genre.
        const Bytes id3v1 = Cat({Str("TAG"), field("Old", 30), field("Old Artist", 30), field("", 30), field("1999", 4),
                                 field("", 28), Bytes{0, 7, 1}});
        const Bytes file = Cat({FileWith(Cat({TextItem("\xA9nam", "Title"), Item("trkn", 0, Pair(3, 12)),
                                              Item("gnre", 0, {0, 18})})),
                                id3v1});
        auto tags = LoadedFrom(file);
        // Both tags must have been found; without the ID3v1 tag the checks below would say nothing
        // about merging.
        ASSERT_TRUE(tags->ID3v1Tag.Loaded);
        ASSERT_TRUE(tags->MP4Tag.Loaded());
        EXPECT_EQ(tags->TypeCount(u"TITLE"), 1);
        EXPECT_EQ(tags->GetText(u"TITLE"), u"Title");
        EXPECT_EQ(tags->TypeCount(u"GENRE"), 1);
        EXPECT_EQ(tags->GetText(u"GENRE"), u"Rock");
        // The number may be listed under either name, so the two counts are added: a 7 left over
        // from ID3v1 would make the sum 2.
        EXPECT_EQ(tags->TypeCount(u"TRACKNUMBER") + tags->TypeCount(u"TRACK"), 1);
        EXPECT_EQ(tags->GetText(u"TRACKNUMBER"), u"3");
        EXPECT_EQ(tags->GetText(u"TOTALTRACKS"), u"12");
        // The MP4 list has no artist, so the one from ID3v1 stays.
        EXPECT_EQ(tags->GetText(u"ARTIST"), u"Old Artist");
    }
}

namespace {

// An item atom of the given data children (type, payload).
Bytes ItemOf(const std::string& name, std::initializer_list<std::pair<std::uint32_t, Bytes>> datas,
             const std::string& freeformName = {}) {
    Bytes body;
    // A freeform item needs mean and name in front of its data. Both start with four zero bytes
    // before their text.
    if (!freeformName.empty()) {
        TByteBuilder m, n;
        m.U32BE(0).Bytes("com.apple.iTunes");
        n.U32BE(0).Bytes(freeformName);
        body = Cat({Atom("mean", m.Release()), Atom("name", n.Release())});
    }
    for (const auto& [type, payload] : datas) {
        TByteBuilder d;
        // The second field is 0, so an atom compares as equal only if it is written back with 0
        // there too.
        d.U32BE(type).U32BE(0).Bytes(payload);
        const Bytes data = Atom("data", d.Release());
        body.insert(body.end(), data.begin(), data.end());
    }
    return Atom(name, body);
}

// Every item atom of the saved stream as written, in order.
std::vector<Bytes> WrittenAtoms(TMemoryStream& stream) {
    // The saved stream is loaded and its atoms are written out again, so the comparison covers
    // what a reader gets from the file and not the raw bytes of the list.
    TMP4Tag tag;
    EXPECT_EQ(tag.LoadFromStream(stream, true), mp4Success);
    std::vector<Bytes> atoms;
    for (const auto& a : tag.Atoms) {
        TByteBuilder b;
        a->Write(b);
        atoms.push_back(b.Release());
    }
    return atoms;
}

// The explicit length is needed because the bytes contain NULs; without it the string would end
// after the first four letters.
const Bytes kBinary = Str(std::string("vers\0\0\0\1acbf\0\0\0\2brat\0\1\xF4\0", 20));

}  // namespace

// Items that no edit touches are written back as they were read: their data
// types, bytes and the values held in one atom, whatever they are.
TEST(MP4Mapping, UntouchedItemsKeepTheirTypesBytesAndLayout) {
    // Several of these differ from what the setters would write, so rebuilding them from their
    // shown value would be noticed: tmpo has one byte where SetInteger16 writes two, and sfID has
    // type 21 where SetPurchaseCountry writes 0. Others hold two values in one atom, a text of
    // type 2, or bytes that cannot be shown as text.
    const std::vector<Bytes> items = {
        ItemOf("----", {{0, kBinary}}, "Encoding Params"),
        ItemOf("----", {{21, {0, 7}}}, "Counter"),
        ItemOf("----", {{1, Str("A")}, {1, Str("B")}}, "ARTISTS"),
        ItemOf("----", {{13, {1, 2, 3, 4}}}, "Thumb"),
        ItemOf("\xA9" "ART", {{1, Str("One")}, {1, Str("Two")}}),
        ItemOf("\xA9" "cmt", {{2, {0, 'h', 0, 'i'}}}),
        ItemOf("sfID", {{21, {0, 2, 0x30, 0x26}}}),
        ItemOf("tmpo", {{21, {120}}}),
    };
    // The title goes first, so the other items are found one place later in the written list.
    Bytes ilst = ItemOf("\xA9nam", {{1, Str("Old")}});
    for (const auto& i : items) ilst.insert(ilst.end(), i.begin(), i.end());
    const Bytes file = FileWith(ilst);
    auto tags = LoadedFrom(file);
    // Each value of an atom or freeform item is an item of its own.
    EXPECT_EQ(tags->TypeCount(u"ARTIST"), 2);
    EXPECT_EQ(tags->TypeCount(u"ARTISTS"), 2);
    // The two bytes 0 and 7 show as a plain number, which hides the width that must be kept on
    // saving.
    EXPECT_EQ(tags->GetText(u"Counter"), u"7");
    // Payloads that are no integer show no number.
    EXPECT_EQ(tags->GetText(u"Thumb"), u"");
    EXPECT_EQ(tags->GetText(u"Encoding Params"), u"");
    // This is the one edit. The atoms compared below must come through the save without being
    // rebuilt.
    tags->SetText(u"TITLE", u"New");
    TMemoryStream stream(file);
    ASSERT_EQ(tags->SaveToStream(stream, true, ttMP4), 0);
    const std::vector<Bytes> written = WrittenAtoms(stream);
    // Checked before the loop uses the indexes; it also shows that values sharing an atom were not
    // spread over several.
    ASSERT_EQ(written.size(), items.size() + 1);
    EXPECT_EQ(written[0], ItemOf("\xA9nam", {{1, Str("New")}}));
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(written[i + 1], items[i]) << i;

    // A second load and save changes nothing at all.
    auto again = LoadedFrom(stream.Bytes());
    // The copy has to be taken before the save, which writes into the same stream.
    const Bytes once = stream.Bytes();
    ASSERT_EQ(again->SaveToStream(stream, true, ttMP4), 0);
    EXPECT_EQ(stream.Bytes(), once);
}

// An edited value keeps the data type that can hold it; values of one atom
// stay in one atom, and a single value leaves one.
TEST(MP4Mapping, EditedValuesKeepTheTypeThatHoldsThem) {
    // An integer keeps its type and width while the new value fits: 8 in two bytes is 0 8. 70000
    // needs more than 16 bits and "seven" is no number, so both become text of type 1. The four
    // bytes of atID can hold 143462, which is 0x00023066, and stay an integer.
    struct TCase {
        const char* Name;
        // The one atom in the file, and so the one whose types and layout the save can follow.
        Bytes Item;
        std::vector<std::u16string> Values;  // the item's values after the edit
        std::u16string ItemName;
        Bytes Expected;
    } cases[] = {
        {"integer that fits", ItemOf("----", {{21, {0, 7}}}, "Counter"), {u"8"}, u"Counter",
         ItemOf("----", {{21, {0, 8}}}, "Counter")},
        {"integer too wide", ItemOf("----", {{21, {0, 7}}}, "Counter"), {u"70000"}, u"Counter",
         ItemOf("----", {{1, Str("70000")}}, "Counter")},
        {"integer given text", ItemOf("----", {{0, {7}}}, "Counter"), {u"seven"}, u"Counter",
         ItemOf("----", {{1, Str("seven")}}, "Counter")},
        {"binary given text", ItemOf("----", {{0, kBinary}}, "Encoding Params"), {u"abc"}, u"Encoding Params",
         ItemOf("----", {{1, Str("abc")}}, "Encoding Params")},
        {"artist id", ItemOf("atID", {{21, {0, 0, 0, 1}}}), {u"143462"}, u"ITUNESARTISTID",
         ItemOf("atID", {{21, {0, 2, 0x30, 0x66}}})},
        {"second of two values", ItemOf("\xA9" "ART", {{1, Str("One")}, {1, Str("Two")}}), {u"One", u"Three"},
         u"ARTIST", ItemOf("\xA9" "ART", {{1, Str("One")}, {1, Str("Three")}})},
        {"one of two values left", ItemOf("\xA9" "ART", {{1, Str("One")}, {1, Str("Two")}}), {u"Solo"}, u"ARTIST",
         ItemOf("\xA9" "ART", {{1, Str("Solo")}})},
        {"freeform values", ItemOf("----", {{1, Str("A")}}, "ARTISTS"), {u"A", u"B"}, u"ARTISTS",
         ItemOf("----", {{1, Str("A")}, {1, Str("B")}}, "ARTISTS")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes file = FileWith(c.Item);
        auto tags = LoadedFrom(file);
        // The values change in the list only, as an editor changes them.
        std::erase_if(tags->Tags, [&](const auto& t) { return t->Name == c.ItemName; });
        // Erasing from the list directly leaves the loaded atom in the MP4 tag, where its data
        // type can still be looked up. Delete would have removed the atom as well.
        for (const auto& v : c.Values) tags->Add(c.ItemName)->Value = v;
        // The save starts from the original file, in which the old atom is still stored and has to
        // be replaced.
        TMemoryStream stream(file);
        ASSERT_EQ(tags->SaveToStream(stream, true, ttMP4), 0);
        const std::vector<Bytes> written = WrittenAtoms(stream);
        // Two values must not turn into two atoms, and the old atom must not remain beside the new
        // one.
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0], c.Expected);
    }
}
