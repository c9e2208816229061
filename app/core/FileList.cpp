/*
 * Turns tag records into the texts of the file list, and sorts, filters and merges those texts.
 * Durations make a round trip: FormatDuration writes the cell and ParseDuration reads it back when
 * CompareFileColumn sorts. The functions work on their arguments alone and keep no state, so they
 * need no order of calls.
 */
#include "app/core/FileList.h"

#include "app/core/TextCase.h"
#include "platform/rtl/Text.h"

#include <algorithm>

QStringList FileColumnTitles() {
    return {QStringLiteral("File"),  QStringLiteral("Directory"), QStringLiteral("Title"),
            QStringLiteral("Artist"), QStringLiteral("Album Artist"), QStringLiteral("Album"),
            QStringLiteral("Duration"), QStringLiteral("Year"), QStringLiteral("Track")};
}

QString FormatDuration(int seconds) {
    if (seconds <= 0) return QString();
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
}

// An empty cell has no colon and gives 0, so it sorts before any positive duration; "62:05" gives
// 62 * 60 + 5 = 3725.
long long ParseDuration(const QString& text) {
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0) return 0;
    const auto minutes = TryStrToInt(text.left(colon).toStdU16String());
    const auto seconds = TryStrToInt(text.mid(colon + 1).toStdU16String());
    if (!minutes || !seconds) return 0;
    // 64-bit, so that no minute count can overflow.
    return static_cast<long long>(*minutes) * 60 + *seconds;
}

int CompareColumnText(const QString& a, const QString& b) {
    const auto upper = [](char16_t c) -> char16_t { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = upper(a[i].unicode());
        const char16_t y = upper(b[i].unicode());
        if (x != y) return x < y ? -1 : 1;
    }
    // The common part is equal here, so the shorter text comes first: "Ab" sorts before "abc".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareFileColumn(int column, const QString& a, const QString& b) {
    // As text "10:00" would come before "4:05"; by value it is 600 against 245.
    if (column == colDuration) {
        const long long x = ParseDuration(a);
        const long long y = ParseDuration(b);
        return x == y ? 0 : (x < y ? -1 : 1);
    }
    return CompareColumnText(a, b);
}

bool MatchesFilter(const TAudioTag& tag, const QString& fileName, const QString& filterText) {
    if (filterText.isEmpty()) return true;
    for (const QString* s : {&fileName, &tag.Title, &tag.Artist, &tag.Album})
        if (FoldCaseText(*s).contains(filterText)) return true;
    return false;
}

QString FolderOfPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) return QString();
    if (slash == 0) return QStringLiteral("/");
    return path.left(slash);
}

// Without a slash lastIndexOf gives -1, so mid starts at 0 and returns the whole text.
QString FileNameOfPath(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

// The file name is left out, so the text at index i belongs to column i + 1; index 0 is
// colDirectory.
QStringList FileRowTexts(const QString& path, const TAudioTag& tag) {
    return {FolderOfPath(path), tag.Title, tag.Artist, tag.AlbumArtist, tag.Album, FormatDuration(tag.DurationSec),
            tag.Year, tag.Track};
}

// An empty value counts as a value: "Rock" and "rock" give "Rock", but "Rock" and an empty one
// give the placeholder.
QString CommonFieldValue(const QList<TAudioTag>& records, QString TAudioTag::*field) {
    if (records.isEmpty()) return QString();
    const QString& first = records.first().*field;
    for (const TAudioTag& r : records)
        if ((r.*field).compare(first, Qt::CaseInsensitive) != 0) return KeepPlaceholder;
    return first;
}

QStringList DistinctFieldValues(const QList<TAudioTag>& records, QString TAudioTag::*field) {
    QStringList values;
    for (const TAudioTag& r : records) {
        const QString& v = r.*field;
        // The first spelling met is kept: "Rock", an empty value and "rock" give just "Rock".
        if (!v.isEmpty() && !values.contains(v, Qt::CaseInsensitive)) values.append(v);
    }
    return values;
}
