/*
 * Checks the item and picture lists of a tag container, and the free helpers that split years and
 * number pairs, in memory without loading an audio file. Each test fills a fresh TTags, calls one
 * group of its methods and compares the whole list, so that a wrong order or a leftover item fails
 * as well as a wrong value. Methods that return an index give the place in that list, with -1 for
 * no item. The picture tests also write small files to a temporary folder, because a picture can
 * be added from a stream or from a path.
 */
#include "taglib/core/Tags.h"
#include "taglib/core/MappingHelpers.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {
// Flattens the items in list order, so one comparison covers count, order, spelling of names and
// values.
std::vector<std::u16string> Names(const TTags& t) {
    std::vector<std::u16string> out;
    for (const auto& i : t.Tags) out.push_back(i->Name + u"=" + i->Value);
    return out;
}

// Reports its own destruction through a reference, so the bool must outlive the object.
struct Flag : TObject {
    explicit Flag(bool& f) : freed(f) {}
    ~Flag() override { freed = true; }
    bool& freed;
};
}  // namespace

TEST(Tags, CreateCopiesTheDefaults) {
    TTags t;
    EXPECT_TRUE(t.UpperCaseFieldNamesToWrite);
    EXPECT_EQ(t.ID3v2Tag.PaddingToWrite, 4096u);
    EXPECT_EQ(t.FlacTag.PaddingSizeToWrite, 4096u);
    EXPECT_TRUE(t.ParseCoverArts);
    EXPECT_FALSE(t.PreserveFileDateTime);
    EXPECT_EQ(t.TagLoadPriority, DefaultTagLoadPriority);
    EXPECT_EQ(t.TagLoadPriority[0], ttFlac);
    EXPECT_EQ(t.TagLoadPriority[8], ttNone);
    // The context must point into this very container, so it cannot be a plain copied value.
    EXPECT_EQ(t.ID3v2FramesContext, &t.ID3v2Tag);
    EXPECT_EQ(t.Size(), 0);
}

TEST(Tags, SetTextTouchesOnlyTheFirstItemOfAName) {
    TTags t;
    // An empty text for a missing name adds nothing.
    EXPECT_EQ(t.SetText(u"TITLE", u""), -1);
    EXPECT_EQ(t.Count(), 0);
    AddItem(t, u"ARTIST", u"a");
    AddItem(t, u"TITLE", u"one");
    AddItem(t, u"TITLE", u"two");
    // The lookup ignores case and finds index 1. The stored spelling TITLE stays, and the second
    // TITLE keeps its value.
    EXPECT_EQ(t.SetText(u"title", u"new"), 1);
    EXPECT_EQ(Names(t), (std::vector<std::u16string>{u"ARTIST=a", u"TITLE=new", u"TITLE=two"}));
    // An empty text deletes the first match only, so "two" survives and becomes the item a later
    // lookup finds.
    EXPECT_EQ(t.SetText(u"TITLE", u""), -1);
    EXPECT_EQ(Names(t), (std::vector<std::u16string>{u"ARTIST=a", u"TITLE=two"}));
    // A missing name is appended: two items are left, so the new index is 2.
    EXPECT_EQ(t.SetText(u"ALBUM", u"x"), 2);
}

TEST(Tags, NameLookupsFoldAsciiOnly) {
    TTags t;
    AddItem(t, u"TITLE", u"x");
    AddItem(t, u"\u00C9T\u00C9", u"y");
    EXPECT_EQ(t.Exists(u"title"), 0);
    // U+00E9 is not folded to U+00C9, so this fails, while the next lookup differs only in the
    // ASCII letter t and succeeds.
    EXPECT_EQ(t.Exists(u"\u00E9t\u00E9"), -1);
    EXPECT_EQ(t.Exists(u"\u00C9t\u00C9"), 1);
    EXPECT_EQ(t.TypeCount(u"Title"), 1);
    EXPECT_EQ(t.GetText(u"missing"), u"");
    EXPECT_EQ(t.Tag(u"TITLE")->Index(), 0);
}

TEST(Tags, ClearByNameDeleteRemoveAndEmpties) {
    TTags t;
    for (auto [n, v] : {std::pair{u"A", u"1"}, {u"X", u"2"}, {u"a", u""}, {u"B", u"3"}, {u"A", u"4"}}) AddItem(t, n, v);
    // Removes A=1, a= and A=4, whatever their case or value, and returns how many went. The others
    // keep their order.
    EXPECT_EQ(t.Clear(u"a"), 3);
    EXPECT_EQ(Names(t), (std::vector<std::u16string>{u"X=2", u"B=3"}));
    EXPECT_FALSE(t.Delete(-1));
    // Two items are left, so 2 is the first index past the end.
    EXPECT_FALSE(t.Delete(2));
    EXPECT_FALSE(t.Remove(5));
    EXPECT_TRUE(t.Delete(u"b"));
    EXPECT_FALSE(t.Delete(u"b"));
    AddItem(t, u"E", u"");
    t.RemoveEmptyTags();
    EXPECT_EQ(Names(t), (std::vector<std::u16string>{u"X=2"}));
    // The item removes itself from its container's list, so no pointer to it may be used
    // afterwards.
    EXPECT_TRUE(t.Tags[0]->Remove());
    EXPECT_EQ(t.Count(), 0);
}

TEST(Tags, Lists) {
    TTags t;
    TStringList in{u"Producer=Ann", u"Mixer=Bo"};
    EXPECT_EQ(t.SetList(u"INVOLVEDPEOPLE", in), 0);
    // Each "name=value" entry becomes two lines, each ended by CR LF, the last one too.
    EXPECT_EQ(t.GetText(u"INVOLVEDPEOPLE"), u"Producer\r\nAnn\r\nMixer\r\nBo\r\n");
    TStringList out;
    EXPECT_EQ(t.GetList(u"involvedpeople", out), 0);
    EXPECT_EQ(out.Items(), in.Items());
    // An empty list acts like an empty text: the item is removed and -1 returned.
    EXPECT_EQ(t.SetList(u"INVOLVEDPEOPLE", TStringList()), -1);
    EXPECT_EQ(t.Count(), 0);
    TStringList untouched{u"keep"};
    // A missing name leaves the caller's list as it was, unlike GetMultipleList, which empties it.
    EXPECT_EQ(t.GetList(u"none", untouched), -1);
    EXPECT_EQ(untouched.Count(), 1);

    // Lines are read in pairs, so A and B give "A=B" and the unpaired C is dropped. The two
    // entries left in the output list from before are replaced.
    TTag odd(&t);
    odd.Value = u"A\r\nB\r\nC";
    odd.GetList(out);
    EXPECT_EQ(out.Items(), std::vector<std::u16string>{u"A=B"});
}

TEST(Tags, GetMultipleList) {
    TTags t;
    TStringList l{u"stale"};
    EXPECT_FALSE(t.GetMultipleList(u"ARTIST", l));
    EXPECT_EQ(l.Count(), 0);
    AddItem(t, u"ARTIST", u"x");
    AddItem(t, u"ARTIST", u"X");
    AddItem(t, u"ARTIST", u"y");
    // Values that differ only in case count as one, and the first spelling stays: x, X, y give x,
    // y.
    EXPECT_TRUE(t.GetMultipleList(u"artist", l));
    EXPECT_EQ(l.Items(), (std::vector<std::u16string>{u"x", u"y"}));
    TTags m;
    AddItem(m, u"GENRE", u"a\r\nb");
    // A single item holding several lines is split into one entry for each line.
    EXPECT_TRUE(m.GetMultipleList(u"GENRE", l));
    EXPECT_EQ(l.Items(), (std::vector<std::u16string>{u"a", u"b"}));
}

TEST(Tags, NumberPairsSplitAtTheFirstSlash) {
    TTags t;
    AddItem(t, u"TOTALTRACKS", u"99");
    // The old total 99 is removed and the new one appended, which is why TOTALTRACKS now follows
    // TRACKNUMBER.
    AddNumberPair(t, u"TRACKNUMBER", u"TOTALTRACKS", u"3/12");
    EXPECT_EQ(Names(t), (std::vector<std::u16string>{u"TRACKNUMBER=3", u"TOTALTRACKS=12"}));
    TTags u;
    AddNumberPair(u, u"DISCNUMBER", u"TOTALDISCS", u"2");
    EXPECT_EQ(Names(u), std::vector<std::u16string>{u"DISCNUMBER=2"});
    // One name for both: the first item of it gives way, the one just added
    // when there is no earlier one.
    TTags same;
    // N=1 is added first, then the total takes it as the earlier item of its name and leaves only
    // N=2.
    AddNumberPair(same, u"N", u"N", u"1/2");
    EXPECT_EQ(Names(same), std::vector<std::u16string>{u"N=2"});
    // N=3 is appended after N=2. The total n matches N=2 first, ignoring case, so that one goes
    // and N=3 stays.
    AddNumberPair(same, u"N", u"n", u"3/4");
    EXPECT_EQ(Names(same), (std::vector<std::u16string>{u"N=3", u"n=4"}));
}

// Many pairs of several total names (more than the usual two, and names
// longer than most) merged in one go: each "n/m" replaces the first earlier
// total of its name that is still there.
TEST(Tags, NumberPairMergeOfManyTotalNames) {
    const std::u16string longTotal = u"TOTAL OF A RATHER LONG KIND OF NUMBER";
    TTags t;
    AddItem(t, u"TOTALTRACKS", u"90");
    AddItem(t, longTotal, u"91");
    AddItem(t, u"TOTALDISCS", u"92");
    {
        // The names are compared only after this block has ended the merge object's life.
        TNumberPairMerge pairs(t);
        pairs.Add(u"TRACKNUMBER", u"TOTALTRACKS", u"1/10");
        pairs.Add(u"DISCNUMBER", u"TOTALDISCS", u"1/2");
        pairs.Add(u"PARTNUMBER", longTotal, u"5/6");
        pairs.Add(u"MOVEMENT", u"TOTALMOVEMENTS", u"7/8");
        pairs.Add(u"TRACKNUMBER", u"TOTALTRACKS", u"2/11");
        pairs.Add(u"PARTNUMBER", longTotal, u"no pair");
        pairs.Add(u"MOVEMENT", u"TOTALMOVEMENTS", u"9/10");
        pairs.Add(u"PARTNUMBER", longTotal, u"6/7");
    }
    // The totals 90, 91 and 92 are gone. TOTALTRACKS=10 gave way to 11, while "no pair" has no
    // total and left the long name's 6 in place until 6/7 replaced it.
    EXPECT_EQ(Names(t), (std::vector<std::u16string>{
                            u"TRACKNUMBER=1", u"DISCNUMBER=1", u"TOTALDISCS=2", u"PARTNUMBER=5",
                            u"MOVEMENT=7", u"TRACKNUMBER=2", u"TOTALTRACKS=11", u"PARTNUMBER=no pair",
                            u"MOVEMENT=9", u"TOTALMOVEMENTS=10", u"PARTNUMBER=6", longTotal + u"=7"}));
}

TEST(Tags, PicturesFromStreamsAndFiles) {
    TTags t;
    TMemoryStream png(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 1, 2});
    // The stream is copied whole, from its start and not from position 3, so all 6 bytes arrive.
    png.SetPosition(3);
    TCoverArt* c = t.AddCoverArt(u"Cover art 1", png, u"IMAGE/PNG");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->PictureFormat, tpfPNG);
    EXPECT_EQ(c->Stream.Size(), 6);
    EXPECT_EQ(c->Stream.Position(), 6);
    EXPECT_EQ(c->Description, u"No description");

    TempDir dir;
    WriteFileBytes(dir / "front.png", std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A});
    WriteFileBytes(dir / "notes.txt", BytesOf("hello"));
    WriteFileBytes(dir / "one.bin", std::vector<std::uint8_t>{0xFF});
    WriteFileBytes(dir / "scan.tif", std::vector<std::uint8_t>{'I', 'I', 0x2A, 0x00});
    TCoverArt* f = t.AddCoverArt(u"file", dir / "front.png");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->MIMEType, u"image/png");
    EXPECT_EQ(f->PictureFormat, tpfPNG);
    EXPECT_EQ(f->Description, u"front.png");
    // Content of no known picture type is still added, with an empty MIME type.
    TCoverArt* txt = t.AddCoverArt(u"text", dir / "notes.txt");
    ASSERT_TRUE(txt);
    EXPECT_EQ(txt->MIMEType, u"");
    EXPECT_EQ(txt->PictureFormat, tpfUnknown);
    EXPECT_EQ(t.AddCoverArt(u"one", dir / "one.bin")->MIMEType, u"");
    EXPECT_EQ(t.AddCoverArt(u"tif", dir / "scan.tif")->MIMEType, u"image/tiff");
    // A file that cannot be found adds no picture, which the count at the end relies on.
    EXPECT_EQ(t.AddCoverArt(u"none", dir / "missing.png"), nullptr);

    EXPECT_EQ(t.CoverArt(u"FILE"), f);
    EXPECT_EQ(f->Index(), 1);
    EXPECT_TRUE(f->Delete());
    EXPECT_FALSE(t.DeleteCoverArt(10));
    // Five pictures were added and the one at index 1 deleted. The call with index 10 removed
    // nothing.
    EXPECT_EQ(t.CoverArtCount(), 4);
}

TEST(Tags, AssignCopiesItemsAndPicturesButNotExtTypesOrSettings) {
    TTags src;
    AddItem(src, u"MOOD", u"calm", u"eng", u"d", ettTXXX);
    TMemoryStream jpg(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF});
    src.AddCoverArt(u"Cover art 1", jpg, u"image/jpeg")->CoverType = 3;
    src.FileName = "x.mp3";
    src.PreserveFileDateTime = true;

    TTags dst;
    AddItem(dst, u"OLD", u"gone");
    ASSERT_TRUE(dst.Assign(src, true));
    ASSERT_EQ(dst.Count(), 1);
    EXPECT_EQ(dst.Tags[0]->Value, u"calm");
    EXPECT_EQ(dst.Tags[0]->Language, u"eng");
    // The source item was ettTXXX; the copy starts without a type.
    EXPECT_EQ(dst.Tags[0]->ExtTagType, ettUnknown);
    EXPECT_EQ(dst.Tags[0]->Parent, &dst);
    ASSERT_EQ(dst.CoverArtCount(), 1);
    EXPECT_EQ(dst.CoverArts[0]->CoverType, 3u);
    EXPECT_EQ(dst.CoverArts[0]->Stream.Bytes(), jpg.Bytes());
    // The copied stream stands at its start, whereas AddCoverArt leaves it at the end.
    EXPECT_EQ(dst.CoverArts[0]->Stream.Position(), 0);
    EXPECT_EQ(dst.FileName, "x.mp3");
    EXPECT_FALSE(dst.PreserveFileDateTime);

    TTags noPictures;
    noPictures.Assign(src, false);
    EXPECT_EQ(noPictures.CoverArtCount(), 0);
    EXPECT_TRUE(noPictures.AssignCoverArts(src, true));
    // Pictures are appended to those already there, so the same source assigned twice gives two.
    EXPECT_TRUE(noPictures.AssignCoverArts(src, true));
    EXPECT_EQ(noPictures.CoverArtCount(), 2);
}

TEST(Tags, OwnsUserObjectsAndKeepsThemOverClear) {
    // Declared outside the block, since the flags are written while the container is destroyed.
    bool freed1 = false, freed2 = false;
    {
        TTags t;
        t.User1 = std::make_unique<Flag>(freed1);
        t.User2 = std::make_unique<Flag>(freed2);
        AddItem(t, u"A", u"1");
        t.Clear();
        EXPECT_EQ(t.Count(), 0);
        EXPECT_FALSE(freed1);
    }
    EXPECT_TRUE(freed1);
    EXPECT_TRUE(freed2);
}

TEST(Tags, AlreadyParsedMarksAreReset) {
    TTags t;
    AddItem(t, u"A", u"1")->AlreadyParsed = true;
    t.AddCoverArt(u"c")->AlreadyParsed = true;
    t.ReSetAlreadyParsedState();
    EXPECT_FALSE(t.Tags[0]->AlreadyParsed);
    EXPECT_FALSE(t.CoverArts[0]->AlreadyParsed);
}

// A run longer than four gives its first four digits, so 19999 yields 1999, and a shorter run is
// passed over, so 12a4567 yields 4567. Arabic-Indic digits count as digits and are returned
// unconverted.
TEST(ExtractYear, FirstRunOfFourDigits) {
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"2023-05-01", u"2023"}, {u"01/05/2023", u"2023"}, {u"23", u""},
        {u"", u""}, {u"abc19999", u"1999"}, {u"\u0661\u0669\u0668\u0664", u"\u0661\u0669\u0668\u0664"},
        {u"12a4567", u"4567"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtractYear(c.in), c.out) << U8(c.in);
}

TEST(PictureType, FromFirstBytes) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        TTagPictureFormat format;
    } cases[] = {
        {{0xFF, 0xD8, 0xFF, 0xE0}, tpfJPEG}, {{0x89, 'P', 'N', 'G'}, tpfPNG}, {{'G', 'I', 'F', '8'}, tpfGIF},
        {{'B', 'M', 0, 0}, tpfBMP},           {{'I', 'I', 0x2A, 0}, tpfTIFF},  {{'M', 'M', 0, 0x2A}, tpfTIFF},
        {{'I', 'I', 0x2A}, tpfUnknown},       {{0xFF}, tpfUnknown},            {{}, tpfUnknown},
        {{'x', 'y', 'z', 'w'}, tpfUnknown},
    };
    for (const auto& c : cases) {
        TMemoryStream s(c.bytes);
        // Starting at the end shows that the check goes back to the first byte itself; it leaves
        // the stream at 0.
        s.SetPosition(static_cast<std::int64_t>(c.bytes.size()));
        EXPECT_EQ(TTags::PictureStreamType(&s), c.format);
        EXPECT_EQ(s.Position(), 0);
        // The pointer form is expected to know nothing from two bytes or fewer. In this table
        // those cases are unknown for the stream form too.
        const auto expectedPointer = c.bytes.size() <= 2 ? tpfUnknown : c.format;
        EXPECT_EQ(TTags::PicturePointerType(c.bytes.data(), c.bytes.size()), expectedPointer);
    }
    EXPECT_EQ(TTags::PictureStreamType(nullptr), tpfUnknown);
    // A null pointer gives unknown even when the stated length is not zero.
    EXPECT_EQ(TTags::PicturePointerType(nullptr, 10), tpfUnknown);
}
