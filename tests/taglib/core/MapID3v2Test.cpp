// The ID3v2 half of the container: frames to items and pictures, items and
// pictures back to frames, deletion, and the merge with ID3v1 and APEv2.
#include "taglib/core/Tags.h"
#include "taglib/core/MappingHelpers.h"

#include "platform/rtl/Text.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>

using namespace testsupport;

namespace {

// An MP3 stream whose ID3v2 tag `fill` builds.
TMemoryStream WithID3v2(const std::function<void(TID3v2Tag&)>& fill) {
    TMemoryStream s(ReadFileBytes(FixturePath("mp3/base.mp3")));
    TID3v2Tag tag;
    fill(tag);
    EXPECT_EQ(tag.SaveToStream(s), 0);
    return s;
}

// The tag the container's items give, written and read back.
struct TSaved {
    TMemoryStream Stream;
    TID3v2Tag Tag;
};
std::unique_ptr<TSaved> SaveAndReload(TTags& tags) {
    auto saved = std::make_unique<TSaved>();
    saved->Stream = TMemoryStream(ReadFileBytes(FixturePath("mp3/base.mp3")));
    EXPECT_EQ(tags.SaveToStream(saved->Stream, true, ttID3v2), 0);
    saved->Stream.SetPosition(0);
    EXPECT_EQ(saved->Tag.LoadFromStream(saved->Stream), 0);
    return saved;
}

int CountTXXX(TID3v2Tag& tag, std::u16string_view description) {
    int n = 0;
    for (int i = 0; i < static_cast<int>(tag.FrameCount()); ++i) {
        if (!SameFrameID(tag.Frame(i)->ID, u"TXXX")) continue;
        std::u16string d;
        tag.GetUserDefinedTextInformation(i, d);
        if (d == description) ++n;
    }
    return n;
}

std::vector<std::u16string> Lines(const TTags& tags) {
    std::vector<std::u16string> lines;
    for (const auto& t : tags.Tags) lines.push_back(t->Name + u"=" + t->Value);
    return lines;
}

}  // namespace

TEST(ID3v2Names, BothDirections) {
    EXPECT_EQ(ID3v2FrameIDToTagName(u"TPE1"), u"ARTIST");
    EXPECT_EQ(ID3v2FrameIDToTagName(u"WPAY"), u"PAYMENTURL");
    EXPECT_EQ(ID3v2FrameIDToTagName(u"tpe1"), u"");  // identifiers compare exactly
    EXPECT_EQ(ID3v2FrameIDToTagName(u"TXXX"), u"");
    EXPECT_EQ(ID3v2FrameCodeToTagName(StringToFrameID(u"TDOR")), u"ORIGINALRELEASEDATE");
    EXPECT_EQ(TagNameToID3v2FrameID(u"artist"), u"TPE1");
    EXPECT_EQ(TagNameToID3v2FrameID(u"Date"), u"TYER");
    EXPECT_EQ(TagNameToID3v2FrameID(u"track"), u"TRCK");
    EXPECT_EQ(TagNameToID3v2FrameID(u"DISC"), u"TPOS");
    EXPECT_EQ(TagNameToID3v2FrameID(u"PLAYCOUNT"), u"");
    EXPECT_EQ(ID3v2FrameIDToTagName(u"TYER"), u"YEAR");  // DATE is never made from a frame
}

// The identifier lookup of a load gives what the scan by text gives, for
// every identifier of capitals and digits and for other bytes.
TEST(ID3v2Names, CodeLookupMatchesTextLookup) {
    constexpr std::u16string_view kChars = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    int named = 0;
    std::u16string id(4, u' ');
    for (const char16_t a : kChars)
        for (const char16_t b : kChars)
            for (const char16_t c : kChars)
                for (const char16_t d : kChars) {
                    id = {a, b, c, d};
                    const std::u16string byText = ID3v2FrameIDToTagName(id);
                    const TFrameID code{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                                        static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d)};
                    if (ID3v2FrameCodeToTagName(code) != byText) {
                        ADD_FAILURE() << U8(id);
                        return;
                    }
                    if (!byText.empty()) ++named;
                }
    // Every identifier of the table was met once.
    EXPECT_EQ(named, 53);
    for (const TFrameID& code : {TFrameID{0, 0, 0, 0}, TFrameID{0xFF, 0xFF, 0xFF, 0xFF}, TFrameID{'t', 'p', 'e', '1'},
                                 TFrameID{'T', 'P', 'E', 0}})
        EXPECT_EQ(ID3v2FrameCodeToTagName(code), u"");
}

// Which fields become number pairs, and texts as the frame reader gives
// them (trimmed, genre references decoded), in every text encoding.
TEST(MapID3v2, NumberNamesAndTextsOfEachEncoding) {
    for (const TID3v2TextEncoding encoding : {teANSI, teUnicode, teUTF8}) {
        TMemoryStream s = WithID3v2([&](TID3v2Tag& t) {
            t.SetTXXXByDescription(u"track", u"5/9", encoding);
            t.SetTXXXByDescription(u"Disc", u"1/2", encoding);
            t.SetTXXXByDescription(u"TRACKNUMBERS", u"7/8", encoding);
            t.SetText(u"TPE1", u"  A/B  ", encoding);
            t.SetText(u"TCON", u" (17)Hard ", encoding);
            t.SetText(u"TIT1", u"(17)", encoding);
            t.SetText(u"TIT2", u"Title", encoding);
            t.SetText(u"WOAR", u"http://a/b", encoding);
        });
        TTags tags;
        ASSERT_EQ(tags.LoadFromStream(s), 0);
        EXPECT_EQ(Lines(tags), (std::vector<std::u16string>{u"TRACKNUMBER=5", u"TOTALTRACKS=9", u"DISCNUMBER=1",
                                                             u"TOTALDISCS=2", u"TRACKNUMBERS=7/8", u"ARTIST=A/B",
                                                             u"GENRE=Rock Hard", u"GROUPING=(17)", u"TITLE=Title",
                                                             u"ARTISTURL=http://a/b"}))
            << static_cast<int>(encoding);
    }
}

TEST(MapID3v2, TrackAndDiscPairs) {
    TMemoryStream s = WithID3v2([](TID3v2Tag& t) {
        t.SetText(u"TRCK", u"3/12", teUnicode);
        t.SetText(u"TPOS", u"1/2", teUnicode);
    });
    TTags tags;
    ASSERT_EQ(tags.LoadFromStream(s), 0);
    EXPECT_EQ(Lines(tags), (std::vector<std::u16string>{u"TRACKNUMBER=3", u"TOTALTRACKS=12", u"DISCNUMBER=1",
                                                         u"TOTALDISCS=2"}));

    struct TCase {
        std::vector<std::pair<std::u16string, std::u16string>> Items;
        std::u16string Track;
    };
    const TCase cases[] = {
        {{{u"TRACKNUMBER", u"3"}, {u"TOTALTRACKS", u"12"}}, u"3/12"},
        {{{u"TRACKNUMBER", u"3"}, {u"TRACKTOTAL", u"10"}}, u"3/10"},
        {{{u"TRACKNUMBER", u"3"}}, u"3"},
        {{{u"TRACK", u"4"}, {u"TOTALTRACKS", u"9"}}, u"4/9"},
        // A number that holds its total already is written as it is.
        {{{u"TRACKNUMBER", u"3/12"}, {u"TOTALTRACKS", u"12"}}, u"3/12"},
    };
    for (const auto& c : cases) {
        TTags t;
        for (const auto& [name, value] : c.Items) AddItem(t, name, value);
        auto saved = SaveAndReload(t);
        EXPECT_EQ(saved->Tag.FrameTypeCount(u"TRCK"), 1);
        EXPECT_EQ(saved->Tag.GetText(u"TRCK"), c.Track);
        // The total is not written a second time as a user text.
        EXPECT_EQ(CountTXXX(saved->Tag, u"TOTALTRACKS"), 0);
        EXPECT_EQ(CountTXXX(saved->Tag, u"TRACKTOTAL"), 0);
    }

    // A total without a number has nowhere else to go.
    TTags onlyTotal;
    AddItem(onlyTotal, u"TOTALDISCS", u"3");
    EXPECT_EQ(CountTXXX(SaveAndReload(onlyTotal)->Tag, u"TOTALDISCS"), 1);
}

TEST(MapID3v2, TrackWithoutSlashLeavesAnEarlierTotal) {
    TTags tags;
    AddItem(tags, u"TOTALTRACKS", u"20");
    tags.ID3v2Tag.SetText(u"TRCK", u"7", teUnicode);
    tags.LoadID3v2Tags();
    EXPECT_EQ(tags.GetText(u"TRACKNUMBER"), u"7");
    EXPECT_EQ(tags.GetText(u"TOTALTRACKS"), u"20");
}

// Splitting a pair deletes the earlier total and the frame it came from; no
// frame of the tag may be skipped because of it.
TEST(MapID3v2, SplittingAPairDoesNotSkipFrames) {
    TMemoryStream s = WithID3v2([](TID3v2Tag& t) {
        t.SetTXXXByDescription(u"TOTALTRACKS", u"12", teUnicode);
        t.SetText(u"TRCK", u"3/12", teUnicode);
        t.SetText(u"TIT2", u"after", teUnicode);
        t.SetText(u"TALB", u"last", teUnicode);
    });
    TTags tags;
    ASSERT_EQ(tags.LoadFromStream(s), 0);
    EXPECT_EQ(tags.GetText(u"TITLE"), u"after");
    EXPECT_EQ(tags.GetText(u"ALBUM"), u"last");
    EXPECT_EQ(tags.GetText(u"TRACKNUMBER"), u"3");
    EXPECT_EQ(tags.TypeCount(u"TOTALTRACKS"), 1);
    EXPECT_EQ(tags.GetText(u"TOTALTRACKS"), u"12");
    // The user text of the total went with the item it made.
    EXPECT_EQ(CountTXXX(tags.ID3v2Tag, u"TOTALTRACKS"), 0);
}

TEST(MapID3v2, TextGenreUserTextsAndLinks) {
    TMemoryStream s = WithID3v2([](TID3v2Tag& t) {
        t.SetText(u"TCON", u"(17)", teUnicode);
        TStringList two;
        two.Add(u"One");
        two.Add(u"Two");
        t.SetTextMultiple(u"TPE1", two, teUnicode);
        t.SetTXXXByDescription(u"MOOD2", u"calm", teUnicode);
        t.SetUserDefinedURLLinkByDescription(u"Shop", u"http://a.example/", teUnicode);
        t.SetUserDefinedURLLink(t.AddFrame(u"WXXX"), u"", u"Empty", teUnicode);
        t.SetUserDefinedURLLink(t.AddFrame(u"WXXX"), u"http://nodesc.example/", u"", teUnicode);
        t.SetURL(u"WOAR", u"http://artist.example/");
        t.SetPlayCount(u"PCNT", 7);
        t.SetPopularimeterByEmail(u"me@example", 128, 0);
    });
    TTags tags;
    ASSERT_EQ(tags.LoadFromStream(s), 0);
    EXPECT_EQ(tags.GetText(u"GENRE"), u"Rock");
    EXPECT_EQ(tags.GetText(u"ARTIST"), u"One\r\nTwo");
    ASSERT_TRUE(tags.Tag(u"MOOD2"));
    EXPECT_EQ(tags.Tag(u"MOOD2")->ExtTagType, ettTXXX);
    EXPECT_EQ(tags.Tag(u"MOOD2")->Description, u"MOOD2");
    ASSERT_TRUE(tags.Tag(u"Shop"));
    EXPECT_EQ(tags.Tag(u"Shop")->ExtTagType, ettWXXX);
    EXPECT_EQ(tags.GetText(u"Shop"), u"http://a.example/");
    EXPECT_EQ(tags.Exists(u"Empty"), -1);  // a link without URL gives nothing
    EXPECT_EQ(tags.Exists(u""), -1);       // nor one without description
    EXPECT_EQ(tags.GetText(u"ARTISTURL"), u"http://artist.example/");
    EXPECT_EQ(tags.GetText(u"PLAYCOUNT"), u"7");
    EXPECT_EQ(tags.GetText(u"RATING"), u"128");

    // Saving: MOOD2 replaces a user text of that name in another case; the
    // rating goes back into the popularimeter, with no user text beside it.
    tags.ID3v2Tag.SetTXXXByDescription(u"mood2", u"old", teUnicode);
    tags.SetText(u"MOOD2", u"happy");
    tags.SetText(u"PLAYCOUNT", u"9");
    ASSERT_EQ(tags.SaveToStream(s, true, ttID3v2), 0);
    TID3v2Tag back;
    s.SetPosition(0);
    ASSERT_EQ(back.LoadFromStream(s), 0);
    EXPECT_EQ(CountTXXX(back, u"MOOD2") + CountTXXX(back, u"mood2"), 1);
    std::u16string text;
    EXPECT_GE(back.FindTXXXByDescription(u"MOOD2", text), 0);
    EXPECT_EQ(text, u"happy");
    EXPECT_EQ(back.FindTXXXByDescription(u"RATING", text), -1);
    std::uint8_t rating = 0;
    std::uint32_t counter = 0;
    EXPECT_GE(back.FindPopularimeter(u"me@example", rating, counter), 0);
    EXPECT_EQ(rating, 128);
    // A changed rating changes the popularimeter's, and only that.
    tags.SetText(u"RATING", u"200");
    ASSERT_EQ(tags.SaveToStream(s, true, ttID3v2), 0);
    TID3v2Tag rated;
    s.SetPosition(0);
    ASSERT_EQ(rated.LoadFromStream(s), 0);
    EXPECT_EQ(rated.FindTXXXByDescription(u"RATING", text), -1);
    EXPECT_GE(rated.FindPopularimeter(u"me@example", rating, counter), 0);
    EXPECT_EQ(rating, 200);
    EXPECT_EQ(counter, 0u);
    EXPECT_EQ(back.GetPlayCount(u"PCNT"), 9u);
    EXPECT_EQ(back.FrameTypeCount(u"PCNT"), 1);
    std::u16string url;
    EXPECT_GE(back.FindUserDefinedURLLinkByDescription(u"Shop", url), 0);
    EXPECT_EQ(url, u"http://a.example/");
}

TEST(MapID3v2, YearsEncodingAndLanguage) {
    TTags tags;
    AddItem(tags, u"DATE", u"2021-05-04");
    AddItem(tags, u"TITLE", u"Caf\u00e9");
    AddItem(tags, u"COMMENT", u"short language", u"en", u"");
    tags.ID3v2WriteUTF8Text = true;
    // As prepared (a 2.3 tag has no UTF-8; the codec converts when it writes one).
    tags.PrepareID3v2Tag();
    const int tyer = tags.ID3v2Tag.FrameExists(u"TYER");
    const int tit2 = tags.ID3v2Tag.FrameExists(u"TIT2");
    ASSERT_GE(tyer, 0);
    ASSERT_GE(tit2, 0);
    EXPECT_EQ(tags.ID3v2Tag.Frame(tyer)->Payload()[0], 1);  // the year is always UTF-16
    EXPECT_EQ(tags.ID3v2Tag.Frame(tit2)->Payload()[0], 3);  // other text UTF-8
    auto saved = SaveAndReload(tags);
    EXPECT_EQ(saved->Tag.GetText(u"TYER"), u"2021");
    EXPECT_EQ(saved->Tag.GetText(u"TIT2"), u"Caf\u00e9");
    TLanguageID language{};
    std::u16string description;
    EXPECT_EQ(saved->Tag.GetContent(u"COMM", language, description), u"short language");
    EXPECT_EQ(LanguageIDToString(language), u"eng");

    // A value without a year leaves the year frame alone.
    TTags noYear;
    AddItem(noYear, u"YEAR", u"1999");
    AddItem(noYear, u"DATE", u"May");
    EXPECT_EQ(SaveAndReload(noYear)->Tag.GetText(u"TYER"), u"1999");
}

TEST(MapID3v2, OneCommentReplacesOnlyItsOwnFrame) {
    TMemoryStream s = WithID3v2([](TID3v2Tag& t) {
        TLanguageID eng{}, deu{};
        StringToLanguageID(u"eng", eng);
        StringToLanguageID(u"deu", deu);
        t.SetContent(t.AddFrame(u"COMM"), u"main", eng, u"", teUnicode);
        t.SetContent(t.AddFrame(u"COMM"), u"note", eng, u"note", teUnicode);
        t.SetContent(t.AddFrame(u"COMM"), u"german", deu, u"", teUnicode);
        t.SetContent(t.AddFrame(u"USLT"), u"words", eng, u"", teUnicode);
        t.SetContent(t.AddFrame(u"USLT"), u"Worte", deu, u"", teUnicode);
    });
    TTags tags;
    ASSERT_EQ(tags.LoadFromStream(s), 0);
    ASSERT_EQ(tags.TypeCount(u"COMMENT"), 3);
    ASSERT_EQ(tags.TypeCount(u"LYRICS"), 2);
    // Only the first comment is edited; a new one is added without language.
    tags.SetText(u"COMMENT", u"main edited");
    AddItem(tags, u"COMMENT", u"new", u"", u"fresh");
    ASSERT_EQ(tags.SaveToStream(s, true, ttID3v2), 0);

    TTags back;
    ASSERT_EQ(back.LoadFromStream(s), 0);
    std::vector<std::u16string> comments;
    for (const auto& t : back.Tags)
        if (t->Name == u"COMMENT") comments.push_back(t->Language + u"|" + t->Description + u"=" + t->Value);
    EXPECT_EQ(comments, (std::vector<std::u16string>{u"eng|=main edited", u"eng|note=note", u"deu|=german",
                                                       u"eng|fresh=new"}));
    EXPECT_EQ(back.TypeCount(u"LYRICS"), 2);

    // Deleting one comment deletes its frame, not the first one.
    for (const auto& t : back.Tags)
        if (t->Name == u"COMMENT" && t->Language == u"deu") {
            t->Delete();
            break;
        }
    EXPECT_EQ(back.ID3v2Tag.FrameTypeCount(u"COMM"), 3);
    ASSERT_EQ(back.SaveToStream(s, true, ttID3v2), 0);
    TTags again;
    ASSERT_EQ(again.LoadFromStream(s), 0);
    EXPECT_EQ(again.TypeCount(u"COMMENT"), 3);
    EXPECT_EQ(again.GetText(u"COMMENT"), u"main edited");
}

// The comment of a tag is the one without a description, in English before
// another language; only when every comment has a description is it the
// first. Reading, setting and deleting the comment by name act on that one.
TEST(MapID3v2, TheCommentShownIsTheOneWithoutADescription) {
    struct Case {
        const char* Name;
        std::vector<std::array<const char16_t*, 3>> Comments;  // language, description, text
        const char16_t* Shown;
    };
    const Case cases[] = {
        {"described first", {{u"eng", u"iTunNORM", u" 0000"}, {u"eng", u"", u"mine"}}, u"mine"},
        {"English before another language", {{u"deu", u"", u"meins"}, {u"eng", u"", u"mine"}}, u"mine"},
        {"the first without a description", {{u"xyz", u"d", u"x"}, {u"deu", u"", u"meins"}, {u"fra", u"", u"le mien"}},
         u"meins"},
        {"all described", {{u"eng", u"iTunNORM", u" 0000"}, {u"eng", u"iTunSMPB", u" 1111"}}, u" 0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream s = WithID3v2([&](TID3v2Tag& t) {
            for (const auto& [language, description, text] : c.Comments) {
                TLanguageID id{};
                StringToLanguageID(language, id);
                t.SetContent(t.AddFrame(u"COMM"), text, id, description, teUnicode);
            }
        });
        TTags tags;
        ASSERT_EQ(tags.LoadFromStream(s), 0);
        EXPECT_EQ(tags.GetText(u"comment"), c.Shown);
        ASSERT_EQ(tags.SetText(u"COMMENT", u"changed"), tags.Exists(u"COMMENT"));
        EXPECT_EQ(tags.Tag(u"COMMENT")->Value, u"changed");
        ASSERT_EQ(tags.SaveToStream(s, true, ttID3v2), 0);
        TTags back;
        ASSERT_EQ(back.LoadFromStream(s), 0);
        ASSERT_EQ(back.TypeCount(u"COMMENT"), static_cast<int>(c.Comments.size()));
        EXPECT_EQ(back.GetText(u"COMMENT"), u"changed");
        ASSERT_TRUE(back.Delete(u"COMMENT"));
        EXPECT_EQ(back.TypeCount(u"COMMENT"), static_cast<int>(c.Comments.size()) - 1);
        for (const auto& t : back.Tags) EXPECT_NE(t->Value, u"changed");
    }
}

TEST(MapID3v2, DeletingItemsDeletesTheirFrames) {
    TMemoryStream s = WithID3v2([](TID3v2Tag& t) {
        t.SetText(u"TPE1", u"artist", teUnicode);
        t.SetTXXXByDescription(u"MOOD2", u"calm", teUnicode);
        t.SetTXXX(t.AddFrame(u"TXXX"), u"MOOD2", u"other", teUnicode);
        t.SetUserDefinedURLLinkByDescription(u"Shop", u"http://a.example/", teUnicode);
    });
    TTags tags;
    ASSERT_EQ(tags.LoadFromStream(s), 0);
    EXPECT_EQ(tags.TypeCount(u"MOOD2"), 2);
    tags.SetText(u"ARTIST", u"");
    EXPECT_EQ(tags.ID3v2Tag.FrameExists(u"TPE1"), -1);
    // Exactly the user text with that description and text.
    tags.Delete(u"MOOD2");
    EXPECT_EQ(CountTXXX(tags.ID3v2Tag, u"MOOD2"), 1);
    tags.Delete(u"Shop");
    EXPECT_EQ(tags.ID3v2Tag.FrameExists(u"WXXX"), -1);
    // The same name added by hand is no user text: no frame goes.
    AddItem(tags, u"MOOD2", u"other");
    tags.Delete(tags.Count() - 1);
    EXPECT_EQ(CountTXXX(tags.ID3v2Tag, u"MOOD2"), 1);

    // A cleared field does not come back from the codec after a save.
    ASSERT_EQ(tags.SaveToStream(s, true, ttID3v2), 0);
    TTags back;
    ASSERT_EQ(back.LoadFromStream(s), 0);
    EXPECT_EQ(back.Exists(u"ARTIST"), -1);
    EXPECT_EQ(back.Exists(u"Shop"), -1);
    EXPECT_EQ(back.TypeCount(u"MOOD2"), 1);
}

TEST(MapID3v2, OnlyCoverArtsAndSampleFrames) {
    TMemoryStream s = WithID3v2([](TID3v2Tag& t) {
        t.SetText(u"TIT2", u"title", teUnicode);
        t.SetSEFC(t.AddFrame(u"SEFC"), 1234);
        TMemoryStream png(ReadFileBytes(FixturePath("mp3/cover.png")));
        t.SetCoverPictureFromStream(t.AddFrame(u"APIC"), u"d", png, u"image/png", 3);
    });
    TTags only;
    only.OnlyParseCoverArts = true;
    ASSERT_EQ(only.LoadFromStream(s), 0);
    EXPECT_EQ(only.Count(), 0);
    ASSERT_EQ(only.CoverArtCount(), 1);
    EXPECT_EQ(only.CoverArts[0]->Name, u"Cover art 1");
    EXPECT_EQ(only.CoverArts[0]->PictureFormat, tpfPNG);
    EXPECT_EQ(only.ID3v2Tag.FrameTypeCount(u"SEFC"), 1);

    TTags full;
    ASSERT_EQ(full.LoadFromStream(s), 0);
    EXPECT_EQ(full.ID3v2Tag.FrameTypeCount(u"SEFC"), 0);
    EXPECT_EQ(full.GetText(u"TITLE"), u"title");
}

TEST(MapID3v2, PicturesWithoutCoverArtParsing) {
    TTags tags;
    tags.ParseCoverArts = false;
    TMemoryStream png(ReadFileBytes(FixturePath("mp3/cover.png")));
    tags.AddCoverArt(u"from before", png, u"image/png");
    tags.ID3v2Tag.SetCoverPictureFromStream(tags.ID3v2Tag.AddFrame(u"APIC"), u"d", png, u"image/png", 3);
    tags.LoadID3v2Tags();
    // The tag's pictures replace those merged before, even unread.
    EXPECT_EQ(tags.CoverArtCount(), 0);

    // A picture without MIME type learns it from its bytes when saved.
    TTags fresh;
    TCoverArt* c = fresh.AddCoverArt(u"p", png, u"");
    EXPECT_EQ(c->PictureFormat, tpfUnknown);
    auto saved = SaveAndReload(fresh);
    EXPECT_EQ(c->MIMEType, u"image/png");
    EXPECT_EQ(c->PictureFormat, tpfPNG);
    TMemoryStream picture;
    std::u16string mime, description;
    int type = -1;
    ASSERT_TRUE(saved->Tag.GetCoverPictureStream(u"APIC", picture, mime, description, type));
    EXPECT_EQ(mime, u"image/png");
    EXPECT_EQ(picture.Bytes(), png.Bytes());
}

TEST(MapID3v2, PairListsRoundTrip) {
    TMemoryStream s = WithID3v2([](TID3v2Tag& t) {
        TStringList people;
        people.Add(u"producer=Pat");
        people.Add(u"engineer=Eve");
        t.SetListFrame(u"TIPL", people, teUnicode);
    });
    TTags tags;
    ASSERT_EQ(tags.LoadFromStream(s), 0);
    EXPECT_EQ(tags.GetText(u"TIPL"), u"producer\r\nPat\r\nengineer\r\nEve");
    ASSERT_EQ(tags.SaveToStream(s, true, ttID3v2), 0);
    TID3v2Tag back;
    s.SetPosition(0);
    ASSERT_EQ(back.LoadFromStream(s), 0);
    TStringList list;
    ASSERT_TRUE(back.GetListFrame(u"TIPL", list));
    EXPECT_EQ(list.Text(), u"producer=Pat\r\nengineer=Eve\r\n");
}

// Saving twice gives the same file as saving once.
TEST(MapID3v2, SaveTwiceEqualsSaveOnce) {
    TempCopy f("mp3/mutagen24.mp3");
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(f.Path()), 0);
    tags.SetText(u"TITLE", u"twice");
    ASSERT_EQ(tags.SaveToFile(f.Path()), 0);
    const auto once = ReadFileBytes(f.Path());
    TTags again;
    ASSERT_EQ(again.LoadFromFile(f.Path()), 0);
    ASSERT_EQ(again.SaveToFile(f.Path()), 0);
    EXPECT_EQ(ReadFileBytes(f.Path()), once);
}

// ---------------------------------------------------------------------------
// Merging with the ID3v1 and APEv2 tags of the same file.

TEST(MergeMP3, ID3v1AndID3v2) {
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(FixturePath("mp3/v1v2.mp3")), 0);
    ASSERT_TRUE(tags.ID3v1Tag.Loaded && tags.ID3v2Tag.Loaded);
    // Both carry title and artist: only the ID3v2 values remain.
    EXPECT_EQ(tags.TypeCount(u"TITLE"), 1);
    EXPECT_EQ(tags.GetText(u"TITLE"), u"V2 Title");
    EXPECT_EQ(tags.TypeCount(u"ARTIST"), 1);
    EXPECT_EQ(tags.GetText(u"ARTIST"), u"V2 Artist");
    // Names only ID3v1 has stay.
    EXPECT_EQ(tags.GetText(u"ALBUM"), u"V1 Album");
    EXPECT_EQ(tags.GetText(u"TRACKNUMBER"), u"7");
    EXPECT_EQ(tags.GetText(u"GENRE"), u"Rock");
    EXPECT_EQ(tags.GetText(u"ONLYV2"), u"yes");
    ASSERT_EQ(tags.CoverArtCount(), 1);
    EXPECT_EQ(tags.CoverArts[0]->Description, u"v2 front");
}

TEST(MergeMP3, ID3v1ID3v2AndAPEv2) {
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(FixturePath("mp3/v1v2ape.mp3")), 0);
    ASSERT_TRUE(tags.ID3v1Tag.Loaded && tags.ID3v2Tag.Loaded && tags.APEv2Tag.Loaded);
    EXPECT_EQ(tags.TypeCount(u"TITLE"), 1);
    EXPECT_EQ(tags.GetText(u"TITLE"), u"V2 Title");
    EXPECT_EQ(tags.GetText(u"COMPOSER"), u"APE Composer");
    EXPECT_EQ(tags.GetText(u"ALBUM"), u"V1 Album");
    // Pictures come from the format merged last that has pictures: ID3v2.
    ASSERT_EQ(tags.CoverArtCount(), 1);
    EXPECT_EQ(tags.CoverArts[0]->PictureFormat, tpfJPEG);

    TTags noV2Picture;
    ASSERT_EQ(noV2Picture.LoadFromFile(FixturePath("mp3/v1v2ape_nopic.mp3")), 0);
    ASSERT_EQ(noV2Picture.CoverArtCount(), 1);
    EXPECT_EQ(noV2Picture.CoverArts[0]->PictureFormat, tpfPNG);
    EXPECT_EQ(noV2Picture.CoverArts[0]->Stream.Bytes(), ReadFileBytes(FixturePath("mp3/cover.png")));

    // Another priority: APEv2 merged last wins the title.
    TTags apeFirst;
    apeFirst.TagLoadPriority = {ttAPEv2, ttID3v2, ttID3v1};
    ASSERT_EQ(apeFirst.LoadFromFile(FixturePath("mp3/v1v2ape.mp3")), 0);
    EXPECT_EQ(apeFirst.GetText(u"TITLE"), u"APE Title");
    EXPECT_EQ(apeFirst.CoverArts[0]->PictureFormat, tpfPNG);

    TTags only;
    only.OnlyParseCoverArts = true;
    ASSERT_EQ(only.LoadFromFile(FixturePath("mp3/v1v2ape.mp3")), 0);
    EXPECT_EQ(only.Count(), 0);
    EXPECT_EQ(only.CoverArtCount(), 1);
}

// The APEv2 loader reads its items before it merges them, too.
TEST(MergeMP3, APEv2TrackPairDoesNotSkipItems) {
    TMemoryStream s(ReadFileBytes(FixturePath("mp3/base.mp3")));
    TAPEv2Tag ape;
    ape.AddTextFrame(u"TOTALTRACKS", u"12");
    ape.AddTextFrame(u"Track", u"3/12");
    ape.AddTextFrame(u"Title", u"after");
    ape.AddTextFrame(u"Album", u"last");
    ASSERT_EQ(ape.SaveToStream(s), 0);
    TTags tags;
    ASSERT_EQ(tags.LoadFromStream(s), 0);
    EXPECT_EQ(tags.GetText(u"Title"), u"after");
    EXPECT_EQ(tags.GetText(u"Album"), u"last");
    EXPECT_EQ(tags.GetText(u"TRACKNUMBER"), u"3");
    EXPECT_EQ(tags.TypeCount(u"TOTALTRACKS"), 1);
    EXPECT_EQ(tags.APEv2Tag.FrameExists(u"TOTALTRACKS"), -1);
}

namespace {

// One frame of a pair table: a user text (description, value) or a text
// frame (identifier, value).
struct TPairFrame {
    bool UserText;
    std::u16string Key;
    std::u16string Value;
};

// The items the frames give when each is merged on its own, one after the
// other, through the general number-pair merge.
std::vector<std::u16string> MergedOneByOne(const std::vector<std::pair<std::u16string, std::u16string>>& before,
                                           const std::vector<TPairFrame>& frames) {
    TTags tags;
    for (const auto& [name, value] : before) AddItem(tags, name, value);
    TNumberPairMerge pairs(tags);
    for (const TPairFrame& f : frames) {
        const std::u16string name = f.UserText ? f.Key : ID3v2FrameIDToTagName(f.Key);
        const bool track = f.UserText ? SameTextAscii(name, u"TRACKNUMBER") || SameTextAscii(name, u"TRACK")
                                      : name == u"TRACKNUMBER";
        const bool disc = !track && (f.UserText ? SameTextAscii(name, u"DISCNUMBER") || SameTextAscii(name, u"DISC")
                                                : name == u"DISCNUMBER");
        const bool slash = f.Value.find(u'/') != std::u16string::npos;
        if (track && slash) pairs.Add(u"TRACKNUMBER", u"TOTALTRACKS", f.Value);
        else if (disc && slash) pairs.Add(u"DISCNUMBER", u"TOTALDISCS", f.Value);
        else AddItem(tags, name, f.Value);
    }
    pairs.Finish();
    return Lines(tags);
}

}  // namespace

// The load splits number pairs where their items stand and deletes earlier
// totals after the last frame; the items must be those of merging frame by
// frame, in the same order.
TEST(MapID3v2, PairsSplitInPlaceAsMergedOneByOne) {
    struct TCase {
        const char* Name;
        std::vector<std::pair<std::u16string, std::u16string>> Before;
        std::vector<TPairFrame> Frames;
    };
    const TCase cases[] = {
        {"total before the pair",
         {},
         {{true, u"TOTALTRACKS", u"12"}, {false, u"TRCK", u"3/12"}, {false, u"TIT2", u"t"}}},
        {"total after the pair stays", {}, {{false, u"TRCK", u"3/12"}, {true, u"totaltracks", u"7"}}},
        {"two pairs of one kind", {}, {{false, u"TRCK", u"1/10"}, {false, u"TALB", u"a"}, {false, u"TRCK", u"2/20"}}},
        {"both kinds interleaved",
         {},
         {{false, u"TPOS", u"1/2"}, {true, u"TOTALDISCS", u"9"}, {false, u"TRCK", u"3/4"}, {false, u"TPOS", u"2/3"},
          {true, u"TOTALTRACKS", u"5"}, {false, u"TRCK", u"6/7"}}},
        {"user-text numbers", {}, {{true, u"track", u"5/9"}, {true, u"Disc", u"1/2"}, {true, u"TRACKNUMBERS", u"7/8"}}},
        {"items merged before", {{u"TOTALTRACKS", u"20"}, {u"TotalDiscs", u"30"}, {u"TOTALTRACKS", u"21"}},
         {{false, u"TRCK", u"1/2"}, {false, u"TPOS", u"3/4"}, {false, u"TRCK", u"5/6"}, {false, u"TRCK", u"7/8"}}},
        {"more pairs than kept inline",
         {},
         {{false, u"TRCK", u"1/1"}, {true, u"TOTALTRACKS", u"x"}, {false, u"TRCK", u"2/2"}, {false, u"TPOS", u"3/3"},
          {false, u"TRCK", u"4/4"}, {true, u"TOTALDISCS", u"y"}, {false, u"TPOS", u"5/5"}, {false, u"TRCK", u"6/6"},
          {false, u"TRCK", u"7/7"}}},
        {"odd slashes",
         {},
         {{false, u"TRCK", u"/5"}, {false, u"TPOS", u"5/"}, {false, u"TRCK", u"1/2/3"}, {false, u"TPOS", u"/"}}},
        {"numbers without a slash", {{u"TOTALTRACKS", u"20"}}, {{false, u"TRCK", u"7"}, {true, u"TRACK", u"8"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream s = WithID3v2([&](TID3v2Tag& t) {
            for (const TPairFrame& f : c.Frames) {
                if (f.UserText) t.SetUserDefinedTextInformation(t.AddFrame(u"TXXX"), f.Key, f.Value, teUnicode);
                else t.SetText(t.AddFrame(f.Key), f.Value, teUnicode);
            }
        });
        TTags tags;
        for (const auto& [name, value] : c.Before) AddItem(tags, name, value);
        s.SetPosition(0);
        ASSERT_EQ(tags.ID3v2Tag.LoadFromStream(s), 0);
        tags.LoadID3v2Tags();
        EXPECT_EQ(Lines(tags), MergedOneByOne(c.Before, c.Frames));
        // A total deleted by a pair took its user text along.
        int totals = 0;
        for (const auto& item : tags.Tags)
            if (item->ExtTagType == ettTXXX && SameTextAscii(item->Name, u"TOTALTRACKS")) ++totals;
        EXPECT_EQ(CountTXXX(tags.ID3v2Tag, u"TOTALTRACKS") + CountTXXX(tags.ID3v2Tag, u"totaltracks"), totals);
    }
}
