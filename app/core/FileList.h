// The rules of the main window's file list and editing panel that need no
// widgets: column texts, durations, sorting, the filter, and the common
// value of several selected files.
#pragma once

#include "app/core/AudioTag.h"

#include <QList>
#include <QString>
#include <QStringList>

// Shown in an editor where the selected files differ.
inline const QString KeepPlaceholder = QStringLiteral("<keep>");

// The nine columns of the file list, by position.
enum TFileColumn : int {
    colFile,
    colDirectory,
    colTitle,
    colArtist,
    colAlbumArtist,
    colAlbum,
    colDuration,
    colYear,
    colTrack,
};
constexpr int kFileColumnCount = 9;
// Base-language column titles, in column order.
QStringList FileColumnTitles();

// "m:ss" (245 gives 4:05, 3725 gives 62:05); empty for 0 or less.
QString FormatDuration(int seconds);
// Minutes before the first colon times 60 plus the number after it; 0 when
// there is no colon or either part is not an integer.
long long ParseDuration(const QString& text);
// Compares two column texts: a to z count as A to Z, everything else by
// character code. Negative, 0 or positive.
int CompareColumnText(const QString& a, const QString& b);
// Sort order of two rows' texts in a column (Duration by value).
int CompareFileColumn(int column, const QString& a, const QString& b);

// True when the filter (already trimmed and case-folded, FoldCaseText) is
// empty or occurs in the case-folded file name, Title, Artist or Album.
bool MatchesFilter(const TAudioTag& tag, const QString& fileName, const QString& filterText);
// The folder of a path without a trailing separator ("/" for the root).
QString FolderOfPath(const QString& path);
// The file name of a path.
QString FileNameOfPath(const QString& path);
// The row texts of a record for columns 1 to 8.
QStringList FileRowTexts(const QString& path, const TAudioTag& tag);

// The value an editor shows for several records: the first record's value
// when every record's value equals it without regard to letter case, else
// the placeholder. Empty for no records.
QString CommonFieldValue(const QList<TAudioTag>& records, QString TAudioTag::*field);
// Each distinct non-empty value of a field over the records, in record order
// (letter case ignored when comparing).
QStringList DistinctFieldValues(const QList<TAudioTag>& records, QString TAudioTag::*field);
