// Names built from tag patterns and the rules that keep names in their folder.
#include "app/core/NamePattern.h"

#include <gtest/gtest.h>

namespace {
// Checks, mostly by tables of input and expected output, how file names are built from tags,
// cleaned, shortened and judged. Tag varies only artist and title and fixes the other fields, so
// each expected name can be read off its table row. Expanding, tidying and fitting return a
// changed name, while IsSafeFileName only answers yes or no.
TAudioTag Tag(const char* artist, const char* title) {
    TAudioTag t;
    t.Artist = QString::fromUtf8(artist);
    t.Title = QString::fromUtf8(title);
    t.Album = QStringLiteral("Album");
    t.Track = QStringLiteral("7");
    t.Year = QStringLiteral("1999");
    t.Genre = QStringLiteral("Pop");
    t.AlbumArtist = QStringLiteral("Various");
    t.Composer = QStringLiteral("Bach");
    return t;
}
}  // namespace

TEST(NamePattern, Sanitize) {
    // Separators become "_" and dots and blanks are stripped at the ends. "../../etc/passwd" first
    // turns into ".._.._etc_passwd" and then loses its leading dots, giving "_.._etc_passwd"; the
    // inner ".." is harmless without a separator. Dots and blanks go in any mixture, so "ends . .
    // " ends up as "ends".
    const std::pair<const char*, const char*> cases[] = {
        {"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
        {"  padded  ", "padded"},
        {"tab\there\nnew", "tab_here_new"},  // control characters
        {"..", ""},
        {".", ""},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"ends with dots...", "ends with dots"},
        {"ends . . ", "ends"},
        // A name starting with a dot would be hidden.
        {".hidden", "hidden"},
        {".. -", "-"},
        {" . .x. ", "x"},
        {"Caf\u00E9 \u65E5\u672C", "Caf\u00E9 \u65E5\u672C"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(SanitizeFileName(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(NamePattern, Expand) {
    struct TCase {
        const char* Pattern;
        const char* Artist;
        const char* Title;
        // Value of %num%, padded to two digits: 1 gives "01", while 123 stays "123".
        int Number;
        const char* Expected;
    };
    // The pattern is replaced in one pass and the whole result is then cleaned, so a slash typed
    // in the pattern is treated like one from a tag. With artist ".." and no title, "%artist% -
    // %title%" becomes ".. - " and is stripped to "-". Unknown or unclosed placeholders stay as
    // text.
    const TCase cases[] = {
        {"%artist% - %title%", "Alpha", "Song", 1, "Alpha - Song"},
        {"%num% %title%", "", "A", 1, "01 A"},
        {"%num% %title%", "", "B/C", 2, "02 B_C"},
        {"%NUM%-%Title%", "", "D", 123, "123-D"},
        {"%track%.%year%.%genre%.%album%.%albumartist%.%composer%", "", "", 1, "7.1999.Pop.Album.Various.Bach"},
        {"%artist% %title%", "", "", 1, ""},                          // nothing left: the file is skipped
        {"%artist%", "%title%", "Secret", 1, "%title%"},               // values are not expanded again
        {"%title%", "x", "%num%", 5, "%num%"},
        {"%unknown% %title", "", "T", 1, "%unknown% %title"},
        {"%artist%", "..", "", 1, ""},                                  // cannot name the parent
        {"%artist%/%title%", "a", "b", 1, "a_b"},                       // nor a subfolder
        {"%artist%", "../up", "", 1, "_up"},
        {"%artist% - %title%", "..", "", 1, "-"},                      // not hidden
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ExpandNamePattern(QString::fromUtf8(c.Pattern), Tag(c.Artist, c.Title), c.Number),
                  QString::fromUtf8(c.Expected))
            << c.Pattern;
}

TEST(NamePattern, FitsTheLongestName) {
    const QString ext = QStringLiteral(".mp3");
    EXPECT_EQ(FitFileName(QStringLiteral("short"), ext), QStringLiteral("short.mp3"));
    const QString fitted = FitFileName(QString(300, u'a'), ext);
    // The extension counts towards the limit, and the stem is what gets cut.
    EXPECT_EQ(fitted.toUtf8().size(), kMaxFileNameBytes);
    EXPECT_TRUE(fitted.endsWith(ext));
    // Whole characters only: three-byte characters and a pair of surrogates.
    const QString wide = FitFileName(QString(200, QChar(0x65E5)), ext);
    // 200 characters of three bytes make 600. The result may fall short of the limit, because a
    // character that does not fit whole is left out.
    EXPECT_LE(wide.toUtf8().size(), kMaxFileNameBytes);
    // A cut inside a character would not survive decoding and encoding unchanged.
    EXPECT_EQ(QString::fromUtf8(wide.toUtf8()), wide);
    const QString pairs = FitFileName(QString::fromUtf8("\xF0\x9F\x8E\xB5").repeated(100), ext);
    EXPECT_LE(pairs.toUtf8().size(), kMaxFileNameBytes);
    // Each note is a pair of UTF-16 units. Once the extension is taken off, a high surrogate at
    // the end would be half a pair.
    EXPECT_FALSE(pairs.chopped(ext.size()).back().isHighSurrogate());
    // A cut that ends in a dot drops it.
    EXPECT_FALSE(FitFileName(QString(250, u'a') + QStringLiteral(". b"), ext).contains(QStringLiteral(".. ")));
    // An empty stem stays empty and does not become ".mp3", a hidden file with no name.
    EXPECT_EQ(FitFileName(QString(), ext), QString());
}

TEST(NamePattern, TidyTypedNames) {
    // Milder than SanitizeFileName: leading dots and blanks and trailing blanks go, but the dots
    // that end "keep.dots.." stay.
    const std::pair<const char*, const char*> cases[] = {
        {"Renamed Two.mp3 ", "Renamed Two.mp3"}, {"  .hidden.mp3", "hidden.mp3"}, {"...", ""},
        {". . name", "name"},                    {"keep.dots..", "keep.dots.."},  {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(TidyFileName(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(NamePattern, SafeNames) {
    // ".hidden" passes here although SanitizeFileName would strip its dot.
    for (const char* ok : {"song.mp3", "song", ".hidden", "a b", "Caf\u00E9"})
        EXPECT_TRUE(IsSafeFileName(QString::fromUtf8(ok))) << ok;
    for (const char* bad : {"", ".", "..", "a/b", "../x", "a\\b", "tab\tname", "dot.", "x\x7F"})
        EXPECT_FALSE(IsSafeFileName(QString::fromUtf8(bad))) << bad;
    // 255 bytes is the longest name accepted.
    EXPECT_TRUE(IsSafeFileName(QString(255, u'a')));
    EXPECT_FALSE(IsSafeFileName(QString(256, u'a')));
    EXPECT_EQ(FileExtension(QStringLiteral("a.b.mp3")), QStringLiteral(".mp3"));
    EXPECT_EQ(FileExtension(QStringLiteral("noext")), QString());
    // The dot belongs to the folder "x.y", so it starts no extension.
    EXPECT_EQ(FileExtension(QStringLiteral("/x.y/noext")), QString());
}
