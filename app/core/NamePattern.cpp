/*
 * Builds file names from tag values and checks or shortens names for the file system.
 * ExpandNamePattern fills in the placeholders and passes the result through SanitizeFileName,
 * which in turn uses TidyFileName. The length is not limited there: FitFileName shortens a name to
 * kMaxFileNameBytes, and IsSafeFileName refuses a longer one.
 */
#include "app/core/NamePattern.h"

#include <array>

namespace {

bool IsControl(QChar c) { return c.unicode() < 32 || c.unicode() == 127; }

struct TPlaceholder {
    QLatin1StringView Text;
    QString TAudioTag::*Member;  // none for %num%
};

// In the order the placeholders are tried at each position.
const std::array<TPlaceholder, 9> kPlaceholders = {{
    {QLatin1StringView("%artist%"), &TAudioTag::Artist},
    {QLatin1StringView("%title%"), &TAudioTag::Title},
    {QLatin1StringView("%album%"), &TAudioTag::Album},
    {QLatin1StringView("%track%"), &TAudioTag::Track},
    {QLatin1StringView("%year%"), &TAudioTag::Year},
    {QLatin1StringView("%genre%"), &TAudioTag::Genre},
    {QLatin1StringView("%albumartist%"), &TAudioTag::AlbumArtist},
    {QLatin1StringView("%composer%"), &TAudioTag::Composer},
    {QLatin1StringView("%num%"), nullptr},
}};

QString StripTrailingDotsAndBlanks(QString text) {
    while (!text.isEmpty() && (text.back() == u'.' || text.back().isSpace())) text.chop(1);
    return text;
}

}  // namespace

// "AC/DC: Live." becomes "AC_DC_ Live". Characters are replaced before the ends are trimmed, so a
// tab at either end turns into "_" and stays.
QString SanitizeFileName(const QString& text) {
    QString result = text;
    for (QChar& c : result) {
        if (QStringView(u"<>:\"/\\|?*").contains(c) || IsControl(c)) c = u'_';
    }
    return StripTrailingDotsAndBlanks(TidyFileName(result));
}

QString TidyFileName(const QString& name) {
    QString tidy = name.trimmed();
    // Removing dots can uncover blanks and then more dots, as in ". .x", so this repeats until the
    // name starts with something else.
    while (tidy.startsWith(u'.')) {
        qsizetype dots = 0;
        while (dots < tidy.size() && tidy[dots] == u'.') ++dots;
        tidy = tidy.mid(dots).trimmed();
    }
    return tidy;
}

QString ExpandNamePattern(const QString& pattern, const TAudioTag& tag, int number) {
    QString result;
    qsizetype i = 0;
    while (i < pattern.size()) {
        bool replaced = false;
        if (pattern[i] == u'%') {
            const QStringView rest = QStringView(pattern).mid(i);
            for (const TPlaceholder& p : kPlaceholders) {
                // The closing "%" is part of the text compared, so "%album%" does not match the
                // start of "%albumartist%" and the table's order does not matter.
                if (!rest.startsWith(p.Text, Qt::CaseInsensitive)) continue;
                result += p.Member ? tag.*p.Member : QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
                i += p.Text.size();
                replaced = true;
                break;
            }
        }
        // A lone "%" or an unknown placeholder is copied as it stands, one character at a time.
        if (!replaced) result += pattern[i++];
    }
    return SanitizeFileName(result);
}

QString FitFileName(const QString& base, const QString& extension) {
    QString fitted = base;
    // Bytes are counted with the extension included: 200 times "é" with ".mp3" is 404 bytes and is
    // cut to 125 letters, 254 bytes.
    while (!fitted.isEmpty() && (fitted + extension).toUtf8().size() > kMaxFileNameBytes) {
        fitted.chop(1);
        // The chop may have removed the second half of a surrogate pair; the first half alone is
        // no character and goes too.
        if (!fitted.isEmpty() && fitted.back().isHighSurrogate()) fitted.chop(1);
    }
    // The cut can expose a blank or dot at the end. Removing it only shortens the name, so it
    // still fits.
    fitted = StripTrailingDotsAndBlanks(fitted);
    return fitted.isEmpty() ? QString() : fitted + extension;
}

QString FileExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const qsizetype slash = fileName.lastIndexOf(u'/');
    // A dot in a folder name does not count: "/a.b/c" has no extension. With neither dot nor slash
    // both are -1, which also gives an empty result.
    return dot > slash ? fileName.mid(dot) : QString();
}

bool IsSafeFileName(const QString& name) {
    if (name.isEmpty() || name == u"." || name == u".." || name.endsWith(u'.')) return false;
    for (const QChar c : name)
        if (c == u'/' || c == u'\\' || IsControl(c)) return false;
    return name.toUtf8().size() <= kMaxFileNameBytes;
}
