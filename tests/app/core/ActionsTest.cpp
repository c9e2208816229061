// The quick actions on records.
#include "app/core/Actions.h"

#include <gtest/gtest.h>

namespace {
// SearchText, ReplaceText and SourceField stay at their defaults here, so tests of replace and
// copy actions set them on the returned value.
TTagAction Act(TTagActionKind kind, TTagField target = tfTitle) {
    TTagAction a;
    a.Kind = kind;
    a.TargetField = target;
    return a;
}
// Only the title is filled in, and the action targets it by Act's default field. Replace and copy
// actions need more than a kind, so they are tested without this helper.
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
        // Unicode's case mapping, every script.
        {takUpperCase, "stra\u00DFe \u00E9t\u00E9", "STRASSE \u00C9T\u00C9"},
        {takLowerCase, "UPPER title \u00C4\u00D6\u00DC", "upper title \u00E4\u00F6\u00FC"},
        {takLowerCase, "\u039F\u0394\u039F\u03A3 \u0414\u041E\u041C", "\u03BF\u03B4\u03BF\u03C2 \u0434\u043E\u043C"},
        {takUpperCase, "\U0001D41A \u0101", "\U0001D41A \u0100"},  // outside the basic plane, and a macron
        {takTitleCase, "hELLO wORLD-2go", "Hello World-2go"},
        {takTitleCase, "\u00E9COLE \u00E0 paris", "\u00C9cole \u00C0 Paris"},
        // An apostrophe inside a word is no word break; blanks and punctuation are.
        {takTitleCase, "don't STOP", "Don't Stop"},
        {takTitleCase, "rock'n'roll", "Rock'n'roll"},
        {takTitleCase, "it\u2019s rock 'n' roll", "It\u2019s Rock 'N' Roll"},
        {takTitleCase, "o'neil mc-donald/ac_dc (live)", "O'neil Mc-Donald/Ac_Dc (Live)"},
        {takTitleCase, "'tis", "'Tis"},
        // Combining marks belong to their letter; a final sigma stays final.
        {takTitleCase, "e\u0301COLE", "E\u0301cole"},
        {takTitleCase, "\u03BF\u03B4\u03BF\u03A3 \u03A3", "\u039F\u03B4\u03BF\u03C2 \u03A3"},
        {takTitleCase, "\u01C6ungla", "\u01C5ungla"},  // a digraph takes its title-case form
        {takCollapseSpaces, "a\t  b", "a b"},
        {takCollapseSpaces, "  x  ", "x"},
        {takCollapseSpaces, "\x01one\x1Ftwo", "one two"},
    };
    // Both sides are decoded as UTF-8, so the table may hold characters outside Latin-1. The input
    // is printed on failure because the rows have no names.
    for (const TCase& c : cases) EXPECT_EQ(RunOnTitle(c.Kind, QString::fromUtf8(c.In)), QString::fromUtf8(c.Out)) << c.In;
}

TEST(Actions, ReplaceCopyAndOrder) {
    TAudioTag t;
    t.Title = QStringLiteral("My_Song.Remix");
    t.Album = QStringLiteral("The Album");
    TTagAction under = Act(takReplaceText);
    under.SearchText = QStringLiteral("_");
    under.ReplaceText = QStringLiteral(" ");
    // The copy keeps the blank as replacement, and only the search text changes. The title goes
    // from "My_Song.Remix" to "My Song.Remix" to "My Song Remix". The dot is plain text: read as a
    // pattern, it would match each character.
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
    // The replacement "x" makes the action visible if an empty search ever matched.
    empty.ReplaceText = QStringLiteral("x");
    ApplyTagActions(r, {aa, empty});
    // "aa" matches at the start and becomes "b"; the rest, "aA", differs in case and stays.
    EXPECT_EQ(r.Title, QStringLiteral("baA"));

    TTagAction copy = Act(takCopyField, tfArtist);
    copy.SourceField = tfAlbum;
    // The second action works on what the first one wrote. In the other order the artist would end
    // up as "The Album". The album is checked too, since upper-casing must reach the copy and not
    // its source.
    ApplyTagActions(t, {copy, Act(takUpperCase, tfArtist)});
    EXPECT_EQ(t.Artist, QStringLiteral("THE ALBUM"));
    EXPECT_EQ(t.Album, QStringLiteral("The Album"));
}

TEST(Actions, ValuesOutsideTheEnumerations) {
    TAudioTag t;
    t.Title = QStringLiteral(" keep ");
    // Not empty at the start, so that the copy from an unknown field can be seen to clear it.
    t.Comment = QStringLiteral("c");
    EXPECT_EQ(GetTagField(t, static_cast<TTagField>(9)), QString());
    // Reading an unknown field gives an empty string; the title and comment checks below would
    // show if this write had landed in either of them.
    SetTagField(t, static_cast<TTagField>(9), QStringLiteral("x"));
    TTagAction odd = Act(static_cast<TTagActionKind>(42));
    TTagAction oddField = Act(takUpperCase, static_cast<TTagField>(200));
    TTagAction copyFromOdd = Act(takCopyField, tfComment);
    copyFromOdd.SourceField = static_cast<TTagField>(77);
    ApplyTagActions(t, {odd, oddField, copyFromOdd});
    EXPECT_EQ(t.Title, QStringLiteral(" keep "));
    EXPECT_EQ(t.Comment, QString());  // copied from a field that is none: empty
    // Each field is written with its own number and read back at once. The genre check after the
    // loop reads the struct member directly: it still holds "5" after the comment was written, and
    // it ties tfGenre to the Genre member.
    for (TTagField f : {tfTitle, tfArtist, tfAlbum, tfYear, tfTrack, tfGenre, tfComment}) {
        SetTagField(t, f, QString::number(f));
        EXPECT_EQ(GetTagField(t, f), QString::number(f));
    }
    EXPECT_EQ(t.Genre, QStringLiteral("5"));
}
