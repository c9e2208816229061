// The file list's rules: durations, sorting, the filter and the common
// value of several records.
#include "app/core/FileList.h"
#include "app/core/TextCase.h"

#include <gtest/gtest.h>

TEST(FileList, FormatAndParseDuration) {
    // Minutes run on past the hour: 3725 s is 62 minutes and 5 seconds. Zero and negative lengths
    // give an empty text, not "0:00".
    const std::pair<int, const char*> formats[] = {{245, "4:05"}, {3725, "62:05"}, {59, "0:59"}, {0, ""}, {-4, ""}};
    for (const auto& [seconds, text] : formats) EXPECT_EQ(FormatDuration(seconds), QString::fromUtf8(text));
    // Only minutes and seconds with one colon are understood; anything else counts as 0. The last
    // row gives 128849018879, which does not fit in 32 bits, hence the LL suffix and the wide
    // result type.
    const std::pair<const char*, long long> parses[] = {
        {"9:59", 599}, {"10:00", 600}, {"62:05", 3725}, {"", 0},    {"45", 0},
        {"a:10", 0},   {"1:x", 0},     {"1:02:03", 0},  {"2147483647:59", 2147483647LL * 60 + 59},
    };
    for (const auto& [text, seconds] : parses) EXPECT_EQ(ParseDuration(QString::fromUtf8(text)), seconds) << text;
}

TEST(FileList, ColumnOrder) {
    // Duration sorts by value, not by text.
    EXPECT_LT(CompareFileColumn(colDuration, QStringLiteral("9:59"), QStringLiteral("10:00")), 0);
    // The same two texts in a title column compare the other way round, because '9' comes after
    // '1'.
    EXPECT_GT(CompareFileColumn(colTitle, QStringLiteral("9:59"), QStringLiteral("10:00")), 0);
    // Neither text is a duration, so both count as 0 and tie.
    EXPECT_EQ(CompareFileColumn(colDuration, QString(), QStringLiteral("bad")), 0);
    // a to z count as A to Z; other characters by their codes.
    EXPECT_EQ(CompareColumnText(QStringLiteral("abc"), QStringLiteral("ABC")), 0);
    EXPECT_LT(CompareColumnText(QStringLiteral("abc"), QStringLiteral("ABD")), 0);
    // This pins the direction of the folding. '_' has code 95, between 'A' (65) and 'a' (97), so
    // folding to lower case would reverse the result.
    EXPECT_GT(CompareColumnText(QStringLiteral("_"), QStringLiteral("a")), 0);  // '_' after 'A'
    EXPECT_LT(CompareColumnText(QStringLiteral("ab"), QStringLiteral("abc")), 0);
    // Only a to z are folded here, so the two accented letters stay different, unlike in the
    // filter.
    EXPECT_NE(CompareColumnText(QStringLiteral("\u00E9"), QStringLiteral("\u00C9")), 0);
}

// MatchesFilter looks for the filter text inside the fields and the file name. The filter has to
// arrive already case-folded, which is why "beat" is given in lower case and typed texts go
// through FoldCaseText first.
TEST(FileList, Filter) {
    TAudioTag t;
    t.Title = QStringLiteral("Heartbeat");
    t.Artist = QStringLiteral("Someone");
    t.Comment = QStringLiteral("beat in the comment does not count");
    EXPECT_TRUE(MatchesFilter(t, QStringLiteral("a.mp3"), QString()));
    EXPECT_TRUE(MatchesFilter(t, QStringLiteral("a.mp3"), QStringLiteral("beat")));
    EXPECT_TRUE(MatchesFilter(TAudioTag(), QStringLiteral("BEAT it.mp3"), QStringLiteral("beat")));
    EXPECT_FALSE(MatchesFilter(TAudioTag(), QStringLiteral("calm.mp3"), QStringLiteral("beat")));
    TAudioTag album;
    album.Album = QStringLiteral("BeAt");
    EXPECT_TRUE(MatchesFilter(album, QStringLiteral("x.mp3"), QStringLiteral("beat")));
    // Letter case of every script: "größe", "GRÖßE" and "GRÖSSE" all find "Größe".
    TAudioTag german;
    german.Title = QStringLiteral("Gr\u00F6\u00DFe 2");
    // Folding turns "ß" into "ss", so the title becomes "grösse 2" and all four spellings are
    // found in it. The last one also shows that a match may start inside a word and run across a
    // blank.
    for (const char* typed : {"gr\u00F6\u00DFe", "GR\u00D6\u00DFE", "GR\u00D6SSE", "\u00F6sse 2"})
        EXPECT_TRUE(MatchesFilter(german, QStringLiteral("x.mp3"), FoldCaseText(QString::fromUtf8(typed)))) << typed;
    // Folding changes case, not accents: "o" does not match "ö".
    EXPECT_FALSE(MatchesFilter(german, QStringLiteral("x.mp3"), FoldCaseText(QStringLiteral("grose"))));
    TAudioTag greek;
    greek.Artist = QStringLiteral("\u039F\u0394\u039F\u03A3");  // ΟΔΟΣ
    // The final sigma and the capital one fold to the same letter, so the word is found although
    // its last letter is typed in another form.
    EXPECT_TRUE(MatchesFilter(greek, QStringLiteral("x.mp3"), FoldCaseText(QStringLiteral("\u03BF\u03B4\u03BF\u03C2"))));
}

TEST(FileList, RowTexts) {
    EXPECT_EQ(FolderOfPath(QStringLiteral("/music/a/b.mp3")), u"/music/a");
    // A file directly under the root keeps the slash as its folder, where cutting at the last
    // slash would leave an empty text.
    EXPECT_EQ(FolderOfPath(QStringLiteral("/b.mp3")), u"/");
    EXPECT_EQ(FileNameOfPath(QStringLiteral("/music/a/b.mp3")), u"b.mp3");
    TAudioTag t;
    t.Title = QStringLiteral("T");
    t.Artist = QStringLiteral("A");
    t.AlbumArtist = QStringLiteral("AA");
    t.Album = QStringLiteral("Al");
    t.DurationSec = 245;
    t.Year = QStringLiteral("1987");
    t.Track = QStringLiteral("3/9");
    // The order of the texts is the order of the columns. The duration is formatted, 245 s giving
    // "4:05", while the track stays as stored, "3/9".
    EXPECT_EQ(FileRowTexts(QStringLiteral("/m/x.mp3"), t),
              (QStringList{QStringLiteral("/m"), QStringLiteral("T"), QStringLiteral("A"), QStringLiteral("AA"),
                           QStringLiteral("Al"), QStringLiteral("4:05"), QStringLiteral("1987"), QStringLiteral("3/9")}));
    // Titles and column count have to grow together when a column is added.
    EXPECT_EQ(FileColumnTitles().size(), kFileColumnCount);
}

TEST(FileList, CommonValueOfSeveralRecords) {
    auto record = [](const char* album, const char* artist) {
        TAudioTag t;
        t.Album = QString::fromUtf8(album);
        t.Artist = QString::fromUtf8(artist);
        return t;
    };
    const QList<TAudioTag> same = {record("Abc", "X"), record("abc", "Y"), record("ABC", "x")};
    // Values that differ only in case are the same, and the spelling of the first record is
    // returned.
    EXPECT_EQ(CommonFieldValue(same, &TAudioTag::Album), u"Abc");
    EXPECT_EQ(CommonFieldValue(same, &TAudioTag::Artist), KeepPlaceholder);
    // "x" repeats "X" and is dropped, but two values remain, so the common value above is the
    // placeholder.
    EXPECT_EQ(DistinctFieldValues(same, &TAudioTag::Artist), (QStringList{QStringLiteral("X"), QStringLiteral("Y")}));
    EXPECT_EQ(DistinctFieldValues(same, &TAudioTag::Album), QStringList{QStringLiteral("Abc")});

    const QList<TAudioTag> withEmpty = {record("Abc", ""), record("", ""), record("Abc", "")};
    // An empty value counts as a value of its own: one record without an album is enough for the
    // placeholder.
    EXPECT_EQ(CommonFieldValue(withEmpty, &TAudioTag::Album), KeepPlaceholder);
    // Empty in each record is a common value, and the result is an empty text and not the
    // placeholder. The list of distinct values leaves empty ones out.
    EXPECT_EQ(CommonFieldValue(withEmpty, &TAudioTag::Artist), QString());
    EXPECT_TRUE(DistinctFieldValues(withEmpty, &TAudioTag::Artist).isEmpty());
    // With no records there is nothing to disagree, so the result is empty too.
    EXPECT_EQ(CommonFieldValue({}, &TAudioTag::Album), QString());
}
