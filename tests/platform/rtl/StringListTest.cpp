/*
 * Checks how a string list splits text into lines and joins them again, and how it treats entries
 * of the form name=value.
 */
#include "platform/rtl/StringList.h"

#include <gtest/gtest.h>

TEST(StringList, TextSplitsAtEveryLineBreakKind) {
    struct Case {
        std::u16string text;
        std::vector<std::u16string> lines;
    } cases[] = {
        {u"", {}},
        {u"a", {u"a"}},
        {u"a\r\n", {u"a"}},
        {u"a\r\nb\nc\rd", {u"a", u"b", u"c", u"d"}},
        {u"a\r\n\r\nb", {u"a", u"", u"b"}},
        {u"\n", {u""}},
        {u"a\n\n", {u"a", u""}},
    };
    // A break ends a line rather than separating two, so a final one adds no empty entry.
    for (const auto& c : cases) {
        TStringList l;
        l.SetText(c.text);
        EXPECT_EQ(l.Items(), c.lines);
    }
}

TEST(StringList, TextJoinsWithCrLf) {
    TStringList l{u"a", u"b"};
    EXPECT_EQ(l.Text(), u"a\r\nb\r\n");
    EXPECT_EQ(TStringList().Text(), u"");
}

TEST(StringList, NameValueEntries) {
    TStringList l{u"Key=Value=More", u"NoSeparator", u"other=x"};
    // The first "=" splits the entry, and later ones belong to the value.
    EXPECT_EQ(l.Names(0), u"Key");
    EXPECT_EQ(l.ValueFromIndex(0), u"Value=More");
    EXPECT_EQ(l.Names(1), u"");
    EXPECT_EQ(l.Values(u"KEY"), u"Value=More");
    l.SetValue(u"new", u"1");
    EXPECT_EQ(l.Count(), 4);
    // An empty value removes the entry, whose name is matched without regard to case.
    l.SetValue(u"Other", u"");
    EXPECT_EQ(l.IndexOfName(u"other"), -1);
    EXPECT_EQ(l.IndexOf(u"nOsEpArAtOr"), 1);
}
