// The quick actions on records.
#include "app/core/Actions.h"

#include <gtest/gtest.h>

namespace {
TTagAction Act(TTagActionKind kind, TTagField target = tfTitle) {
    TTagAction a;
    a.Kind = kind;
    a.TargetField = target;
    return a;
}
QString RunOnTitle(TTagActionKind kind, const QString& title) {
    TAudioTag t;
    t.Title = title;
    ApplyTagActions(t, {Act(kind)});
    return t.Title;
}
}  // namespace

TEST(Actions, EachKindOnATitle) {
    struct TCase {
        TTagActionKind Kind;
        const char* In;
        const char* Out;
    };
    const TCase cases[] = {
        {takTrimSpaces, " \t a b \r\n", "a b"},
        {takTrimSpaces, "", ""},
        {takUpperCase, "stra\u00DFe \u00E9t\u00E9", "STRA\u00DFE \u00E9T\u00E9"},  // only a to z change
        {takLowerCase, "HELLO \u00C9T\u00C9", "hello \u00C9t\u00C9"},
        {takTitleCase, "hELLO wORLD-2go", "Hello World-2go"},
        {takTitleCase, "\u00E9COLE \u00E0 paris", "\u00C9cole \u00C0 Paris"},
        {takTitleCase, "o'neil mc-donald", "O'Neil Mc-Donald"},
        {takCollapseSpaces, "a\t  b", "a b"},
        {takCollapseSpaces, "  x  ", "x"},
        {takCollapseSpaces, "\x01one\x1Ftwo", "one two"},
    };
    for (const TCase& c : cases) EXPECT_EQ(RunOnTitle(c.Kind, QString::fromUtf8(c.In)), QString::fromUtf8(c.Out)) << c.In;
}

TEST(Actions, ReplaceCopyAndOrder) {
    TAudioTag t;
    t.Title = QStringLiteral("My_Song.Remix");
    t.Album = QStringLiteral("The Album");
    TTagAction under = Act(takReplaceText);
    under.SearchText = QStringLiteral("_");
    under.ReplaceText = QStringLiteral(" ");
    TTagAction dot = under;
    dot.SearchText = QStringLiteral(".");
    ApplyTagActions(t, {under, dot});
    EXPECT_EQ(t.Title, QStringLiteral("My Song Remix"));

    // Case counts, left to right, without overlap; an empty search does nothing.
    TAudioTag r;
    r.Title = QStringLiteral("aaaA");
    TTagAction aa = Act(takReplaceText);
    aa.SearchText = QStringLiteral("aa");
    aa.ReplaceText = QStringLiteral("b");
    TTagAction empty = Act(takReplaceText);
    empty.ReplaceText = QStringLiteral("x");
    ApplyTagActions(r, {aa, empty});
    EXPECT_EQ(r.Title, QStringLiteral("baA"));

    TTagAction copy = Act(takCopyField, tfArtist);
    copy.SourceField = tfAlbum;
    ApplyTagActions(t, {copy, Act(takUpperCase, tfArtist)});
    EXPECT_EQ(t.Artist, QStringLiteral("THE ALBUM"));
    EXPECT_EQ(t.Album, QStringLiteral("The Album"));
}

TEST(Actions, ValuesOutsideTheEnumerations) {
    TAudioTag t;
    t.Title = QStringLiteral(" keep ");
    t.Comment = QStringLiteral("c");
    EXPECT_EQ(GetTagField(t, static_cast<TTagField>(9)), QString());
    SetTagField(t, static_cast<TTagField>(9), QStringLiteral("x"));
    TTagAction odd = Act(static_cast<TTagActionKind>(42));
    TTagAction oddField = Act(takUpperCase, static_cast<TTagField>(200));
    TTagAction copyFromOdd = Act(takCopyField, tfComment);
    copyFromOdd.SourceField = static_cast<TTagField>(77);
    ApplyTagActions(t, {odd, oddField, copyFromOdd});
    EXPECT_EQ(t.Title, QStringLiteral(" keep "));
    EXPECT_EQ(t.Comment, QString());  // copied from a field that is none: empty
    for (TTagField f : {tfTitle, tfArtist, tfAlbum, tfYear, tfTrack, tfGenre, tfComment}) {
        SetTagField(t, f, QString::number(f));
        EXPECT_EQ(GetTagField(t, f), QString::number(f));
    }
    EXPECT_EQ(t.Genre, QStringLiteral("5"));
}
