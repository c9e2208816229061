// File names built from a pattern of tag fields, and the rules that keep a
// typed or built name inside its folder.
#pragma once

#include "app/core/AudioTag.h"

#include <QString>

// The pattern the Tag to Name command offers.
inline const QString DefaultNamePattern = QStringLiteral("%artist% - %title%");
// Longest file name the file systems take, in UTF-8 bytes.
constexpr int kMaxFileNameBytes = 255;

// Replaces < > : " / \ | ? * and control characters by "_", then
// TidyFileName, and drops trailing dots and blanks (so that "." and ".."
// become empty).
QString SanitizeFileName(const QString& text);
// A typed or built name as file managers show it: white space at both ends
// and leading dots removed (a name starting with a dot is hidden).
QString TidyFileName(const QString& name);
// The pattern with its placeholders (%artist%, %title%, %album%, %track%,
// %year%, %genre%, %albumartist%, %composer%, %num%; letter case ignored)
// replaced in one pass, so that a value holding a placeholder text stays as
// it is; then SanitizeFileName. %num% is number with at least two digits.
QString ExpandNamePattern(const QString& pattern, const TAudioTag& tag, int number);
// base + extension, base shortened (whole characters) so that the name fits
// kMaxFileNameBytes; empty when nothing of base is left.
QString FitFileName(const QString& base, const QString& extension);
// The extension of a file name from its last point ("" when none).
QString FileExtension(const QString& fileName);
// True for a name that stays in its folder: not empty, not "." or "..", no
// separator or control character, at most kMaxFileNameBytes, not ending in a dot.
bool IsSafeFileName(const QString& name);
