// Item atoms: the bytes each setter writes and what the getters read from
// payloads of every width.
#include "MP4TestFiles.h"
#include "taglib/containers/MP4.h"

#include <gtest/gtest.h>

using namespace mp4test;

namespace {

// Gives the whole atom with its header, so it can be compared with what Item, TextItem and
// Freeform build.
Bytes Written(const TMP4Atom& atom) {
    TByteBuilder b;
    atom.Write(b);
    return b.Release();
}

}  // namespace

TEST(MP4Items, SettersWriteTheseBytes) {
    struct Case {
        const char* Name;
        std::function<void(TMP4Tag&)> Set;
        // The atom in which the value must end up. The setter may choose it: a known genre goes to
        // gnre as a number, any other to the text atom.
        std::u16string Atom;
        Bytes Expected;
    };
    // Numbers are big-endian. A track takes 8 bytes, with two zeros before the number and two
    // after the total, while a disc ends with its total. Japan is stored as 143462, or 0x00023066.
    // A list entry is split at its equals sign into two lines, each ended by CR LF.
    const Case cases[] = {
        {"track 3 of 12", [](TMP4Tag& t) { t.SetTrack(3, 12); }, u"trkn", Item("trkn", 0, {0, 0, 0, 3, 0, 12, 0, 0})},
        {"disc 1 of 2", [](TMP4Tag& t) { t.SetDisc(1, 2); }, u"disk", Item("disk", 0, {0, 0, 0, 1, 0, 2})},
        {"known genre, any case", [](TMP4Tag& t) { t.SetGenre(u"rock"); }, u"gnre", Item("gnre", 0, {0, 18})},
        {"other genre", [](TMP4Tag& t) { t.SetGenre(u"Chiptune Polka"); }, u"\u00A9gen",
         TextItem("\xA9gen", "Chiptune Polka")},
        {"media kind", [](TMP4Tag& t) { t.SetMediaType(u"Music"); }, u"stik", Item("stik", 0, {0, 1})},
        {"purchase country", [](TMP4Tag& t) { t.SetPurchaseCountry(u"Japan"); }, u"sfID",
         Item("sfID", 0, {0x00, 0x02, 0x30, 0x66})},
        {"bool", [](TMP4Tag& t) { t.SetBool(u"cpil", true); }, u"cpil", Item("cpil", 0, {1})},
        {"16-bit", [](TMP4Tag& t) { t.SetInteger16(u"tmpo", 120); }, u"tmpo", Item("tmpo", 0, {0, 120})},
        {"48-bit", [](TMP4Tag& t) { t.SetInteger48(u"xx48", 0x010203040506ull); }, u"xx48",
         Item("xx48", 0, {1, 2, 3, 4, 5, 6})},
        {"UTF-8 text", [](TMP4Tag& t) { t.SetText(u"\u00A9nam", u"A\u00E9"); }, u"\u00A9nam",
         TextItem("\xA9nam", "A\xC3\xA9")},
        {"list", [](TMP4Tag& t) { t.SetList(u"TIPL", TStringList{u"producer=Ann"}); }, u"TIPL",
         TextItem("TIPL", "producer\r\nAnn\r\n")},
        {"freeform", [](TMP4Tag& t) { t.SetCommon(u"MOOD", u"com.apple.iTunes", u"Calm"); }, u"----",
         Freeform("com.apple.iTunes", "MOOD", "Calm")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMP4Tag tag;
        c.Set(tag);
        TMP4Atom* atom = tag.FindAtom(c.Atom);
        ASSERT_NE(atom, nullptr);
        EXPECT_EQ(Written(*atom), c.Expected);
        // The computed size has to count the header as well and agree with the bytes that Write
        // really gives.
        EXPECT_EQ(atom->CalculateAtomSize(), c.Expected.size());
    }
}

TEST(MP4Items, GettersReadIntegersAtTheWidthOfThePayload) {
    struct Case {
        const char* Name;
        Bytes Payload;
        std::uint32_t Type;
        // Expected from GetInteger32, which takes the first four bytes of a longer payload: the
        // eight-byte row gives 0 here although its full value is 256.
        std::uint32_t Int32;
        // Expected from GetInteger, which uses the full width up to eight bytes. Nine bytes or a
        // text type make it fail with 0.
        std::uint64_t Int;
        bool IntOk;
    } cases[] = {
        {"four bytes", {0, 0, 1, 0}, 0, 256, 256, true},
        {"one byte", {7}, 0, 7, 7, true},
        {"two bytes", {1, 2}, 21, 258, 258, true},
        {"eight bytes", {0, 0, 0, 0, 0, 0, 1, 0}, 0, 0, 256, true},
        {"nine bytes", Bytes(9, 1), 0, 0x01010101, 0, false},
        {"text type", {0, 1}, 1, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMP4AtomData d;
        d.SetBytes(c.Type, c.Payload);
        EXPECT_EQ(d.GetInteger32(), c.Int32);
        // Starts at a value no row expects, so the check below also proves that a failed call sets
        // it to 0.
        std::uint64_t v = 99;
        EXPECT_EQ(d.GetInteger(v), c.IntOk);
        EXPECT_EQ(v, c.Int);
    }
}

TEST(MP4Items, PairsGenreMediaKindAndCountryRead) {
    TMP4Tag tag;
    // A total without a number: the track reads as 0 and the total is still found.
    tag.AddAtom(u"trkn")->AddData()->SetBytes(0, {0, 0, 0, 0, 0, 12, 0, 0});
    tag.AddAtom(u"disk")->AddData()->SetBytes(0, {0, 0, 0, 2, 0, 3});
    EXPECT_EQ(tag.GetTrack(), 0);
    EXPECT_EQ(tag.GetTotalTracks(), 12);
    EXPECT_EQ(tag.GetDisc(), 2);
    EXPECT_EQ(tag.GetTotalDiscs(), 3);

    // Number 18 is Rock and wins over the text. 0 and 200 name no genre, so the text atom is used.
    struct Genre {
        Bytes Gnre;
        std::u16string Expected;
    } genres[] = {{{0, 18}, u"Rock"}, {{0, 0}, u"Text Genre"}, {{0, 200}, u"Text Genre"}, {{}, u"Text Genre"}};
    for (const auto& g : genres) {
        TMP4Tag t;
        t.SetText(u"\u00A9gen", u"Text Genre");
        // The row without bytes gets no gnre atom at all, rather than an empty one.
        if (!g.Gnre.empty()) t.AddAtom(u"gnre")->AddData()->SetBytes(0, g.Gnre);
        EXPECT_EQ(t.GetGenre(), g.Expected);
    }

    // A one-byte stik (what most writers store) is that byte.
    for (const Bytes& stik : {Bytes{0, 1}, Bytes{1}}) {
        TMP4Tag t;
        t.AddAtom(u"stik")->AddData()->SetBytes(0, stik);
        EXPECT_EQ(t.GetMediaType(), u"Music");
    }
    TMP4Tag t;
    // Unlike genres, media kinds are matched with their case, and a refused name leaves no atom
    // behind.
    EXPECT_FALSE(t.SetMediaType(u"music"));
    EXPECT_EQ(t.FindAtom(u"stik"), nullptr);
    t.SetPurchaseCountry(u"Japan");
    EXPECT_EQ(t.GetPurchaseCountry(), u"Japan");
    // Digits are accepted as a store number even when no country name belongs to them, and they
    // read back as digits.
    t.SetPurchaseCountry(u"777");
    EXPECT_EQ(t.GetPurchaseCountry(), u"777");
    // A name that is neither known nor a number does not leave the earlier 777 in place.
    t.SetPurchaseCountry(u"Atlantis");
    EXPECT_EQ(t.GetPurchaseCountry(), u"");
}

TEST(MP4Items, NamesListsAndDeletion) {
    TMP4Tag tag;
    // Text names take the low byte of each character; short ones end in zeros.
    EXPECT_EQ(AtomNameFromText(u"\u00A9nam"), (TAtomName{0xA9, 'n', 'a', 'm'}));
    EXPECT_EQ(AtomNameFromText(u"ab"), (TAtomName{'a', 'b', 0, 0}));

    tag.SetText(u"\u00A9nam", u"T");
    // Setting an empty text removes the atom instead of storing an empty one.
    tag.SetText(u"\u00A9nam", u"");
    EXPECT_EQ(tag.GetText(u"\u00A9nam"), u"");
    EXPECT_EQ(tag.Count(), 0);
    EXPECT_EQ(tag.CalculateSize(), 0);

    tag.SetInteger32(u"abcd", 1);
    // The item takes 28 bytes: 8 for its header, 16 for the data child's header and fields, 4 for
    // the value. The total is 8 more than that, while a tag without items counts 0.
    EXPECT_EQ(tag.CalculateSize(), 8 + 8 + 4 + 16);

    tag.SetMultipleValuesMultipleAtoms(u"\u00A9ART", TStringList{u"A", u"B"});
    TStringList list;
    EXPECT_TRUE(tag.GetMultipleValuesMultipleAtoms(u"\u00A9ART", list));
    EXPECT_EQ(list.Items(), (std::vector<std::u16string>{u"A", u"B"}));
    // The joined text takes the place of the separate atoms, so GetText finds "A, B" and not the
    // earlier "A".
    tag.SetMultipleValuesCommaSeparated(u"\u00A9ART", TStringList{u"A", u"B"});
    EXPECT_EQ(tag.GetText(u"\u00A9ART"), u"A, B");

    tag.SetCommon(u"iTunSMPB", u"com.apple.iTunes", u"x");
    // Name and mean of a freeform item are matched without regard to case, both here and when
    // deleting.
    EXPECT_NE(tag.FindAtomCommon(u"----", u"ITUNSMPB", u"COM.APPLE.ITUNES"), nullptr);
    EXPECT_TRUE(tag.DeleteAtomCommon(u"----", u"itunsmpb", u"com.apple.itunes"));
    EXPECT_EQ(tag.FindAtom(u"----"), nullptr);

    TMP4Atom* atom = tag.AddAtom(u"covr");
    atom->AddData();
    atom->AddData();
    // Two children have the indexes 0 and 1, so 2 is refused and nothing is removed.
    EXPECT_FALSE(atom->DeleteData(2));
    EXPECT_TRUE(atom->DeleteData(1));
    // The remaining child counts as a picture although no bytes were ever put into it.
    EXPECT_EQ(tag.CoverArtCount(), 1);

    TStringList pairs;
    tag.SetList(u"TIPL", TStringList{u"a=1", u"b=2"});
    EXPECT_TRUE(tag.GetList(u"TIPL", pairs));
    EXPECT_EQ(pairs.Items(), (std::vector<std::u16string>{u"a=1", u"b=2"}));
}

TEST(MP4Items, MergeAndAssignCopyItemsAndXtraEntries) {
    TMP4Tag a, b;
    a.SetText(u"\u00A9nam", u"Old");
    a.SetCommon(u"MOOD", u"com.apple.iTunes", u"Sad");
    b.SetText(u"\u00A9nam", u"New");
    b.SetText(u"\u00A9alb", u"Album");
    // Spelled in lower case so that the merges have to recognise it as the MOOD item of the other
    // tag.
    b.SetCommon(u"mood", u"com.apple.iTunes", u"Happy");
    b.SetTextXtra(u"WM/Producer", u"P", false);

    TMP4Tag keep;
    // The first merge works on a copy, because the second one needs the tag as it was.
    keep.Assign(a);
    // Keeps what is already there but still adds the album, which the tag did not have.
    keep.MergeTags(b, mp4mmKeepOriginal);
    EXPECT_EQ(keep.GetText(u"\u00A9nam"), u"Old");
    EXPECT_EQ(keep.GetText(u"\u00A9alb"), u"Album");
    EXPECT_EQ(keep.GetCommon(u"MOOD", u"com.apple.iTunes"), u"Sad");

    a.MergeTags(b, mp4mmReplace);
    EXPECT_EQ(a.GetText(u"\u00A9nam"), u"New");
    EXPECT_EQ(a.GetCommon(u"MOOD", u"com.apple.iTunes"), u"Happy");
    EXPECT_EQ(a.GetTextXtra(u"WM/Producer", false), u"P");
    // Title, mood and album: the lower-case mood replaced the item rather than joining it, and the
    // Xtra entry is not counted.
    EXPECT_EQ(a.Count(), 3);
}

TEST(MP4Items, BadUtf8ReadsAsEmptyOrRaises) {
    TMP4AtomData d;
    // 0xC3 opens a two-byte sequence, but 0x28 cannot continue one.
    d.SetBytes(1, {0xC3, 0x28});
    EXPECT_EQ(d.GetText(), u"");
    MP4RaiseTextDecodeErrors = true;
    EXPECT_THROW(d.GetText(), EReadError);
    // The switch is global. Left on, it would make the bad sequences in later tests throw instead
    // of reading as empty.
    MP4RaiseTextDecodeErrors = false;
}

TEST(MP4Items, DataListsOfOneAndOfManyKeepTheirValues) {
    // Lists of one data child take their room from the thread's cache, longer
    // ones from the allocator: both hold what was put in, through growth,
    // deletion, copies and many items made and dropped one after the other.
    for (int round = 0; round < 3; ++round) {
        TMP4Tag tag;
        // The atoms get 1, 5, 1 and 2 children, so short and long lists are made in turn.
        for (int n : {1, 5, 1, 2}) {
            TMP4Atom* atom = tag.AddAtom(u"covr");
            // The payload records the length of the list and the place in it, so a value that ends
            // up in the wrong list or slot is noticed.
            for (int i = 0; i < n; ++i) atom->AddData()->SetBytes(13, {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(i)});
        }
        ASSERT_EQ(tag.Atoms.size(), 4u);
        TMP4Atom& many = *tag.Atoms[1];
        // Removing child 1 of five must close the gap and keep the order, leaving 0, 2, 3 and 4.
        EXPECT_TRUE(many.DeleteData(1));
        ASSERT_EQ(many.Count(), 4u);
        const std::vector<int> left = {0, 2, 3, 4};
        for (std::size_t i = 0; i < left.size(); ++i) EXPECT_EQ(many.Datas[i]->GetBytes(), (Bytes{5, static_cast<std::uint8_t>(left[i])}));
        TMP4Tag copy;
        copy.Assign(tag);
        ASSERT_EQ(copy.Atoms.size(), 4u);
        for (std::size_t a = 0; a < 4; ++a) {
            ASSERT_EQ(copy.Atoms[a]->Count(), tag.Atoms[a]->Count());
            for (std::size_t i = 0; i < tag.Atoms[a]->Datas.size(); ++i)
                EXPECT_EQ(copy.Atoms[a]->Datas[i]->GetBytes(), tag.Atoms[a]->Datas[i]->GetBytes());
        }
        EXPECT_EQ(Written(*copy.Atoms[0]), Written(*tag.Atoms[0]));
        EXPECT_EQ(Written(*copy.Atoms[3]), Written(*tag.Atoms[3]));
    }
}

TEST(MP4Items, TextsReadTheSameWhetherPlainAsciiOrNot) {
    // ASCII at every edge (empty, a NUL inside, 0x7F), texts whose first
    // non-ASCII byte comes first, in the middle or last, and bad sequences
    // after ASCII bytes.
    struct TCase {
        Bytes Payload;
        std::u16string Text;
    };
    // The text with a NUL needs its length of 4 spelled out, or the string would end at the NUL.
    // The four-byte sequence becomes two UTF-16 units. One bad sequence empties the whole text, so
    // "ok" in front of it is not kept.
    const TCase cases[] = {
        {{}, u""},
        {{'A'}, u"A"},
        {{'a', 0, 'b', 0x7F}, std::u16string(u"a\0b\u007F", 4)},
        {{'L', 'o', 'n', 'g', 'e', 'r', ' ', 't', 'h', 'a', 'n', ' ', 's', 'e', 'v', 'e', 'n'}, u"Longer than seven"},
        {{0xC3, 0xA9, 't', 0xC3, 0xA9}, u"\u00E9t\u00E9"},
        {{'c', 'a', 'f', 0xC3, 0xA9}, u"caf\u00E9"},
        {{'x', 0xF0, 0x9F, 0x8E, 0xB5, 'y'}, u"x\U0001F3B5y"},
        {{'o', 'k', 0xC3, 0x28}, u""},
        {{'o', 'k', 0x80}, u""},
    };
    for (const TCase& c : cases) {
        TMP4AtomData d;
        d.SetBytes(1, c.Payload);
        EXPECT_EQ(d.GetText(), c.Text) << c.Payload.size();
    }
}
